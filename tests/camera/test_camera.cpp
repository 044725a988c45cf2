// The camera model without a window: the model rules, the state read and the
// signals that let more than one view follow a camera.
#include "cameras.h"
#include "control/simrig.h"

#include "camera/camera.h"
#include "device/v4l2controlnode.h"

#include <QSignalSpy>
#include <QtTest>

using lumora::camera::Availability;
using lumora::camera::Camera;
using lumora::camera::Feature;

namespace {

// Member order matters: the rig is built first, so the simulated kernel exists before the camera
// is plugged, and members are destroyed in reverse order, so the camera goes before the rig it
// talks through. sim keeps the plugged camera reachable for checks of its extension-unit state.
struct Open {
    controltest::SimRig rig;
    std::shared_ptr<lumora::sim::SimCamera> sim;
    Camera camera;

    // Plugs the camera, enumerates devices and takes the first one; value(0) yields a
    // default-constructed info when nothing was enumerated. No capture is bound, and the state is
    // not read here, so each test decides when readState runs.
    explicit Open(const QJsonObject &config)
    {
        sim = rig.plug(config);
        QVector<CameraDeviceInfo> devices;
        V4l2ControlNode().ListCameraDevices(devices);
        camera.setIdentity(devices.value(0).pathId, devices.value(0).friendlyName);
        camera.bindCapture(nullptr);
        camera.openChannel();
    }
    // The trace file is named by LUMORA_TRACE. Taking wire().size() before an action and passing
    // it as from afterwards yields only that action's xu and ctl lines.
    QStringList wire(int from = 0) const { return cameratest::wire(qEnvironmentVariable("LUMORA_TRACE"), from); }
};

} // namespace

class TestCamera : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A model 13 camera preset to Auto Framing, no effect and anti-flicker 2. One readState must
    // emit stateRead once and featureChanged once per feature.
    void stateReadReportsEachValueOnce()
    {
        Open open(cameratest::catalogueCamera(13, {{"trackMode", 1}, {"trackEffect", 0}, {"antiFlicker", 2}}));
        QSignalSpy changed(&open.camera, &Camera::featureChanged);
        QSignalSpy read(&open.camera, &Camera::stateRead);
        open.camera.readState();
        QCOMPARE(read.count(), 1);
        // This is the first argument of the first stateRead emission.
        const auto state = read.at(0).at(0).value<lumora::camera::CameraState>();
        QCOMPARE(state.firmware, QString("1.0.30"));
        QCOMPARE(state.antiFlicker, 2);
        QCOMPARE(state.trackMode, 1);
        QCOMPARE(state.trackEffect, 0);
        QCOMPARE(state.controls.zoomRange.minimum, 100);
        QStringList features;
        for (const QList<QVariant> &args : changed)
            features << lumora::camera::featureInfo(args.at(0).value<Feature>()).name;
        // An exact list, so a feature reported twice, left out or in another order fails the test.
        QCOMPARE(features, QStringList({"hdr", "anti-flicker", "mic", "hd", "tracking", "tracking-effect", "tracking-speed"}));
        // Reading is all it did.
        QVERIFY(open.wire().filter(QRegularExpression("^ctl ")).filter(" set ").isEmpty());
    }

    // Enums are stored as ints so that QFETCH can use plain int columns; the row lambda does the
    // casts.
    void availabilityFollowsModelAndMode_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<int>("trackMode");
        QTest::addColumn<int>("feature");
        QTest::addColumn<int>("expected");
        const auto row = [](const char *name, int model, const char *firmware, int mode, Feature f, Availability a) {
            QTest::newRow(name) << model << QString(firmware) << mode << int(f) << int(a);
        };
        row("fov on the ORBIT 400", 12, "1.0.30", 0, Feature::FieldOfView, Availability::NotOnModel);
        row("fov on the ORBIT 160A, tracking off", 14, "1.0.30", 0, Feature::FieldOfView, Availability::Available);
        row("fov on the ORBIT 160A, auto framing", 14, "1.0.30", 1, Feature::FieldOfView, Availability::NotInMode);
        row("effect in presenter tracking", 13, "1.0.30", 3, Feature::TrackingEffect, Availability::NotInMode);
        row("speed in presenter tracking", 13, "1.0.30", 3, Feature::TrackingSpeed, Availability::NotInMode);
        row("effect in auto framing", 13, "1.0.30", 1, Feature::TrackingEffect, Availability::Available);
        // On model 12, tracking is Held even though the camera reports mode 1.
        row("tracking on the ORBIT 400", 12, "1.0.30", 1, Feature::Tracking, Availability::Held);
        // The same model and mode with firmware 1.0.22 makes the effect NotInMode, so availability
        // depends on firmware as well as on model and mode.
        row("effect on the ORBIT 400 1.0.22", 12, "1.0.22", 1, Feature::TrackingEffect, Availability::NotInMode);
        row("pan on the ORBIT 60F", 9, "1.0.30", 0, Feature::Pan, Availability::NotOnModel);
        row("hue on the ORBIT 60F", 9, "1.0.30", 0, Feature::Hue, Availability::Available);
        row("focus on the ORBIT 410", 13, "1.0.30", 0, Feature::Focus, Availability::NotOnModel);
        row("focus on the ORBIT 160A", 14, "1.0.30", 0, Feature::Focus, Availability::Available);
        row("hd on a basic model", 1, "1.0.30", 0, Feature::Hd, Availability::NotOnModel);
    }
    // Availability is asked only after readState, because the mode it depends on comes from the
    // camera.
    void availabilityFollowsModelAndMode()
    {
        QFETCH(int, model);
        QFETCH(QString, firmware);
        QFETCH(int, trackMode);
        QFETCH(int, feature);
        QFETCH(int, expected);
        QJsonObject config = cameratest::catalogueCamera(model, {{"trackMode", trackMode}}, {}, firmware);
        Open open(config);
        open.camera.readState();
        QCOMPARE(int(open.camera.availability(Feature(feature))), expected);
    }

    // With firmware 1.0.22 the model reads tracking as 0, while the simulated unit keeps trackMode
    // 1.
    void model12HoldsTrackingOffWithFirmware1022()
    {
        Open open(cameratest::catalogueCamera(12, {{"trackMode", 1}}, {}, "1.0.22"));
        open.camera.readState();
        int mode = -1;
        QVERIFY(open.camera.read(Feature::Tracking, &mode));
        QCOMPARE(mode, 0);
        // The camera still runs auto framing; the model only shows it Off.
        QCOMPARE(open.sim->extensionUnit().feature("trackMode"), 1);
    }

    // Where the page holds tracking Off, a camera answering Auto Framing still
    // has its effect and speed read at opening; the page shows Off, nothing is sent.
    void heldOffTrackingStillReadsEffectAndSpeed_data()
    {
        cameratest::addHeldOffTrackingRows();
    }

    // The start index is taken after Open, so only the readState traffic is checked. It must query
    // out=91 and out=92, must never set out=10, 11 or 12, and must leave the camera's trackMode at
    // 1.
    void heldOffTrackingStillReadsEffectAndSpeed()
    {
        QFETCH(int, model);
        QFETCH(QString, firmware);
        QFETCH(int, shownMode);
        Open open(cameratest::catalogueCamera(model, {{"trackMode", 1}, {"trackEffect", 1}, {"trackSpeed", 2}}, {}, firmware));
        const int from = open.wire().size();
        QSignalSpy read(&open.camera, &Camera::stateRead);
        open.camera.readState();
        QCOMPARE(read.count(), 1);
        const auto state = read.at(0).at(0).value<lumora::camera::CameraState>();
        QCOMPARE(state.trackMode, shownMode);
        QCOMPARE(state.trackEffect, 1);
        QCOMPARE(state.trackSpeed, 2);
        const QStringList wire = open.wire(from);
        QVERIFY2(!wire.filter(QRegularExpression("^xu \\S+ set sel=1 out=91")).isEmpty(), qPrintable(wire.join('\n')));
        QVERIFY2(!wire.filter(QRegularExpression("^xu \\S+ set sel=1 out=92")).isEmpty(), qPrintable(wire.join('\n')));
        QVERIFY(wire.filter(QRegularExpression("^xu \\S+ set sel=1 out=(10|11|12)")).isEmpty());
        QCOMPARE(open.sim->extensionUnit().feature("trackMode"), 1);
    }

    // In mode 3, setting the effect is neither attempted nor sent. Since the snapshot, the only
    // sel=1 set is the out=90 mode query, and the camera keeps trackEffect 1.
    void effectOutsideAutoFramingIsNotSent()
    {
        Open open(cameratest::catalogueCamera(13, {{"trackMode", 3}, {"trackEffect", 1}}));
        open.camera.readState();
        const int from = open.wire().size();
        const auto result = open.camera.set(Feature::TrackingEffect, 0);
        QVERIFY(!result.attempted);
        QVERIFY(!result.sent);
        const QStringList sets = open.wire(from).filter(" set sel=1 ");
        QCOMPARE(sets.size(), 1); // the mode query only
        QVERIFY(sets.at(0).contains("out=90"));
        QCOMPARE(open.sim->extensionUnit().feature("trackEffect"), 1);
    }

    // Firmware 1.0.22 expects the preliminary writes and 1.0.30 expects none.
    void factoryResetSendsThePreliminaryWritesOfItsModel_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<bool>("preliminary");
        QTest::newRow("1.0.22") << "1.0.22" << true;
        QTest::newRow("1.0.30") << "1.0.30" << false;
    }
    // Pan starts at 36000, so a preliminary write of pan to 0 shows up in the ctl lines. The
    // pattern out=02..01 relies on wire() masking the sequence byte to "..". An out=7f set is
    // expected for both firmwares.
    void factoryResetSendsThePreliminaryWritesOfItsModel()
    {
        QFETCH(QString, firmware);
        QFETCH(bool, preliminary);
        Open open(cameratest::catalogueCamera(12, {{"antiFlicker", 2}}, {{"pan", QJsonObject{{"value", 36000}}}}, firmware));
        open.camera.readState();
        const int from = open.wire().size();
        QVERIFY(open.camera.restoreDefaults());
        const QStringList wire = open.wire(from);
        QCOMPARE(wire.filter(QRegularExpression("^ctl ")).filter(" set ").join(';').contains("set pan value=0 rc=0"), preliminary);
        QCOMPARE(!wire.filter(QRegularExpression("set sel=1 out=02..01")).isEmpty(), preliminary);
        QVERIFY(!wire.filter(QRegularExpression("set sel=1 out=7f")).isEmpty());
    }

    // Changing HD must report both sent and restarting, and must emit the restarting signal
    // exactly once.
    void hdChangeAnnouncesTheRestart()
    {
        Open open(cameratest::catalogueCamera(13, {{"hd", 1}}));
        open.camera.readState();
        QSignalSpy restarting(&open.camera, &Camera::restarting);
        const auto result = open.camera.set(Feature::Hd, 0);
        QVERIFY(result.sent);
        QVERIFY(result.restarting);
        QCOMPARE(restarting.count(), 1);
    }

    // expected is autoState's value: -1 where the feature has no automatic mode on that model,
    // otherwise the state the camera reports. Focus gives 1 on model 14 and -1 on model 13.
    void automaticModeExactlyWhereTheCameraHasOne_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("feature");
        QTest::addColumn<int>("expected");
        QTest::newRow("hue") << 13 << int(Feature::Hue) << 0;
        QTest::newRow("sharpness") << 13 << int(Feature::Sharpness) << -1;
        QTest::newRow("brightness") << 13 << int(Feature::Brightness) << -1;
        QTest::newRow("focus on the ORBIT 160A") << 14 << int(Feature::Focus) << 1;
        QTest::newRow("focus on the ORBIT 410") << 13 << int(Feature::Focus) << -1;
        QTest::newRow("zoom") << 13 << int(Feature::Zoom) << -1;
    }
    void automaticModeExactlyWhereTheCameraHasOne()
    {
        QFETCH(int, model);
        QFETCH(int, feature);
        QFETCH(int, expected);
        Open open(cameratest::catalogueCamera(model, {}));
        open.camera.readState();
        QCOMPARE(open.camera.autoState(Feature(feature)), expected);
    }

    // Feature names and choice words match regardless of case, and a word that is not a choice
    // gives a null result.
    void namesAndChoicesIgnoreCase()
    {
        const auto *info = lumora::camera::featureNamed("Anti-Flicker");
        QVERIFY(info);
        QCOMPARE(info->id, Feature::AntiFlicker);
        const auto *tracking = lumora::camera::featureNamed("TRACKING");
        QVERIFY(tracking);
        QVERIFY(lumora::camera::choiceWord(*tracking, "Auto-Framing"));
        QCOMPARE(lumora::camera::choiceWord(*tracking, "Auto-Framing")->value, 1);
        QVERIFY(!lumora::camera::choiceWord(*tracking, "everyone"));
    }
};

// QTEST_MAIN supplies main, and the .moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(TestCamera)
#include "test_camera.moc"
