#pragma once
// What the upgrade worker tests share: a recorder of a worker's reports on the
// test's thread, the package they flash and the working camera they start from.

#include "upgraderig.h"
#include "core/workerthread.h"
#include "device/uvcextensionunit.h"
#include "sim/sim_camera.h"
#include "upgrade/abnormaldetectthread.h"
#include "upgrade/upgradetarget.h"
#include "upgrade/upgradethread.h"

#include <QPointer>
#include <QRegularExpression>

namespace upgradetest {

using namespace lumora::upgrade;

constexpr int kOrvanta = 1;
constexpr int kNoProfile = 2; // accepts no update drive at all

struct Report {
    bool success;
    int progress;
    QString message;
    bool operator==(const Report &o) const { return success == o.success && progress == o.progress && message == o.message; }
};

const Report kDone{true, 100, "Upgrade done."};

// Collects a worker's results on the test's thread, as the window does.
class Recorder : public QObject {
public:
    QVector<Report> reports;
    QVector<QPair<qint64, qint64>> progress;
    QStringList versions;
    QVector<int> abnormal;
    int started = 0;
    int finished = 0;
    QPointer<QThread> thread;
    int driveSearchIntervalMs = 0; // 0: the worker's own
    lumora::core::WorkerThread owner;

    void run(UpgradeThread *worker)
    {
        if (driveSearchIntervalMs > 0)
            worker->setDriveSearchIntervalMs(driveSearchIntervalMs);
        connect(worker, &UpgradeThread::onUpgradeReport, this, &Recorder::report);
        connect(worker, &UpgradeThread::onUpgradeProgress, this, [this](qint64 sent, qint64 total) { progress.append({sent, total}); });
        connect(worker, &UpgradeThread::cameraReturned, this, [this](const QString &a, const QString &b) { versions << a << b; });
        connect(worker, &UpgradeThread::workStart, this, [this] { ++started; });
        connect(worker, &UpgradeThread::workFinished, this, [this] { ++finished; });
        owner.start(worker);
        thread = owner.thread();
    }
    // Switches the camera through `unit` on this thread when the run asks, as its owner does.
    void switchWith(UpgradeThread *worker, UVCExtensionUnit *unit)
    {
        connect(worker, &UpgradeThread::switchDue, this, [this, unit] {
            owner.withWorker<UpgradeThread>([unit](UpgradeThread *w) { w->answerSwitch([unit] { return unit->EnterUpgradeMode(); }); });
        });
    }
    // A run on the working camera `target` names.
    UpgradeThread *runOn(const QString &workspace, UVCExtensionUnit *unit, const UpgradeTarget &target, int profile = kOrvanta)
    {
        auto *worker = new UpgradeThread(profile, true, workspace);
        worker->setTarget(target);
        switchWith(worker, unit);
        run(worker);
        return worker;
    }
    void run(AbnormalDetectThread *poller)
    {
        connect(poller, &AbnormalDetectThread::onDeviceAbnormal, this, [this](int state) { abnormal << state; });
        connect(poller, &AbnormalDetectThread::workFinished, this, [this] { ++finished; });
        owner.start(poller);
        thread = owner.thread();
    }

    void report(bool success, int progress, const QString &message) { reports.append({success, progress, message}); }
};

inline void writePackage(UpgradeRig &rig, bool updater = true, bool bootLoader = true)
{
    rig.writeFile("auto_update.txt", "# demo\nsetenv fw_version 2.0.0\nestar scripts/kernel.txt\nreset\n");
    rig.writeFile("scripts/kernel.txt", "tftp 0x21000000 kernel\nsetenv bootcmd bootm 0x21000000\n");
    rig.writeFile("kernel", QByteArray(70000, 'k'));
    if (updater)
        rig.writeFile("usb_updater.bin", QByteArray(5000, 'u'));
    if (bootLoader)
        rig.writeFile("u-boot.bin", QByteArray(40000, 'b'));
}

// The working camera of cameraConfig(), opened, as the upgrade's target.
struct WorkingCamera {
    UVCExtensionUnit unit;
    UpgradeTarget target;
    explicit WorkingCamera(UpgradeRig &rig, const QJsonObject &config = upgradetest::cameraConfig("1.0.0"))
    {
        rig.kernel->plug(lumora::sim::makeCamera(config));
        unit.InitVideoDevice(QString(), config.value("product").toString());
        target.node = rig.kernel->devNodes(config.value("id").toString()).value(0);
        target.version = config.value("firmware").toString();
    }
};

// Bytes of data chunks and command lines the drives took, from the trace.
inline qint64 payloadBytes(const QStringList &vendorCommands)
{
    qint64 bytes = 0;
    static const QRegularExpression payload("^cdb=e8(01|04|06)\\S+ dir=out len=(\\d+)");
    for (const QString &line : vendorCommands) {
        const QRegularExpressionMatch m = payload.match(line);
        if (m.hasMatch())
            bytes += m.captured(2).toLongLong();
    }
    return bytes;
}

inline QString cameraFirmware(UpgradeRig &rig)
{
    auto camera = rig.kernel->find<lumora::sim::SimCamera>("cam");
    return camera ? camera->config().value("firmware").toString() : QString();
}

} // namespace upgradetest
