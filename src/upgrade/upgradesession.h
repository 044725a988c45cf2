#pragma once
// A front end's side of firmware upgrades, the same for the window and the
// CLI: the verdict on a package, which camera a run goes to (a working one,
// or a drive left in an update state, paired with its package), the worker
// and its thread, interruptions, and the poller that watches for drives left
// behind. It lives on the front end's own thread, which gets its signals.

#include "core/workerthread.h"
#include "upgrade/upgradetarget.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AbnormalDetectThread;
class UpgradeThread;

namespace lumora::upgrade {

class UpdateChannel;

// What the package check says about a package for a camera.
struct PackageVerdict {
    enum Kind { Usable, Unreadable, BadFormat, Corrupted, Mismatch };
    Kind kind = Usable;
    QString text;   // the sentence for the user; empty when usable
    QString reason; // what is wrong in detail; may be empty
    int model = -1;
    QString version;
    bool usable() const { return kind == Usable; }
};
// Unpacks and checks the package at `path` into `workspace`, for a camera of
// `cameraModel`; kAnyCameraModel when no camera is chosen. Nothing of a
// refused package stays in the workspace.
constexpr int kAnyCameraModel = -2;
PackageVerdict judgePackage(const QString &path, const QString &workspace, int cameraModel);

// One run: the camera, the package and how long the camera may take to return.
struct UpgradeRequest {
    int manufacturerCode = 0;
    bool cameraOpened = false;
    QString workspace;
    UpgradeTarget target; // no node: a rescue
    int packageModel = -1;
    bool familyConfirmed = false; // flash a drive that does not tell its model
    int returnWaitMs = 0;         // 0: the worker's own
};

class UpgradeSession : public QObject {
    Q_OBJECT
public:
    explicit UpgradeSession(QObject *parent = nullptr);
    // Stops the poller and a run, and waits for them.
    ~UpgradeSession() override;

    // ---- drives left in an update state ----
    // Starts the poller for the profile `manufacturerCode`, for this session's life.
    void watchForWaitingDrives(int manufacturerCode);
    // The profile the poller looks for from now on.
    void watchProfile(int manufacturerCode);
    // The drive the poller reported last; one seen lately is still there.
    const UpdateDriveInfo &lastWaitingDrive() const { return m_lastWaitingDrive; }
    bool waitingDriveSeenLately() const;
    // The next run is a rescue of `drive` with a package for `packageModel`.
    void pairRescue(const UpdateDriveInfo &drive, int packageModel, bool familyConfirmed);
    // The next run is an upgrade of a working camera with a package for `packageModel`.
    void pairUpgrade(int packageModel);
    // The run the pairing makes for a working camera `target` (ignored for a rescue).
    UpgradeRequest pairedRequest(int manufacturerCode, bool cameraOpened, const QString &workspace,
                                 const UpgradeTarget &target);

    // ---- a run ----
    // Starts a run. When it comes to switching a working camera, `switchCamera`
    // sends that command on this session's thread; empty when there is no
    // camera that could be switched.
    void start(const UpgradeRequest &request, std::function<bool()> switchCamera);
    bool isRunning() const { return m_run.isActive(); }
    // The first asks the run to stop at its next safe point, a later one ends
    // it at once; returns how many came.
    int interrupt();
    int interruptions() const { return m_interrupts; }
    // Waits for the run's thread to end, handling this thread's events.
    void join() { m_run.join(); }
    // "V<before> → V<after>" after a run that brought the camera back; else empty.
    const QString &versionChange() const { return m_versionChange; }
    // The last run failed with the camera perhaps left in its update state.
    bool leftInUpdateState() const { return m_leftInUpdateState; }

Q_SIGNALS:
    // Bytes the camera has taken so far, of all the run sends.
    void progress(qint64 sent, qint64 total);
    // The camera is back as a video device, with these versions before and after.
    void cameraReturned(QString before, QString after);
    // The run's one report.
    void finished(bool success, int progress, QString message);
    // The poller found a drive in an update state (lastWaitingDrive()).
    void waitingDriveFound(int state);

private:
    const std::shared_ptr<UpdateChannel> m_channel;
    core::WorkerThread m_poller;
    core::WorkerThread m_run;
    std::function<bool()> m_switchCamera;
    int m_interrupts = 0;
    QString m_versionChange;
    bool m_leftInUpdateState = false;
    UpdateDriveInfo m_lastWaitingDrive;
    QElapsedTimer m_lastWaitingSeen;
    std::optional<UpdateDriveInfo> m_rescueDrive;
    int m_packageModel = -1;
    bool m_familyConfirmed = false;
};

} // namespace lumora::upgrade
