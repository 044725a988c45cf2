#pragma once
// Which camera is current, and the way it is opened and closed: identity,
// capture node, extension-unit channel, the remembered values, the state
// read, and the status poll of a model that changes tracking on its own
// (traits.statusPoll). The window and lumora-cli open cameras through it.

#include "camera/camera.h"
#include "core/cameradeviceinfo.h"

#include <QObject>

class QTimer;

namespace lumora::camera {

struct OpenOptions {
    // The remembered values go back before the state is read, so it shows them.
    bool restoreMemory = true;
    // The state read sends the field of view back (the page does, so camera
    // and buttons agree); a tool that only reads turns it off.
    bool echoFieldOfView = true;
    // Polls tracking and field of view while open, on models that need it.
    bool statusPoll = true;
};

class CameraSession : public QObject {
    Q_OBJECT
public:
    explicit CameraSession(Camera &camera, QObject *parent = nullptr);
    ~CameraSession() override;

    // Closes the current camera and opens `info`'s. False when its
    // extension-unit channel cannot be opened; then nothing is restored or
    // read, but the camera stays the current one.
    bool open(const CameraDeviceInfo &info, const OpenOptions &options = OpenOptions());
    void close();

    // The camera last opened (or tried); index -1 when none.
    const CameraDeviceInfo &current() const { return m_current; }
    bool isOpen() const { return m_camera.isOpen(); }
    Camera &camera() { return m_camera; }
    // Whether the status poll runs.
    bool polling() const;

    // One round of the status poll; nothing on a model without one.
    void pollStatus();
    static constexpr int kStatusPollMs = 3000;

Q_SIGNALS:
    // The capture node was looked for: whether it was found, and its place in the enumeration.
    void captureBound(bool bound, int position);
    // The channel is open; the restore and the state read follow.
    void channelOpened(bool bound);

private:
    void startPoll(bool wanted);

    Camera &m_camera;
    CameraDeviceInfo m_current;
    QTimer *m_statusTimer = nullptr;
};

} // namespace lumora::camera
