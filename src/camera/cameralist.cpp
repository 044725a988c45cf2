/*
 * Keeps the list of cameras accepted for one profile, given by catalogue code and vendor id, and
 * turns kernel device events into cameraPlugged announcements. enumerate lists every capture
 * device. update filters those by profile and rebuilds the list with new cameras first. watch
 * feeds monitor events to handleEvent, which filters them and hands arrivals and removals to
 * handlePath.
 */
#include "camera/cameralist.h"

#include "core/catalogue.h"
#include "device/v4l2controlnode.h"
#include "platform/device_path.h"

#include <QDebug>

namespace lumora::camera {

namespace {

// "prefix#ids#b&hash&0&0000#suffix" naming the first interface of a device;
// logs "camera logic error" for a path of another shape.
bool isFirstInterfacePath(const QString &path)
{
    // For example, "a#b#c&d&e&0000#f" splits into four parts whose third has four pieces ending in
    // 0000, so it is a first interface; any other count logs the error and answers false.
    const QStringList parts = path.split(QLatin1Char('#'));
    const QStringList instance = parts.size() == 4 ? parts[2].split(QLatin1Char('&')) : QStringList();
    if (instance.size() != 4) {
        qDebug() << "camera logic error";
        return false;
    }
    return instance[3] == QLatin1String("0000");
}

} // namespace

CameraList::CameraList(QObject *parent) : QObject(parent) {}

CameraList::~CameraList() = default;

void CameraList::setProfile(int code, int vid)
{
    m_code = code;
    m_vid = vid;
}

QVector<CameraDeviceInfo> CameraList::enumerate()
{
    QVector<CameraDeviceInfo> devices;
    // A temporary node does the listing; the list's own state is not touched.
    V4l2ControlNode().ListCameraDevices(devices);
    return devices;
}

bool CameraList::update(const QVector<CameraDeviceInfo> &devices,
                        const std::function<void(const CameraDeviceInfo &)> &accepted)
{
    QVector<CameraDeviceInfo> listed;
    bool foundNew = false;
    // Prepending new devices reverses them: a previous list [A] and an enumeration of A, B, C give
    // C, B, A and return true. Devices no longer enumerated drop out of the rebuilt list.
    for (const CameraDeviceInfo &info : devices) {
        if (!acceptsCamera(info, m_code, m_vid))
            continue;
        if (accepted)
            accepted(info);
        if (m_logged)
            qInfo().noquote() << "info.name::" << info.friendlyName;
        if (indexOf(info.pathId) >= 0) {
            if (m_logged)
                qInfo() << "###########device exist###########";
            listed.append(info);
        } else {
            listed.prepend(info);
            foundNew = true;
        }
    }
    if (m_logged)
        qInfo() << "###########m_listCamera###########" << listed.size();
    m_cameras = listed;
    return foundNew;
}

QVector<CameraDeviceInfo> CameraList::refresh()
{
    const QVector<CameraDeviceInfo> devices = enumerate();
    // The found-new answer is dropped here.
    update(devices);
    return devices;
}

int CameraList::indexOf(const QString &pathId) const
{
    for (int i = 0; i < m_cameras.size(); ++i)
        if (m_cameras.at(i).pathId == pathId)
            return i;
    return -1;
}

bool CameraList::watch()
{
    // A second call replaces the previous monitor. The slot is connected before start, so events
    // from the start onward reach handleEvent.
    m_monitor = platform::kernel().createMonitor();
    if (!m_monitor)
        return false;
    connect(m_monitor.get(), &platform::DeviceMonitor::deviceEvent, this, &CameraList::handleEvent);
    return m_monitor->start();
}

// Only a camera's first capture node stands for it; its other capture and
// metadata nodes, and disks, are someone else's business.
void CameraList::handleEvent(const platform::DeviceEvent &event)
{
    if (!m_events.announces(event))
        return;
    handlePath(event.action == platform::DeviceEvent::Action::Add, platform::eventPath(event),
               devices::CameraEvents::cameraOf(event));
}

void CameraList::handlePath(bool arrival, const QString &path, const QString &camera)
{
    if (arrival) {
        if (m_logged)
            qInfo().noquote() << "devicePath in" << path;
        // Arrivals are checked by path and profile code only, not against the list.
        if (!acceptsHotplugPath(path, m_code))
            return;
        if (m_logged)
            qInfo() << "usb camera in";
        Q_EMIT cameraPlugged(true, path, camera);
        return;
    }
    if (m_logged)
        qInfo().noquote() << "devicePath out" << path;
    // Removals do not change the list themselves; each listed camera whose pathId the path
    // contains, ignoring case, gets its own announcement.
    if (!isFirstInterfacePath(path))
        return;
    // A receiver may rebuild the list: walk a copy of what it held.
    QStringList listed;
    for (const CameraDeviceInfo &info : qAsConst(m_cameras))
        listed << info.pathId;
    for (const QString &pathId : listed) {
        if (!path.contains(pathId, Qt::CaseInsensitive))
            continue;
        if (m_logged)
            qInfo() << "usb camera out";
        Q_EMIT cameraPlugged(false, path, camera);
    }
}

} // namespace lumora::camera
