/*
 * Enumerates capture devices, describes each one with its model, USB port, serial and device path,
 * and selects one camera for commands that need it. listCameras builds a fresh CameraList for each
 * manufacturer entry, so the order and filtering match that list. findCamera turns a -c selector
 * into an index into that result. SelectedCamera opens the chosen camera read-only through a
 * CameraSession and can wait for it to come back after a restart. present() re-enumerates the
 * devices on every call and matches them by pathId.
 */
#include "cli/cli_session.h"
#include "cli/cli_output.h"

#include "platform/device_path.h"
#include "platform/kernel.h"

#include <QCoreApplication>
#include <QHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

using lumora::platform::kernel;

namespace {

// Each pass of the restart wait spends up to this many milliseconds on events and then sleeps for
// the same time, so one pass takes about 100 ms.
constexpr int kPollMs = 50;

} // namespace

// The profile comes from the vendor ID parsed out of pathId. Port, device path and serial are
// filled only when sysfs yields a USB identity for the node's last path part ("video0" from
// "/dev/video0"); otherwise they stay empty.
ListedCamera describeCamera(const CameraDeviceInfo &info)
{
    ListedCamera camera;
    camera.info = info;
    camera.model = modelFromFriendlyName(info.friendlyName);
    camera.node = info.alias;
    int vid = 0;
    int pid = 0;
    ParseVidPid(info.pathId, &vid, &pid);
    camera.profile = lumora::camera::profileOfVendor(vid);
    const QString nodeName = info.alias.section(QLatin1Char('/'), -1);
    lumora::platform::UsbInterfaceIdentity id;
    if (lumora::platform::usbIdentityFromSysfs(kernel(), nodeName, &id)) {
        camera.port = id.port;
        camera.devicePath = lumora::platform::synthesizeDevicePath(id);
        camera.serial = lumora::platform::usbSerial(kernel(), id.port);
    }
    return camera;
}

QVector<ListedCamera> listCameras(int profile)
{
    // Devices are enumerated once, and every manufacturer entry reuses that snapshot.
    const QVector<CameraDeviceInfo> devices = lumora::camera::CameraList::enumerate();
    QVector<ListedCamera> cameras;
    // With profile -1 every table entry is visited, so the result is grouped in table order, and
    // each group is in that list's own order.
    for (const ManufacturerEntry &entry : manufacturerTable) {
        if (profile >= 0 && entry.code != profile)
            continue;
        // Numbered as the window lists them after a fresh start.
        lumora::camera::CameraList list;
        list.setLogged(false);
        list.setProfile(entry.code, entry.vid);
        QHash<QString, ListedCamera> described; // by pathId, each as the list takes it
        // The callback records descriptions keyed by pathId. Only the cameras the list keeps in
        // cameras() are appended, so the list's filtering decides what comes out.
        list.update(devices, [&described](const CameraDeviceInfo &info) { described.insert(info.pathId, describeCamera(info)); });
        for (const CameraDeviceInfo &info : list.cameras())
            cameras.append(described.value(info.pathId));
    }
    return cameras;
}

QVector<CameraDeviceInfo> profileCameras(const ManufacturerProfile &profile)
{
    QVector<CameraDeviceInfo> infos;
    for (const ListedCamera &camera : listCameras(profile.code))
        infos.append(camera.info);
    return infos;
}

QString readFirmware(const ListedCamera &listed)
{
    lumora::camera::Camera camera;
    camera.setIdentity(listed.info.pathId, listed.info.friendlyName);
    // A separate Camera is opened just for this read; when no channel opens, the result is empty.
    if (!camera.openChannel())
        return {};
    return camera.readFirmware();
}

bool validSelector(const QString &selector)
{
    // Rejects an empty value and anything that starts with '-', so "-1" never becomes an index.
    return !selector.isEmpty() && !selector.startsWith(QLatin1Char('-'));
}

int findCamera(const QVector<ListedCamera> &cameras, const QString &selector)
{
    bool isIndex = false;
    const int index = selector.toInt(&isIndex);
    // A numeric selector is treated only as an index. "3" with three cameras gives -1 and never
    // falls back to a serial made of digits.
    if (isIndex)
        return index >= 0 && index < cameras.size() ? index : -1;
    QString node = selector;
    if (selector.startsWith(QLatin1String("/dev/v4l/"))) {
        // A /dev/v4l link is resolved to its node; if the link does not resolve (empty result),
        // the selector is kept as given.
        const QString target = kernel().canonicalPath(selector);
        if (!target.isEmpty() && target != selector)
            node = target;
    }
    for (int i = 0; i < cameras.size(); ++i) {
        const ListedCamera &camera = cameras.at(i);
        if (camera.node == node || (!camera.serial.isEmpty() && camera.serial == selector))
            return i;
        // udev's by-id names carry the serial: usb-<vendor>_<model>_<serial>-video-index0.
        if (selector.startsWith(QLatin1String("/dev/v4l/by-id/")) && !camera.serial.isEmpty()
            && selector.contains(QLatin1Char('_') + camera.serial + QLatin1String("-video-index")))
            return i;
    }
    return -1;
}

// `unit` and m_session bind to m_camera, which is why the header declares m_camera first.
SelectedCamera::SelectedCamera(ManufacturerProfile profile) : unit(m_camera.unit()), m_session(m_camera), m_profile(profile)
{
    // A failed transfer re-opens the channel, as in the window.
    QObject::connect(&m_camera.unit(), &UVCExtensionUnit::reInitUvc, &m_camera, [this] { m_camera.reopenChannel(); });
}

SelectedCamera::~SelectedCamera()
{
    // The session is closed while m_camera still exists.
    m_session.close();
}

bool SelectedCamera::openCamera()
{
    // Read only: nothing restored, nothing sent back, no poll.
    lumora::camera::OpenOptions options;
    // restoreMemory, echoFieldOfView and statusPoll are all switched off for this open.
    options.restoreMemory = false;
    options.echoFieldOfView = false;
    options.statusPoll = false;
    return m_session.open(m_listed.info, options);
}

int SelectedCamera::open(const QString &selector)
{
    const QVector<ListedCamera> cameras = listCameras(m_profile.code);
    if (cameras.isEmpty())
        return fail(ExitNoCamera, QStringLiteral("no camera of this profile is connected"));
    const int index = findCamera(cameras, selector);
    // Three messages are told apart: no camera at all, an index out of range ("-c 2" with two
    // cameras reports "cameras 0 to 1"), and a name that matches nothing.
    if (index < 0) {
        bool isIndex = false;
        selector.toInt(&isIndex);
        if (isIndex)
            return fail(ExitNoCamera, QStringLiteral("there is no camera %1 (cameras 0 to %2 are connected)")
                                          .arg(selector).arg(cameras.size() - 1));
        return fail(ExitNoCamera, QStringLiteral("no connected camera is named %1").arg(selector));
    }
    m_index = index;
    m_listed = cameras.at(index);
    if (!openCamera()) {
        // After a failed open, present() separates an unplugged camera (ExitNoCamera) from one
        // that has no vendor channel (ExitFailure).
        if (!present())
            return fail(ExitNoCamera, QStringLiteral("the camera was unplugged"));
        return fail(ExitFailure, QStringLiteral("%1 has no vendor control channel").arg(m_listed.node));
    }
    // A camera lost during the state read has nothing to report.
    if (!present())
        return fail(ExitNoCamera, QStringLiteral("the camera was unplugged"));
    return ExitOk;
}

bool SelectedCamera::present()
{
    for (const ListedCamera &camera : listCameras(m_profile.code)) {
        if (camera.info.pathId == m_listed.info.pathId)
            return true;
    }
    return false;
}

bool SelectedCamera::reopenAfterRestart(int timeoutMs)
{
    // The old handle is closed first, so the camera's reappearance is not tied to it.
    m_session.close();
    QElapsedTimer clock;
    clock.start();
    bool gone = false;
    while (clock.elapsed() < timeoutMs) {
        // Device events and the simulated restart run on this thread's event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
        QThread::msleep(kPollMs);
        // Once the camera has vanished, its first reappearance is opened. If it never vanishes, no
        // open is tried until a quarter of the timeout has passed (15000 ms of 60000), so the
        // camera that has not yet gone down is not mistaken for the returned one.
        const bool here = present();
        if (!here) {
            gone = true;
            continue;
        }
        // Still the old camera until it has gone once, unless it never leaves.
        if (!gone && clock.elapsed() < timeoutMs / 4)
            continue;
        // m_listed is refreshed from the new listing, because the returned camera's node or port
        // may differ. A failed open keeps polling until the timeout.
        for (const ListedCamera &camera : listCameras(m_profile.code)) {
            if (camera.info.pathId == m_listed.info.pathId)
                m_listed = camera;
        }
        if (openCamera())
            return true;
    }
    return false;
}
