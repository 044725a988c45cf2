/*
 * Watches kernel device events until SIGINT or SIGTERM and prints one line per change, either as
 * compact JSON or as text. Camera arrivals and removals come from a CameraList that is fed
 * video4linux events and emits cameraPlugged. Block events make the code re-read every update
 * drive; the lines it prints are the differences between the previous and the new per-port state
 * maps. The lambda captures the drive map by reference, so each block event is compared with the
 * state the previous one left behind. runUntilSignalled keeps the loop, and every connection made
 * here, alive until a signal arrives.
 */
#include "cli/cli_monitor.h"
#include "cli/cli_output.h"
#include "camera/cameralist.h"
#include "cli/cli_signals.h"
#include "platform/kernel.h"
#include "upgrade/updatechannel.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSocketNotifier>

namespace {

const char *stateName(int state)
{
    // Indices 0 to 3 name the drive states; any other value, such as -1 or 7, prints as "none"
    // instead of reading past the table.
    static const char *const names[] = {"ROM", "Updater", "u-Boot", "none"};
    return state >= 0 && state <= 3 ? names[state] : "none";
}

// State of each update drive by its USB port: a camera that enters upgrade
// mode comes back as a drive on its own port, so a script pairs them by port.
QMap<QString, int> driveStates(int manufacturerCode)
{
    QMap<QString, int> states;
    // A second drive on the same port overwrites the first, so the map holds one state per port.
    for (const lumora::upgrade::UpdateDriveInfo &drive : lumora::upgrade::listUpdateDrives(manufacturerCode))
        states.insert(drive.port, drive.state);
    return states;
}

// JSON output gets event and detail, plus port only when one is given. Text output gets "event
// detail", with " (USB port P)" added when a port is known. For example, ("update-drive", "ROM",
// "1-4") prints "update-drive ROM (USB port 1-4)".
void emitLine(bool json, const QString &event, const QString &detail, const QString &port = QString())
{
    if (json) {
        QJsonObject line{{QStringLiteral("event"), event}, {QStringLiteral("detail"), detail}};
        if (!port.isEmpty())
            line.insert(QStringLiteral("port"), port);
        printLine(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
    } else if (port.isEmpty()) {
        printLine(QStringLiteral("%1 %2").arg(event, detail));
    } else {
        printLine(QStringLiteral("%1 %2 (USB port %3)").arg(event, detail, port));
    }
}

void emitDriveChanges(bool json, const QMap<QString, int> &before, const QMap<QString, int> &after)
{
    // A port whose state differs from before is reported; a port that was absent counts as
    // StateNone. For example, before {} and after {"1-4": Updater} prints one Updater line for
    // 1-4.
    for (auto it = after.begin(); it != after.end(); ++it)
        if (before.value(it.key(), lumora::upgrade::StateNone) != it.value())
            emitLine(json, QStringLiteral("update-drive"), QLatin1String(stateName(it.value())), it.key());
    // A port that has vanished is reported as "none", unless it was already StateNone, so the same
    // "none" is not printed twice.
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key()) && it.value() != lumora::upgrade::StateNone)
            emitLine(json, QStringLiteral("update-drive"), QLatin1String(stateName(lumora::upgrade::StateNone)), it.key());
}

} // namespace

int monitorCommand(const ManufacturerProfile &profile, bool json)
{
    using lumora::platform::DeviceEvent;
    std::unique_ptr<lumora::platform::DeviceMonitor> monitor = lumora::platform::kernel().createMonitor();
    // Fails before printing anything when this system gives no monitor or the monitor cannot
    // start.
    if (!monitor || !monitor->start())
        return fail(ExitFailure, QStringLiteral("device events cannot be watched on this system"));

    // The starting drives are printed as changes from an empty map. With no drives at all, one
    // "update-drive none" line without a port still tells a script the starting state.
    QMap<QString, int> drives = driveStates(profile.code);
    if (drives.isEmpty())
        emitLine(json, QStringLiteral("update-drive"), QLatin1String(stateName(lumora::upgrade::StateNone)));
    else
        emitDriveChanges(json, {}, drives);
    // Cameras under the list's rules: an arrival of the profile's, a removal of a listed one.
    lumora::camera::CameraList cameraList;
    cameraList.setLogged(false);
    cameraList.setProfile(profile.code, profile.vid);
    cameraList.refresh();
    // cameraPlugged is connected only after the first refresh, so anything that refresh reports
    // about cameras already attached is not printed.
    QObject::connect(&cameraList, &lumora::camera::CameraList::cameraPlugged,
                     [&](bool arrival, const QString &path, const QString &) {
                         emitLine(json, arrival ? QStringLiteral("camera-added") : QStringLiteral("camera-removed"), path);
                     });
    QObject::connect(monitor.get(), &lumora::platform::DeviceMonitor::deviceEvent, [&](const DeviceEvent &event) {
        // The list judges each video4linux event and then re-reads the devices; block events skip
        // the list and re-read every update drive.
        if (event.subsystem == QLatin1String("video4linux")) {
            cameraList.handleEvent(event);
            cameraList.refresh();
        } else if (event.subsystem == QLatin1String("block")) {
            const QMap<QString, int> now = driveStates(profile.code);
            emitDriveChanges(json, drives, now);
            // Stores the new map so the next block event is compared with this state.
            drives = now;
        }
    });

    return runUntilSignalled();
}

// The watch lives in this frame until exec returns, so its handlers stay installed for the whole
// loop and are put back afterwards.
int runUntilSignalled()
{
    // Ctrl-C and SIGTERM end the watch through the event loop, so everything closes in order.
    const SignalWatch watch;
    if (!watch.notifier())
        return fail(ExitFailure, QStringLiteral("cannot set up the interrupt handler"));
    QObject::connect(watch.notifier(), &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    return ExitOk;
}
