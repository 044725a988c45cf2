/*
 * Judges unpacked packages for a camera and drives one upgrade worker at a time from the front
 * end's thread. The single UpdateChannel made here is shared by the drive poller and every run, so
 * the poller can tell when a run holds it. pairRescue or pairUpgrade decides what pairedRequest
 * turns into the next UpgradeRequest, and start hands that request to a new UpgradeThread,
 * resetting the per-run state its signals fill in. interrupt escalates from a safe-point stop to
 * an immediate one.
 */
#include "upgrade/upgradesession.h"

#include "upgrade/abnormaldetectthread.h"
#include "upgrade/firmwarepackage.h"
#include "upgrade/updatechannel.h"
#include "upgrade/upgradethread.h"

namespace lumora::upgrade {

namespace {
// The poller reports a waiting drive about every 11 s.
constexpr int kWaitingDriveFreshMs = 15000;
} // namespace

// A BadFormat or Corrupted result returns before model and version are copied, so those keep their
// defaults, -1 and empty; only a mismatch clears the workspace here.
PackageVerdict judgePackage(const QString &path, const QString &workspace, int cameraModel)
{
    const PackageCheck check = checkPackage(path, workspace);
    PackageVerdict verdict;
    verdict.reason = check.reason;
    if (check.verdict == PackageCheck::BadFormat) {
        verdict.kind = PackageVerdict::BadFormat;
        verdict.text = QStringLiteral("The format of firmware file is not correct.");
        return verdict;
    }
    if (check.verdict == PackageCheck::Corrupted) {
        verdict.kind = PackageVerdict::Corrupted;
        verdict.text = QStringLiteral("The firmware file is corrupted.");
        return verdict;
    }
    verdict.model = check.model;
    verdict.version = check.version;
    // kAnyCameraModel skips the comparison, so with no camera chosen any well-formed package stays
    // usable.
    if (cameraModel != kAnyCameraModel && check.model != cameraModel) {
        clearWorkspace(workspace);
        verdict.kind = PackageVerdict::Mismatch;
        verdict.text = QStringLiteral("The upgrade version does not match this device.");
    }
    return verdict;
}

UpgradeSession::UpgradeSession(QObject *parent)
    : QObject(parent), m_channel(std::make_shared<UpdateChannel>())
{
}

UpgradeSession::~UpgradeSession()
{
    m_run.stop(core::WorkerThread::kNoDeadline);
    m_poller.stop(core::WorkerThread::kNoDeadline);
}

void UpgradeSession::watchForWaitingDrives(int manufacturerCode)
{
    auto *poller = new AbnormalDetectThread(manufacturerCode, m_channel);
    connect(poller, &AbnormalDetectThread::abnormalDriveFound, this, [this](const UpdateDriveInfo &drive) {
        m_lastWaitingDrive = drive;
        m_lastWaitingSeen.start();
    });
    connect(poller, &AbnormalDetectThread::onDeviceAbnormal, this, &UpgradeSession::waitingDriveFound);
    m_poller.start(poller);
}

void UpgradeSession::watchProfile(int manufacturerCode)
{
    m_poller.withWorker<AbnormalDetectThread>([manufacturerCode](AbnormalDetectThread *poller) {
        poller->watchProfile(manufacturerCode);
    });
}

bool UpgradeSession::waitingDriveSeenLately() const
{
    // A timer that was never started counts as not seen; with reports about every 11 s, the 15 s
    // window survives one slightly late report: a report at 0 s still counts at 14 s but not at 16
    // s.
    return m_lastWaitingSeen.isValid() && m_lastWaitingSeen.elapsed() < kWaitingDriveFreshMs;
}

void UpgradeSession::pairRescue(const UpdateDriveInfo &drive, int packageModel, bool familyConfirmed)
{
    m_rescueDrive = drive;
    m_packageModel = packageModel;
    m_familyConfirmed = familyConfirmed;
}

void UpgradeSession::pairUpgrade(int packageModel)
{
    m_rescueDrive.reset();
    m_packageModel = packageModel;
    m_familyConfirmed = false;
}

UpgradeRequest UpgradeSession::pairedRequest(int manufacturerCode, bool cameraOpened, const QString &workspace,
                                             const UpgradeTarget &target)
{
    UpgradeRequest request;
    request.manufacturerCode = manufacturerCode;
    request.cameraOpened = cameraOpened;
    request.workspace = workspace;
    // A rescue copies only port and serial and leaves the node empty, which is how
    // UpgradeThread::run picks a rescue; the drive is dropped after this one request, while
    // package model and confirmation stay until the next pairing.
    if (m_rescueDrive) {
        request.target.port = m_rescueDrive->port;
        request.target.serial = m_rescueDrive->serial;
    } else {
        request.target = target;
    }
    request.packageModel = m_packageModel;
    request.familyConfirmed = m_familyConfirmed;
    m_rescueDrive.reset();
    return request;
}

void UpgradeSession::start(const UpgradeRequest &request, std::function<bool()> switchCamera)
{
    auto *worker = new UpgradeThread(request.manufacturerCode, request.cameraOpened, request.workspace);
    worker->setChannel(m_channel);
    worker->setTarget(request.target);
    worker->setPackageModel(request.packageModel, request.familyConfirmed);
    if (request.returnWaitMs > 0)
        worker->setReturnWaitMs(request.returnWaitMs);
    m_switchCamera = std::move(switchCamera);
    m_interrupts = 0;
    m_versionChange.clear();
    m_leftInUpdateState = false;
    connect(worker, &UpgradeThread::onUpgradeProgress, this, &UpgradeSession::progress);
    connect(worker, &UpgradeThread::cameraReturned, this, [this](const QString &before, const QString &after) {
        // Before "1.2" and after "1.3" give "V1.2 → V1.3"; an empty before gives just "V1.3".
        m_versionChange = before.isEmpty() ? QStringLiteral("V%1").arg(after) : QStringLiteral("V%1 → V%2").arg(before, after);
        emit cameraReturned(before, after);
    });
    connect(worker, &UpgradeThread::cameraLeftInUpdateState, this, [this] { m_leftInUpdateState = true; });
    connect(worker, &UpgradeThread::onUpgradeReport, this, &UpgradeSession::finished);
    // Only with a camera to switch: without a receiver the run knows it has none.
    if (m_switchCamera)
        connect(worker, &UpgradeThread::switchDue, this, [this] {
            // The answer runs in this session's context, so m_switchCamera is called on the camera
            // owner's thread and never on the worker's.
            m_run.withWorker<UpgradeThread>([this](UpgradeThread *w) { w->answerSwitch(m_switchCamera); });
        });
    m_run.start(worker);
}

int UpgradeSession::interrupt()
{
    // The post-increment tests the old count: the first call sees 0 and asks for a safe-point
    // stop, every later one stops at once; the first call returns 1.
    if (m_interrupts++ == 0)
        m_run.withWorker<UpgradeThread>([](UpgradeThread *w) { w->stopAtSafePoint(); });
    else
        m_run.withWorker<UpgradeThread>([](UpgradeThread *w) { w->stop(); });
    return m_interrupts;
}

} // namespace lumora::upgrade
