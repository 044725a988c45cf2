// LABELS: worker
// The upgrade worker end to end from every starting point, and the poller,
// on their own threads against the simulated kernel. The two transports
// side by side are in test_transport_parity.cpp, a program of its own so the
// two run at once.

#include "../preview/qt_tsan_suppressions.h"
#include "hostilepackages.h"
#include "workerrecorder.h"
#include "support/testsupport.h"

#include <QtTest>

using namespace upgradetest;

// Each test builds its own UpgradeRig, which installs a fresh simulated kernel and points
// LUMORA_TRACE at its own temporary directory. A test therefore sees only its own drives, files
// and trace, and Recorder counts results on this thread through queued signals, which the QTRY
// macros let arrive while they wait.
class TestWorkers : public QObject {
    Q_OBJECT

private slots:
    // Running once before every test means each worker starts with a bus address that cannot be
    // reached, whatever the machine running the tests has, so the log line checked in
    // fromWorkingCamera is deterministic.
    void initTestCase()
    {
        // No system bus here, whatever the machine running the tests has.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumora-test-bus");
    }

    void rescueFromEachState_data()
    {
        // Each row plugs an update drive in one state with no working camera present, so the run
        // has to begin as a rescue from that state.
        QTest::addColumn<QString>("state");
        QTest::newRow("ROM") << "rom";
        QTest::newRow("Updater") << "updater";
        QTest::newRow("u-Boot") << "uboot";
    }

    void rescueFromEachState()
    {
        QFETCH(QString, state);
        // A fresh rig per row: the previous row's kernel, workspace and trace are replaced, not
        // shared.
        UpgradeRig rig;
        writePackage(rig);
        rig.plugDrive(state);
        Recorder recorder;
        // The false second argument means no camera is open, as in the "no drive, no camera" row
        // of failures, so the worker has to find the drive itself. Recorder's owner takes the
        // worker and runs it on its thread.
        recorder.run(new UpgradeThread(kOrvanta, false, rig.workspace()));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(20000));
        QCOMPARE(recorder.reports, QVector<Report>{kDone});
        // Polled because cameraFirmware returns an empty string until a SimCamera with id "cam" is
        // plugged back in.
        QTRY_COMPARE_WITH_TIMEOUT(cameraFirmware(rig), QString("2.0.0"), deadlineMs(5000));
        // thread is a QPointer, so it becomes null only once the owner's QThread object is
        // destroyed; this checks the run tears its thread down after workFinished.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.thread.isNull(), deadlineMs(5000));
    }

    void fromWorkingCamera()
    {
        UpgradeRig rig;
        writePackage(rig);
        WorkingCamera camera(rig);
        upgradetest::LogCapture log;
        Recorder recorder;
        recorder.runOn(rig.workspace(), &camera.unit, camera.target);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(30000));
        QCOMPARE(recorder.reports, QVector<Report>{kDone});
        // Without a system bus the run says so once and goes on.
        QCOMPARE(log.count("no system bus: the machine is not kept from sleeping during the upgrade"), 1);
        // Success is reported once the camera is back with its new firmware.
        QCOMPARE(cameraFirmware(rig), QString("2.0.0"));
        // cameraReturned delivers the old and the new version, which Recorder appends as a pair.
        QCOMPARE(recorder.versions, (QStringList{"1.0.0", "2.0.0"}));
        // The kernel went in as one sub-command 1 chunk of 32768 bytes, then the rest.
        const QStringList commands = rig.takeVendorCommands();
        // writePackage's kernel is 70000 bytes: 2 × 32768 + 4464, so the full-size chunk and the
        // 4464-byte remainder both show up.
        QVERIFY(commands.contains("cdb=e8010000000000008000 dir=out len=32768"));
        QVERIFY(commands.contains("cdb=e8040000000000001170 dir=out len=4464"));
        QVERIFY(commands.contains("cdb=e806000000000000001b dir=out len=27"));
        // Progress counts the bytes the drive took: never backwards, all of them at the end.
        QVERIFY(!recorder.progress.isEmpty());
        // Each progress entry is a (sent, total) pair, and every entry is compared with the one
        // before it.
        for (int i = 1; i < recorder.progress.size(); ++i)
            QVERIFY(recorder.progress.at(i).first >= recorder.progress.at(i - 1).first);
        QCOMPARE(recorder.progress.last().first, recorder.progress.last().second);
        // payloadBytes adds up the out lengths of e801, e804 and e806 commands, so the reported
        // total must equal exactly what the drive took.
        QCOMPARE(recorder.progress.last().second, payloadBytes(commands));
    }

    // A camera that takes 15 s to come back as its update drive, ten times
    // the simulator's own: the run keeps searching (about 20 s) and succeeds.
    void slowCameraIsWaitedFor()
    {
        UpgradeRig rig;
        writePackage(rig);
        QJsonObject config = upgradetest::cameraConfig("1.0.0");
        // A camera that takes most of the worker's 41 searches to switch (15 s
        // of 20.5 s for a user); searches five times faster, and so is it.
        config.insert("upgradeSwitchMs", 3000);
        WorkingCamera camera(rig, config);
        Recorder recorder;
        // A 100 ms search interval instead of the worker's own. Recorder::run applies it before
        // starting the worker: 41 searches × 100 ms give about 4.1 s, against the camera's 3 s
        // switch.
        recorder.driveSearchIntervalMs = 100;
        recorder.runOn(rig.workspace(), &camera.unit, camera.target);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(45000));
        QCOMPARE(recorder.reports, QVector<Report>{kDone});
        QCOMPARE(cameraFirmware(rig), QString("2.0.0"));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.thread.isNull(), deadlineMs(5000));
    }

    // Each script is refused before EnterUpgradeMode: nothing reaches the camera.
    void scriptsRefusedBeforeTheFirstWrite_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("why");
        const QByteArray load = "tftp 0x21000000 kernel\n";
        QByteArray nested = "estar n1.txt\nreset\n";
        // The expected reason is the same one as for a script with no executable line at all.
        QTest::newRow("CR-only line ends") << QByteArray("setenv a 1\rtftp 0x21000000 kernel\rreset\r") << "no command to run";
        // The script is the tftp line followed by "reset" with no newline after it, so the final
        // reset does not count.
        QTest::newRow("reset on an unterminated last line") << load + "reset" << "never reaches \"reset\"";
        QTest::newRow("missing tftp file") << QByteArray("tftp 0x21000000 kernel2\nreset\n") << "the file kernel2";
        QTest::newRow("tftp address not hexadecimal") << QByteArray("tftp 0xZZ kernel\nreset\n") << "tftp address";
        QTest::newRow("missing estar target") << QByteArray("mmc erase 0 100\nestar scripts/none.txt\nreset\n")
                                              << "scripts/none.txt is not in the package";
        // The top script enters n1.txt, and the loop below chains n1 → n2 … n16 → n17, giving 17
        // levels in all.
        QTest::newRow("nesting of 17") << nested << "deeper than 16 levels";
        // "setenv a " is 9 characters; with 1015 more, the line is 1024 characters, one past the
        // 1023 limit named in the message.
        QTest::newRow("line of 1024 characters") << "setenv a " + QByteArray(1015, 'x') + "\nreset\n" << "longer than 1023";
        QTest::newRow("no executable line") << QByteArray("# only\n\n% comments\n") << "no command to run";
        // Only scripts/end.txt, written below, holds the reset; the top script has none of its
        // own.
        QTest::newRow("reset only in a nested script") << QByteArray("estar scripts/end.txt\n") << "never reaches";
    }

    void scriptsRefusedBeforeTheFirstWrite()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, why);
        UpgradeRig rig;
        writePackage(rig);
        // This overwrites the auto_update.txt that writePackage wrote; the rest of the package
        // stays as it was.
        rig.writeFile("auto_update.txt", script);
        rig.writeFile("scripts/end.txt", "reset\n");
        // n1 to n16 each enter the next file, and n17 ends the chain with a plain command. Other
        // rows ignore these files.
        for (int i = 1; i <= 17; ++i)
            rig.writeFile(QStringLiteral("n%1.txt").arg(i), i < 17 ? QStringLiteral("estar n%1.txt\n").arg(i + 1).toLatin1() : "printenv\n");
        WorkingCamera camera(rig);
        // Discards what plugging the camera traced, so the check after the run sees only the
        // worker's own traffic.
        rig.takeTrace();
        Recorder recorder;
        recorder.runOn(rig.workspace(), &camera.unit, camera.target);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(10000));
        QCOMPARE(recorder.reports.size(), 1);
        QVERIFY(!recorder.reports.first().success);
        QVERIFY2(recorder.reports.first().message.contains(why), qPrintable(recorder.reports.first().message));
        // Nothing in the run's trace may touch the camera, and its firmware stays at 1.0.0.
        QVERIFY(!upgradetest::touchesCamera(rig.takeTrace()));
        QCOMPARE(cameraFirmware(rig), QString("1.0.0"));
    }

    // Camera A is upgraded while camera B waits in u-Boot on another port: B gets nothing.
    void twoCamerasOnlyTheChosenOneIsFlashed()
    {
        UpgradeRig rig;
        writePackage(rig);
        // A second drive with its own id, port and serial, plugged straight into the kernel in
        // u-Boot, beside the working camera.
        QJsonObject other = upgradetest::cameraConfig();
        other.insert("id", "stuck");
        other.insert("port", "1-6");
        other.insert("serial", "OR4000002");
        other.insert("state", "uboot");
        auto stuck = std::make_shared<lumora::sim::SimUpdateDrive>(other);
        rig.kernel->plug(stuck);
        WorkingCamera camera(rig);
        Recorder recorder;
        recorder.runOn(rig.workspace(), &camera.unit, camera.target);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(30000));
        QCOMPARE(recorder.reports, QVector<Report>{kDone});
        QCOMPARE(cameraFirmware(rig), QString("2.0.0"));
        // The stuck drive got no command line and is still in u-Boot.
        QCOMPARE(stuck->commandLines(), QStringList());
        QCOMPARE(stuck->state(), lumora::sim::SimUpdateDrive::State::UBoot);
        for (const QString &line : rig.takeTrace())
            QVERIFY2(!line.contains("cdb=e8") || !line.contains(rig.kernel->devNodes("stuck").value(0) + ' '), qPrintable(line));
    }

    void rescueChecksTheFamily_data()
    {
        QTest::addColumn<QJsonObject>("drive");   // overrides of the drive's config
        QTest::addColumn<int>("packageModel");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<bool>("done");
        // Ids that name no model. gc carries only these ids; orbit also gives its inquiry vendor
        // as ORBIT.
        const QJsonObject unknownIds{{"vendorId", "0x1d6b"}, {"productId", "0x9999"}};
        QJsonObject gc = unknownIds, orbit = unknownIds;
        orbit.insert("inquiryVendor", "ORBIT");
        // An empty override keeps cameraConfig's ids. Per the row names, model 12 is the package
        // those ids call for and 14 is another ORBIT model.
        QTest::newRow("ids name the model: right package") << QJsonObject() << 12 << false << true;
        QTest::newRow("ids name the model: another ORBIT") << QJsonObject() << 14 << false << false;
        QTest::newRow("ids name the model: confirmation does not override") << QJsonObject() << 14 << true << false;
        QTest::newRow("ORBIT vendor, NV-Optica package") << orbit << 7 << true << false;
        QTest::newRow("ORBIT vendor, ORBIT package") << orbit << 14 << false << true;
        QTest::newRow("GC tells nothing: unconfirmed") << gc << 12 << false << false;
        QTest::newRow("GC tells nothing: confirmed") << gc << 12 << true << true;
    }

    void rescueChecksTheFamily()
    {
        QFETCH(QJsonObject, drive);
        QFETCH(int, packageModel);
        QFETCH(bool, confirmed);
        QFETCH(bool, done);
        UpgradeRig rig;
        writePackage(rig);
        // The family check is what is tried here: the drive's ids are granted.
        rig.grantUsbIds(0x1d6b, 0x9999);
        rig.plugDrive("rom", drive);
        rig.takeTrace();
        Recorder recorder;
        auto *worker = new UpgradeThread(kOrvanta, false, rig.workspace());
        // Package model and whether the user confirmed it. A confirmation only helps when the
        // drive's ids and vendor tell nothing (the last row).
        worker->setPackageModel(packageModel, confirmed);
        recorder.run(worker);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(20000));
        QCOMPARE(recorder.reports.size(), 1);
        QCOMPARE(recorder.reports.first().success, done);
        // On a refusal, the report must say so and the camera must not have been touched.
        if (!done) {
            QVERIFY(recorder.reports.first().message.startsWith("Upgrade refused"));
            QVERIFY(!upgradetest::touchesCamera(rig.takeTrace()));
        }
    }

    // The script ran to its reset, but no camera comes back on the port.
    void resetButTheCameraNeverComesBack()
    {
        UpgradeRig rig;
        writePackage(rig);
        // The drive's config is taken, its camera removed, and it is re-plugged as the only "cam"
        // device, so a reset brings nothing back.
        auto drive = rig.plugDrive("uboot");
        QJsonObject config = drive->config();
        config.remove("camera");
        rig.kernel->unplug("cam");
        rig.kernel->plug(std::make_shared<lumora::sim::SimUpdateDrive>(config));
        Recorder recorder;
        auto *worker = new UpgradeThread(kOrvanta, false, rig.workspace());
        // 1500 ms of waiting; the expected message says 1 s, so the wait is shown in whole
        // seconds, rounded down.
        worker->setReturnWaitMs(1500);
        recorder.run(worker);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(20000));
        QCOMPARE(recorder.reports.size(), 1);
        QVERIFY(!recorder.reports.first().success);
        QVERIFY2(recorder.reports.first().message.contains("did not come back within 1 s"), qPrintable(recorder.reports.first().message));
        QVERIFY(recorder.reports.first().message.contains("rescue"));
    }

    void failures_data()
    {
        // An empty state plugs nothing, so the run finds no device at all.
        QTest::addColumn<QString>("state"); // drive plugged at the start; empty for none
        QTest::addColumn<QJsonObject>("faults");
        QTest::addColumn<bool>("updater");
        QTest::addColumn<bool>("cameraOpened");
        QTest::addColumn<QString>("message");
        const QJsonObject none;
        QTest::newRow("no drive, no camera") << "" << none << true << false << "No camera device detected.";
        QTest::newRow("camera open but no extension unit") << "" << none << true << true << "Upgrade failed.";
        QTest::newRow("ROM without usb_updater.bin")
            << "rom" << none << false << false
            << "Upgrade refused, nothing was sent to the camera: the camera is in its boot ROM and the package has no usb_updater.bin.";
        QTest::newRow("u-Boot never acknowledges") << "uboot" << QJsonObject{{"neverAcknowledge", true}} << true << false
                                                   << "Upgrade failed.";
        QTest::newRow("drive leaves mid-transfer") << "uboot" << QJsonObject{{"dropAtChunk", 2}} << true << false
                                                   << "Upgrade failed.";
        QTest::newRow("Updater drive leaves during the boot loader")
            << "updater" << QJsonObject{{"dropAtChunk", 1}} << true << false << "Upgrade failed.";
    }

    void failures()
    {
        QFETCH(QString, state);
        QFETCH(QJsonObject, faults);
        QFETCH(bool, updater);
        QFETCH(bool, cameraOpened);
        QFETCH(QString, message);
        UpgradeRig rig;
        writePackage(rig, updater);
        // Every plugged drive gets a protocolFaults key, an empty object for rows without faults.
        if (!state.isEmpty())
            rig.plugDrive(state, {{"protocolFaults", faults}});
        rig.takeTrace();
        Recorder recorder;
        recorder.run(new UpgradeThread(kOrvanta, cameraOpened, rig.workspace()));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(20000));
        // Every failure reports once, with progress 0 and the exact message of its row.
        QCOMPARE(recorder.reports, (QVector<Report>{{false, 0, message}}));
        // With no device, or with a ROM drive and no usb_updater.bin, not even one vendor command
        // may go out.
        if (state.isEmpty() || !updater)
            QCOMPARE(rig.takeVendorCommands(), QStringList());
    }

    // The camera leaves for its update drive but no drive is ever accepted.
    void cameraNeverComesBack_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("41 searches") << false;
        QTest::newRow("stopped while waiting") << true;
    }

    void cameraNeverComesBack()
    {
        QFETCH(bool, stopped);
        UpgradeRig rig;
        writePackage(rig);
        WorkingCamera camera(rig);
        Recorder recorder;
        recorder.driveSearchIntervalMs = 50;
        // kNoProfile accepts no update drive, so every search at 50 ms fails and the run either
        // exhausts its searches or is stopped.
        auto *worker = recorder.runOn(rig.workspace(), &camera.unit, camera.target, kNoProfile);
        if (stopped) {
            // Stopped once the camera has been told to switch.
            QStringList trace;
            // takeTrace consumes what it returns, so the comma expression adds each poll's lines
            // to trace before counting " sel=4 " lines. Counting one poll's lines alone could miss
            // the line.
            QTRY_VERIFY_WITH_TIMEOUT((trace << rig.takeTrace(), trace.filter(" sel=4 ").size() == 1), deadlineMs(10000));
            worker->stop();
        }
        // A stopped run has to end within 2 s; the unstopped one gets 30 s to run through its
        // searches.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(stopped ? 2000 : 30000));
        const Report expected = stopped ? Report{false, 0, "Upgrade stopped; the camera is left in its update state."}
                                        : Report{false, 0, "Failed to find camera device."};
        QCOMPARE(recorder.reports, QVector<Report>{expected});
    }

    void pollerReportsKnownStates_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("reported");
        // The poller's reported codes: 0 for ROM, 1 for Updater and 2 for u-Boot.
        QTest::newRow("ROM") << "rom" << 0;
        QTest::newRow("Updater") << "updater" << 1;
        QTest::newRow("u-Boot") << "uboot" << 2;
    }

    void pollerReportsKnownStates()
    {
        QFETCH(QString, state);
        QFETCH(int, reported);
        UpgradeRig rig;
        rig.plugDrive(state);
        Recorder recorder;
        auto *poller = new AbnormalDetectThread(kOrvanta);
        recorder.run(poller);
        // Waits until exactly one report has arrived, leaving the poller in its pause.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.abnormal, QVector<int>{reported}, deadlineMs(3000));
        // Stopped in its pause after a report, it still ends at once, once.
        poller->stop();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(2000));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.thread.isNull(), deadlineMs(5000));
        // Still one entry: the stop brought no second report.
        QCOMPARE(recorder.abnormal, QVector<int>{reported});
    }

    // The poller only reads: no disk is ever opened for writing.
    void pollerOpensDisksReadOnly()
    {
        UpgradeRig rig;
        rig.plugDrive("uboot");
        Recorder recorder;
        auto *poller = new AbnormalDetectThread(kOrvanta);
        recorder.run(poller);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.abnormal, QVector<int>{2}, deadlineMs(3000));
        poller->stop();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(2000));
        // writableOpens is counted on the drive's device node; any open for writing would make it
        // non-zero.
        QCOMPARE(rig.kernel->writableOpens(rig.kernel->devNodes("cam").value(0)), 0);
    }

    // Stopped in the middle of the transfer: the camera stays in u-Boot, and a rescue then brings it back.
    void stoppedMidTransferStaysRescuable()
    {
        UpgradeRig rig;
        writePackage(rig);
        // A 40 × 32768-byte kernel and 20 ms per chunk keep the transfer going long enough to stop
        // it part way through.
        rig.writeFile("kernel", QByteArray(40 * 32768, 'k'));
        rig.plugDrive("uboot", {{"protocolFaults", QJsonObject{{"chunkDelayMs", 20}}}});
        Recorder first;
        auto *worker = new UpgradeThread(kOrvanta, false, rig.workspace());
        first.run(worker);
        // Waits until more than one chunk's worth of bytes (32768) has been acknowledged.
        QTRY_VERIFY_WITH_TIMEOUT(!first.progress.isEmpty() && first.progress.last().first > 32768, deadlineMs(20000));
        worker->stop();
        QTRY_COMPARE_WITH_TIMEOUT(first.finished, 1, deadlineMs(5000));
        QCOMPARE(first.reports, (QVector<Report>{{false, 0, "Upgrade stopped; the camera is left in its update state."}}));
        QCOMPARE(rig.drive()->state(), lumora::sim::SimUpdateDrive::State::UBoot);
        QVERIFY(!rig.drive()->commandLines().contains("reset"));
        // Fewer than 39 chunk commands were sent, out of the 40 the kernel needs.
        QVERIFY(rig.takeVendorCommands().filter("cdb=e801").size() < 39); // stopped between chunks

        Recorder second;
        auto *rescuer = new UpgradeThread(kOrvanta, false, rig.workspace());
        // Model 12 is the package the default ids accept without confirmation, as in
        // rescueChecksTheFamily.
        rescuer->setPackageModel(12, false);
        second.run(rescuer);
        QTRY_COMPARE_WITH_TIMEOUT(second.finished, 1, deadlineMs(30000));
        QCOMPARE(second.reports, QVector<Report>{kDone});
        QCOMPARE(cameraFirmware(rig), QString("2.0.0"));
    }

    void stoppedBeforeTheSwitch_data()
    {
        QTest::addColumn<bool>("whileAsked");
        QTest::newRow("safe point asked before the run") << false;
        QTest::newRow("stopped while its owner has not sent the switch") << true;
    }

    // Stopped before the camera was told anything: it is left as it was, even
    // when its owner answers the switch late.
    void stoppedBeforeTheSwitch()
    {
        QFETCH(bool, whileAsked);
        UpgradeRig rig;
        writePackage(rig);
        WorkingCamera camera(rig);
        rig.takeTrace();
        Recorder recorder;
        // true: the camera is open, so the run begins at the working camera named by setTarget.
        auto *worker = new UpgradeThread(kOrvanta, true, rig.workspace());
        worker->setTarget(camera.target);
        bool asked = false, sent = false;
        if (whileAsked) {
            // Only records that the switch was asked for; the answer is given by hand below.
            connect(worker, &UpgradeThread::switchDue, &recorder, [&] { asked = true; });
        } else {
            recorder.switchWith(worker, &camera.unit);
            // The stop is requested before the worker starts, while switchWith stands ready to
            // answer a switch request.
            worker->stopAtSafePoint();
        }
        recorder.run(worker);
        if (whileAsked) {
            QTRY_VERIFY_WITH_TIMEOUT(asked, deadlineMs(10000));
            // Both under the owner's hold on the worker: it cannot finish in between.
            bool reached = false;
            // withWorker runs the lambda only while it holds the worker, so the stop and the late
            // answer come together. sent becomes true only if the worker calls the answer's
            // function.
            recorder.owner.withWorker<UpgradeThread>([&](UpgradeThread *w) {
                reached = true;
                w->stop();
                w->answerSwitch([&] { return sent = camera.unit.EnterUpgradeMode(); });
            });
            // reached confirms the worker was still held, so the callback actually ran.
            QVERIFY(reached);
        }
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(10000));
        QCOMPARE(recorder.reports, (QVector<Report>{{false, 0, "Upgrade stopped before the camera was changed."}}));
        // The late answer never put the camera into upgrade mode.
        QVERIFY(!sent);
        QVERIFY(!upgradetest::touchesCamera(rig.takeTrace()));
    }

    void pollerIgnoresUnknownState()
    {
        UpgradeRig rig;
        // A different inquiry product makes the u-Boot drive a state the poller does not know.
        rig.plugDrive("uboot", {{"inquiryProduct", "DISK"}});
        Recorder recorder;
        auto *poller = new AbnormalDetectThread(kOrvanta);
        recorder.run(poller);
        // Two passes have asked the drive.
        int inquiries = 0;
        // Accumulates, because takeTrace consumes lines: each check adds the SCSI INQUIRY commands
        // seen since the last one.
        auto countInquiries = [&] { return inquiries += rig.takeTrace().join('\n').count("cdb=120000002400"); };
        QTRY_VERIFY_WITH_TIMEOUT(countInquiries() >= 2, deadlineMs(4000));
        poller->stop();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finished, 1, deadlineMs(2000));
        // Even after two passes over the drive, nothing was reported.
        QCOMPARE(recorder.abnormal, QVector<int>());
    }
};

// Runs the tests under a QCoreApplication with no GUI; the moc include below builds this file's
// Q_OBJECT class.
QTEST_GUILESS_MAIN(TestWorkers)
#include "test_workers.moc"
