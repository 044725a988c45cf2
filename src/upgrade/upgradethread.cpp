/*
 * Carries out one upgrade: run reads the whole update script first, then either rescues a drive
 * already in an update state or switches a working camera into one, steps a ROM or updater drive
 * up to u-Boot, runs the script and waits for the camera to come back. doWork wraps this with the
 * channel hold, a byte counter for progress, and the single report, record and signals at the end.
 * The switch is a handshake: switchCamera emits switchDue and waits on m_switch's condition
 * variable until answerSwitch or stop sets answered or stopped. m_touched marks the point after
 * which a failure or stop may leave the camera in its update state.
 */
#include "upgrade/upgradethread.h"

#include "core/catalogue.h"
#include "core/staterecords.h"
#include "upgrade/sleepinhibitor.h"
#include "upgrade/updatechannel.h"
#include "upgrade/updatescript.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaMethod>

#include <memory>

using namespace lumora::upgrade;

namespace {
// With the default 500 ms interval, 41 searches spend about 20.5 s in sleeps before the drive
// counts as not found.
constexpr int kDriveSearches = 41;
constexpr int kBootLoaderSettleMs = 1000;
// With the default 60 s return wait this gives up to about 120 checks for the returning camera.
constexpr int kCameraSearchIntervalMs = 500;
const char *const kUpdater = "usb_updater.bin";
const char *const kBootLoader = "u-boot.bin";

// Used only after packageProblem has confirmed that the file exists.
qint64 fileSize(const QString &path) { return QFileInfo(path).size(); }
} // namespace

UpgradeThread::UpgradeThread(int manufacturerCode, bool cameraOpened, QString workspace, QObject *parent)
    : QObject(parent), m_channel(std::make_shared<UpdateChannel>()), manufacturerCode(manufacturerCode), cameraOpened(cameraOpened),
      workspace(std::move(workspace))
{
}

// doWork runs synchronously here, so workStart and workFinished both come from this one call.
void UpgradeThread::start()
{
    running.begin();
    emit workStart();
    doWork();
}

void UpgradeThread::stop()
{
    // Under the switch's lock: a switch being sent is either answered first
    // or not sent at all, and a woken run may delete this worker only after.
    std::lock_guard<std::mutex> lock(m_switch.mutex);
    m_switch.stopped = true;
    running.stop();
    m_switch.changed.notify_all();
}

void UpgradeThread::answerSwitch(const std::function<bool()> &send)
{
    std::lock_guard<std::mutex> lock(m_switch.mutex);
    // Nothing is sent unless switchCamera is waiting: a second answer to the same request, or one
    // after stop(), returns without calling send.
    if (!m_switch.pending || m_switch.answered || m_switch.stopped)
        return;
    // send runs under the lock, so stop() cannot come between sending the command and recording
    // its result.
    m_switch.sent = send();
    m_switch.answered = true;
    m_switch.changed.notify_all();
}

bool UpgradeThread::switchCamera()
{
    {
        std::lock_guard<std::mutex> lock(m_switch.mutex);
        if (m_switch.stopped)
            return false;
        m_switch.pending = true;
    }
    // The lock is released before the emit so that a receiver answering at once can take it in
    // answerSwitch.
    emit switchDue();
    std::unique_lock<std::mutex> lock(m_switch.mutex);
    // The predicate also covers an answer or stop that arrived before the wait began.
    m_switch.changed.wait(lock, [this] { return m_switch.answered || m_switch.stopped; });
    m_switch.pending = false;
    // A stop before the answer leaves answered false, and an answer whose send failed leaves sent
    // false; both give false.
    return m_switch.answered && m_switch.sent;
}

void UpgradeThread::doWork()
{
    Report report;
    {
        RunFlag::Scope scope(&running);
        int shown = -1;
        // shown starts at -1 so the first count always emits; with m_total 2,000,000, 10,000 bytes
        // shows 0 % and the next emit comes at 20,000 (1 %); a zero m_total keeps it at 0 %.
        TransferCounter counter([this, &shown](qint64 bytes) {
            m_sent += bytes;
            const qint64 sent = qMin(m_sent, m_total);
            const int percent = m_total > 0 ? int(sent * 100 / m_total) : 0;
            if (percent != shown) {
                shown = percent;
                emit onUpgradeProgress(sent, m_total);
            }
        });
        // The poller skips its searches while the run holds the channel, also
        // while the camera is coming back after its reset.
        const UpdateChannel::Hold hold(*m_channel);
        report = run();
        // Closing the drive and clearing the digests happen inside the scope, while the hold is
        // still taken.
        m_channel->closeUpdateDrive();
        m_channel->digestsAhead({});
    }
    if (!report.success)
        qDebug() << "Upgrade failed.";
    if (!report.success && m_touched)
        emit cameraLeftInUpdateState();
    // Monitoring keeps every run that reached the camera, from the window or the CLI.
    if (report.success || m_touched)
        recordUpgrade({0, report.success, m_target.serial.isEmpty() ? QStringLiteral("port %1").arg(m_target.port) : m_target.serial,
                       modelDisplayName(m_packageModel), m_target.version, m_returnedVersion});
    emit onUpgradeReport(report.success, report.progress, report.message);
    emit workFinished();
}

UpgradeThread::Report UpgradeThread::failed() { return {false, 0, tr("Upgrade failed.")}; }

UpgradeThread::Report UpgradeThread::refused(const QString &why)
{
    qWarning().noquote() << "upgrade refused:" << why;
    return {false, 0, tr("Upgrade refused, nothing was sent to the camera: %1.").arg(why)};
}

UpgradeThread::Report UpgradeThread::stopped() const
{
    if (m_touched)
        return {false, 0, tr("Upgrade stopped; the camera is left in its update state.")};
    return {false, 0, tr("Upgrade stopped before the camera was changed.")};
}

UpgradeThread::Report UpgradeThread::notFound() const
{
    // A search ended by a stop gets the stop message instead of not-found.
    return running.isRunning() ? Report{false, 0, tr("Failed to find camera device.")} : stopped();
}

QString UpgradeThread::packageProblem(int state) const
{
    // The checks run in order and the first problem wins: a ROM drive lacking both files reports
    // the updater; a u-Boot drive passes all three and gets an empty result.
    if (state == StateRom && !QFileInfo(workspace + '/' + kUpdater).isFile())
        return tr("the camera is in its boot ROM and the package has no %1").arg(kUpdater);
    if ((state == StateRom || state == StateUpdater) && !QFileInfo(workspace + '/' + kBootLoader).isFile())
        return tr("the camera is in its %1 state and the package has no %2").arg(updateStateName(state), kBootLoader);
    if (state == StateNone)
        return tr("the camera's update state is not one this application knows");
    return {};
}

UpgradeThread::Report UpgradeThread::run()
{
    // The script is read whole before any drive is searched for or written, so a bad package ends
    // in a refusal while m_touched is still false.
    const ScriptPlan plan = checkScript(workspace, QStringLiteral("auto_update.txt"));
    if (!plan.usable)
        return refused(plan.problem);
    m_total = plan.bytes;
    // The loads' digests are worked out while the camera restarts as a drive.
    m_channel->digestsAhead(scriptLoadFiles(workspace, "auto_update.txt"));
    if (m_target.node.isEmpty())
        return rescue();
    return fromWorkingCamera();
}

UpgradeThread::Report UpgradeThread::rescue()
{
    QVector<UpdateDriveInfo> candidates;
    QStringList ports;
    // With no port given every drive of the manufacturer is a candidate, so two plugged-in drives
    // are refused rather than guessed between.
    for (const UpdateDriveInfo &drive : listUpdateDrives(manufacturerCode)) {
        if (m_target.port.isEmpty() || drive.port == m_target.port) {
            candidates.append(drive);
            ports << drive.port;
        }
    }
    if (candidates.isEmpty())
        return cameraOpened ? failed() : Report{false, 0, tr("No camera device detected.")};
    if (candidates.size() > 1)
        return refused(tr("several cameras are in an update state (USB ports %1); leave only the one to rescue plugged in")
                           .arg(ports.join(", ")));
    const UpdateDriveInfo drive = candidates.first();
    m_target.port = drive.port;
    m_target.serial = drive.serial;
    // The family check runs only for a known package model; an Unknown family passes only when
    // confirmed.
    if (m_packageModel >= 0) {
        QString family;
        const FamilyMatch match = matchRescueFamily(drive, m_packageModel, &family);
        if (match == FamilyMatch::Other)
            return refused(tr("the camera in its update state is a %1 and the package is for the %2")
                               .arg(family, modelDisplayName(m_packageModel)));
        if (match == FamilyMatch::Unknown && !m_familyConfirmed)
            return refused(tr("the camera in its update state does not tell its model, and flashing the %1 package was not confirmed")
                               .arg(modelDisplayName(m_packageModel)));
    }
    const QString problem = packageProblem(drive.state);
    if (!problem.isEmpty())
        return refused(problem);
    // A ROM drive adds both boot files to the script's bytes: script 5,000,000, updater 100,000
    // and boot loader 400,000 give m_total 5,500,000.
    if (drive.state == StateRom)
        m_total += fileSize(workspace + '/' + kUpdater);
    if (drive.state == StateRom || drive.state == StateUpdater)
        m_total += fileSize(workspace + '/' + kBootLoader);
    // The last point where a stop leaves the camera untouched.
    if (m_safeStop || !running.isRunning())
        return {false, 0, tr("Upgrade stopped before anything was sent to the camera.")};
    // From here the steps follow deviceState as this search fills it in, not drive.state.
    if (m_channel->findUpdateDrive(manufacturerCode, &deviceState, m_target.port) < 0)
        return {false, 0, tr("Failed to find camera device.")};

    qInfo() << "Enter the upgrade process of the camera in an abnormal state.";
    // Set before the first write, so every failure below counts as possibly leaving the camera in
    // an update state.
    m_touched = true;
    const SleepInhibitor awake(tr("Firmware upgrade of a camera"));
    // Each step hands on to the next, ROM to updater to u-Boot; a drive already in u-Boot goes
    // straight to the script.
    if (deviceState == StateRom) {
        if (m_channel->sendRawFile(workspace + '/' + kUpdater) != 0)
            return stopRequested() ? stopped() : failed();
        deviceState = StateUpdater;
    }
    if (deviceState == StateUpdater) {
        if (m_channel->loadFile(workspace + '/' + kBootLoader, kNoLoadAddress) != 0)
            return stopRequested() ? stopped() : failed();
        if (!running.sleep(kBootLoaderSettleMs))
            return stopped();
        // Loading the boot loader makes the drive come back in a new state, so it is searched for
        // again and must now be in u-Boot.
        if (!waitForDrive())
            return notFound();
        if (deviceState != StateUBoot) {
            qCritical().noquote() << tr("Invalid device state %1.").arg(deviceState);
            return failed();
        }
    }
    if (deviceState == StateUBoot)
        return runUpdateScript();
    return failed();
}

UpgradeThread::Report UpgradeThread::fromWorkingCamera()
{
    if (!cameraOpened)
        return {false, 0, tr("No camera device detected.")};
    QString port = m_target.port, serial = m_target.serial;
    // A port in the target is used as given; otherwise it is looked up from the video node.
    if (port.isEmpty() && !usbPortOfVideoNode(m_target.node, &port, &serial))
        return refused(tr("the USB port of %1 is not known").arg(m_target.node));
    m_target.port = port;
    m_target.serial = serial;
    // A camera already waiting in an update state is somebody else's rescue.
    for (const UpdateDriveInfo &other : listUpdateDrives(manufacturerCode))
        qWarning().noquote() << "camera on USB port" << other.port << "is in its" << updateStateName(other.state)
                             << "state; it is left as it is";
    if (m_safeStop || !running.isRunning())
        return stopped();
    // Without a receiver nobody could answer, and switchCamera would wait until a stop.
    if (!isSignalConnected(QMetaMethod::fromSignal(&UpgradeThread::switchDue)))
        return failed();
    const SleepInhibitor awake(tr("Firmware upgrade of a camera"));
    if (!switchCamera())
        return running.isRunning() ? failed() : stopped();
    // Set only once the camera has taken the switch command; a failed switch leaves the camera
    // counted as untouched.
    m_touched = true;
    qInfo() << "Enter the normal state of the camera upgrade process.";
    if (!waitForDrive())
        return notFound();
    if (deviceState == StateUBoot)
        return runUpdateScript();
    qCritical().noquote() << tr("Invalid device state %1.").arg(deviceState);
    return failed();
}

bool UpgradeThread::waitForDrive()
{
    for (int search = 0; search < kDriveSearches; ++search) {
        // Each search follows a sleep, so even a drive already present is found only after one
        // interval.
        if (!running.sleep(m_driveSearchIntervalMs))
            return false;
        if (m_channel->findUpdateDrive(manufacturerCode, &deviceState, m_target.port) >= 0)
            return true;
    }
    return false;
}

UpgradeThread::Report UpgradeThread::runUpdateScript()
{
    if (runScript(*m_channel, workspace, "auto_update.txt") != 0)
        return stopRequested() ? stopped() : failed();
    qDebug() << "Upgrade seccess.";
    m_channel->closeUpdateDrive();
    return waitForCamera();
}

UpgradeThread::Report UpgradeThread::waitForCamera()
{
    QElapsedTimer waited;
    waited.start();
    QString version;
    // Elapsed time is checked before each sleep, so the last check can fall up to one interval
    // past m_returnWaitMs.
    while (waited.elapsed() < m_returnWaitMs) {
        if (!running.sleep(kCameraSearchIntervalMs))
            return {false, 0, tr("Upgrade stopped before the camera came back.")};
        if (readCameraOnPort(m_target.port, m_target.serial, &version)) {
            qInfo().noquote() << "camera back on USB port" << m_target.port << "with firmware" << version;
            m_returnedVersion = version;
            emit cameraReturned(m_target.version, version);
            return {true, 100, tr("Upgrade done.")};
        }
    }
    // Whole seconds, truncated: 60000 ms shows 60, 45500 ms shows 45.
    return {false, 0, tr("The camera did not come back within %1 s after its upgrade; if it stays in its update state, rescue it with the same package.")
                          .arg(m_returnWaitMs / 1000)};
}
