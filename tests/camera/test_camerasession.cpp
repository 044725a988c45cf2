// The camera session without a window: the open sequence on the wire, which
// camera is current, the memory restore and the status poll.
#include "cameras.h"
#include "control/simrig.h"

#include "camera/cameralist.h"
#include "camera/camerasession.h"

#include <QSignalSpy>
#include <QtTest>

#include <linux/videodev2.h>

using lumora::camera::Camera;
using lumora::camera::CameraList;
using lumora::camera::CameraSession;
using lumora::camera::Feature;
using lumora::camera::OpenOptions;

namespace {

CameraDeviceInfo firstCamera()
{
    return CameraList::enumerate().value(0);
}

QStringList wire(int from = 0)
{
    return cameratest::wire(qEnvironmentVariable("LUMORA_TRACE"), from);
}

} // namespace

class TestCameraSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A camera running Auto Framing on a model whose page holds tracking Off:
    // opening reads effect and speed as the sequence prescribes (reads change
    // nothing), shows Off and sends no tracking command.
    void openOnHeldOffTrackingReadsEffectAndSpeed_data()
    {
        cameratest::addHeldOffTrackingRows();
    }
    void openOnHeldOffTrackingReadsEffectAndSpeed()
    {
        QFETCH(int, model);
        QFETCH(QString, firmware);
        QFETCH(int, shownMode);
        controltest::SimRig rig;
        auto sim = rig.plug(cameratest::catalogueCamera(model, {{"trackMode", 1}, {"trackEffect", 1}, {"trackSpeed", 2}}, {}, firmware));
        Camera camera;
        CameraSession session(camera);
        QSignalSpy changed(&camera, &Camera::featureChanged);
        QVERIFY(session.open(firstCamera()));
        const QStringList sent = wire();
        // Mode, then effect (0x91) and speed (0x92) asked for, in that order.
        const QStringList asked = sent.filter(QRegularExpression("^xu \\S+ set sel=1 out=(90|91|92)"));
        QCOMPARE(asked.size(), 3);
        QVERIFY(asked[0].contains("out=90"));
        QVERIFY(asked[1].contains("out=91"));
        QVERIFY(asked[2].contains("out=92"));
        QVERIFY2(sent.filter(QRegularExpression("^xu \\S+ set sel=1 out=(10|11|12)")).isEmpty(), qPrintable(sent.join('\n')));
        QCOMPARE(sim->extensionUnit().feature("trackMode"), 1);
        QCOMPARE(camera.state().trackMode, shownMode);
        QCOMPARE(camera.state().trackEffect, 1);
        QCOMPARE(camera.state().trackSpeed, 2);
        int shown = -1;
        for (const QList<QVariant> &args : changed)
            if (args.at(0).value<Feature>() == Feature::Tracking)
                shown = args.at(1).toInt();
        QCOMPARE(shown, shownMode);
    }

    // The current camera is the one last opened, also when its channel does
    // not open; the status poll runs for the models that need it.
    void currentCameraAndStatusPoll_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("polled");
        QTest::newRow("VPT410B") << 4 << true;
        QTest::newRow("ORBIT 160A") << 14 << false;
        QTest::newRow("ORBIT 400") << 12 << false;
    }
    void currentCameraAndStatusPoll()
    {
        QFETCH(int, model);
        QFETCH(bool, polled);
        controltest::SimRig rig;
        rig.plug(cameratest::catalogueCamera(model, {{"trackMode", 0}}));
        Camera camera;
        CameraSession session(camera);
        const CameraDeviceInfo info = firstCamera();
        QSignalSpy bound(&session, &CameraSession::captureBound);
        QSignalSpy opened(&session, &CameraSession::channelOpened);
        QVERIFY(session.open(info));
        QVERIFY(session.isOpen());
        QCOMPARE(session.current().pathId, info.pathId);
        QCOMPARE(camera.model(), model);
        QCOMPARE(bound.count(), 1);
        QCOMPARE(bound[0][0].toBool(), true);
        QCOMPARE(bound[0][1].toInt(), info.index);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(session.polling(), polled);

        // A poll round asks for the field of view (0x8c) and the mode, on a polled model only.
        const int from = wire().size();
        session.pollStatus();
        const QStringList asked = wire(from).filter(QRegularExpression("^xu \\S+ set sel=1 out="));
        QCOMPARE(asked.isEmpty(), !polled);
        if (polled)
            QVERIFY(asked[0].contains("out=8c"));

        session.close();
        QVERIFY(!session.isOpen());
        QCOMPARE(session.current().pathId, info.pathId);

        // Gone before it is opened: still the current one, not open, nothing read.
        rig.kernel->unplug("cam");
        QVERIFY(!session.open(info));
        QVERIFY(!session.isOpen());
        QCOMPARE(session.current().pathId, info.pathId);
        QCOMPARE(opened.count(), 1);
    }

    // The remembered values go back before the state is read, so the state
    // shows them; a read-only opening writes nothing.
    void restoreBeforeTheStateRead_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::newRow("restore") << true;
        QTest::newRow("read only") << false;
    }
    void restoreBeforeTheStateRead()
    {
        QFETCH(bool, restore);
        controltest::SimRig rig;
        rig.plug(cameratest::catalogueCamera(12, {{"trackMode", 0}}));
        Camera camera;
        CameraSession session(camera);
        QVERIFY(session.open(firstCamera()));
        camera.set(Feature::Brightness, 170);
        session.close(); // writes the memory
        rig.kernel->unplug("cam");
        rig.plug(cameratest::catalogueCamera(12, {{"trackMode", 0}}));
        rig.takeCtl();

        OpenOptions options;
        options.restoreMemory = restore;
        QVERIFY(session.open(firstCamera(), options));
        const QStringList written = rig.takeCtl().filter(QRegularExpression("^set "));
        QCOMPARE(written, restore ? QStringList{"set brightness value=170 rc=0"} : QStringList());
        QCOMPARE(camera.state().controls.brightness, restore ? 170 : 128);
    }
};

QTEST_MAIN(TestCameraSession)
#include "test_camerasession.moc"
