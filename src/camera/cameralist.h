#pragma once
// The cameras of one profile, in the order every front end shows and numbers
// them, and the arrivals and removals that change that list. The window's
// device list, `lumora-cli list`, `-c N`, `monitor` and `restore --watch` all
// go through it, so a camera has one number and one rule everywhere.
//
// Order: a camera not listed before goes on top (the newest first); one that
// was listed keeps its place after them, in enumeration order. A fresh list
// therefore shows the cameras in the reverse of their enumeration order.

#include "core/cameradeviceinfo.h"
#include "device/cameraevents.h"
#include "platform/kernel.h"

#include <QObject>
#include <QVector>

#include <functional>
#include <memory>

namespace lumora::camera {

class CameraList : public QObject {
    Q_OBJECT
public:
    explicit CameraList(QObject *parent = nullptr);
    ~CameraList() override;

    // The profile whose cameras are listed and announced (catalogue code and vendor id).
    void setProfile(int code, int vid);
    int profileCode() const { return m_code; }

    // Every capture device the kernel has now, of any maker.
    static QVector<CameraDeviceInfo> enumerate();
    // Keeps the profile's cameras of `devices` in the list's order; true when
    // one of them was not listed before. `accepted`, when given, sees each of
    // them as it is taken, in enumeration order.
    bool update(const QVector<CameraDeviceInfo> &devices,
                const std::function<void(const CameraDeviceInfo &)> &accepted = {});
    // Enumerates and updates; the enumeration, every device, for the caller's own use.
    QVector<CameraDeviceInfo> refresh();
    void clear() { m_cameras.clear(); }

    const QVector<CameraDeviceInfo> &cameras() const { return m_cameras; }
    int size() const { return m_cameras.size(); }
    bool isEmpty() const { return m_cameras.isEmpty(); }
    // The list's number of the camera with this pathId; -1 when it is not listed.
    int indexOf(const QString &pathId) const;

    // The window logs each listing and each announcement; a command-line listing does not.
    void setLogged(bool logged) { m_logged = logged; }

    // Starts watching the kernel's device events; false when this system cannot tell.
    bool watch();
    // One device event: a camera (once, whatever its number of capture nodes)
    // arriving or leaving, announced by cameraPlugged under the rules below.
    void handleEvent(const platform::DeviceEvent &event);
    // The rules on an interface path: an arrival counts when it is the first
    // interface of one of the profile's cameras; a removal once for each
    // listed camera whose pathId the path holds.
    void handlePath(bool arrival, const QString &path, const QString &camera = QString());

Q_SIGNALS:
    // `path` is the interface path as announced; `camera` the sysfs path of
    // the camera's VideoControl interface when the event told it.
    void cameraPlugged(bool arrival, const QString &path, const QString &camera);

private:
    int m_code = 255;
    int m_vid = 0;
    bool m_logged = true;
    QVector<CameraDeviceInfo> m_cameras;
    std::unique_ptr<platform::DeviceMonitor> m_monitor;
    devices::CameraEvents m_events;
};

} // namespace lumora::camera
