// The control page's vendor features on the real window against the
// simulated camera: what is read on opening, what each control sends, and
// what the user is told.
// LABELS: worker
#include "pagerig.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QtTest>

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include <cerrno>
#include <functional>

using controltest::PageRig;
using controltest::familyCamera;
using Action = std::function<void(MainWindow &)>;
// Registering the type lets a std::function be carried as a QTest data column.
Q_DECLARE_METATYPE(Action)

namespace {

// kOrbit160A and kVpt410b share a product id. The status-poll test tells them apart only by vendor
// id and profile.
const int kOrbit160A = 0x0307; // model 14: field of view and focus
const int kOrbit400 = 0x0305;  // model 12: tracking held Off
const int kOrbit410 = 0x0306;  // model 13
const int kVpt410b = 0x0307;   // model 4 of the other profile: its status is polled

// Returns nullptr if no combo box of that name exists.
QComboBox *combo(PageRig &rig, const char *name) { return rig.window->findChild<QComboBox *>(name); }
QWidget *widget(PageRig &rig, const char *name) { return rig.window->findChild<QWidget *>(name); }

// A set command straight to the camera's unit, as another application would send it.
int ask(PageRig &rig, quint8 code, quint8 value)
{
    // The request code goes in the first byte and the value in the third; the other bytes are
    // fixed.
    quint8 packet[8] = {code, 0xEE, value, 0, 0, 0, 0, 0};
    // The query goes to selector 1 of the simulated unit as UVC_SET_CUR with all 8 bytes,
    // bypassing the window entirely. The unit's return value is handed back, and 0 means the set
    // was accepted.
    uvc_xu_control_query query{quint8(rig.camera->extensionUnit().unitId()), 1, UVC_SET_CUR, 8, packet};
    lumora::sim::SimExtensionUnit::Outcome outcome;
    return rig.camera->extensionUnit().query(&query, &outcome);
}

} // namespace

class TestFeaturePage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With the legacy extension unit, opening reads version, features and tracking in a fixed
    // order. The version label is "V" plus the firmware string.
    void openingReadsTheStateInOrder()
    {
        QJsonObject config = familyCamera("ORBIT 160A", kOrbit160A,
                                          {{"hdr", 1}, {"antiFlicker", 2}, {"viewAngle", 1}, {"trackMode", 1},
                                           {"trackEffect", 1}, {"trackSpeed", 2}});
        config["extensionUnit"] = QJsonObject{{"legacyVersion", true}};
        PageRig rig(config);
        rig.readState();
        QStringList queries;
        for (const QString &code : rig.requestCodes())
            if (code.toInt(nullptr, 16) & 0x80 || code == "0b")
                queries << code;
        QCOMPARE(queries, QStringList({"80", "0b", "81", "82", "84", "8c", "8d", "90", "91", "92"}));
        QCOMPARE(rig.window->findChild<QLabel *>("labelDevVer")->text(), QString("V1.0.30"));
        // Feature value 2 selects anti-flicker index 1, and track speed 2 selects index 2.
        QCOMPARE(combo(rig, "comboBoxAntiFlicker")->currentIndex(), 1);
        QCOMPARE(combo(rig, "comboBoxTrackSpeend")->currentIndex(), 2);
        QVERIFY(!widget(rig, "label_17")->isHidden());
        QVERIFY(widget(rig, "widgetTrackOff")->isHidden());
    }

    // Codes 0 and 2 click their view-angle buttons. Code 3 matches no button, and anti-flicker 3
    // leaves the combo at -1.
    void valuesOutsideTheTablesSelectNothing_data()
    {
        QTest::addColumn<int>("viewAngle");
        QTest::addColumn<int>("clicked");
        QTest::newRow("93 degrees") << 0 << 0;
        QTest::newRow("65 degrees") << 2 << 2;
        QTest::newRow("code 3") << 3 << -1;
    }

    void valuesOutsideTheTablesSelectNothing()
    {
        QFETCH(int, viewAngle);
        QFETCH(int, clicked);
        PageRig rig(familyCamera("ORBIT 160A", kOrbit160A, {{"antiFlicker", 3}, {"viewAngle", viewAngle}}));
        const char *names[] = {"btn90", "btn78", "btn65"};
        // QSignalSpy cannot be copied, hence the pointers. The spies exist before readState so
        // clicks made while reading are counted.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const char *name : names)
            spies.push_back(std::make_unique<QSignalSpy>(rig.window->findChild<QAbstractButton *>(name),
                                                         &QAbstractButton::clicked));
        rig.readState();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(spies[i]->count(), i == clicked ? 1 : 0);
        QCOMPARE(combo(rig, "comboBoxAntiFlicker")->currentIndex(), -1);
    }

    // Choosing Off writes trackMode 0 and brings zoom home from 200 to 100 without the not-taken
    // warning. The off row is shown and label_16 is hidden.
    void trackingOffSendsZoomHomeWithoutWarning()
    {
        QJsonObject config = familyCamera("ORBIT 410", kOrbit410, {{"trackMode", 1}});
        config["controls"] = QJsonObject{{"zoom", QJsonObject{{"value", 200}}}};
        PageRig rig(config);
        rig.readState();
        combo(rig, "comboBoxTrackMode")->setCurrentIndex(0);
        QCOMPARE(rig.camera->extensionUnit().feature("trackMode"), 0);
        QCOMPARE(rig.camera->controls().value("zoom"), 100);
        QVERIFY(!rig.window->notTakenNoticeDue());
        QVERIFY(!widget(rig, "widgetTrackOff")->isHidden());
        QVERIFY(widget(rig, "label_16")->isHidden());
        QVERIFY(rig.boxes.texts.isEmpty());
    }

    // In mode 3, choosing effect 1 sends only request 0x90 and hides the speed row; effect 0 shows
    // it again.
    void effectChoiceTogglesSpeedRowOutsideAutoFraming()
    {
        PageRig rig(familyCamera("ORBIT 410", kOrbit410, {{"trackMode", 3}, {"trackEffect", 1}}));
        rig.readState();
        // requestCodes also drains the trace, so this clears the state read first.
        rig.takeXu();
        combo(rig, "comboBoxTrackEffect")->setCurrentIndex(1);
        QVERIFY(widget(rig, "comboBoxTrackSpeend")->isHidden());
        QCOMPARE(rig.requestCodes(), QStringList({"90"}));
        QCOMPARE(rig.camera->extensionUnit().feature("trackEffect"), 1);
        combo(rig, "comboBoxTrackEffect")->setCurrentIndex(0);
        QVERIFY(!widget(rig, "comboBoxTrackSpeend")->isHidden());
    }

    // Firmware 1.0.22 on model 12 is shown with tracking Off even though the camera reports 1.
    // Restore Defaults raises a confirmation and a restart notice, then resets pan, tilt and zoom
    // and sends 02 and 04 first and 7f last.
    void model12WithFirmware1022()
    {
        QJsonObject config = familyCamera("ORBIT 400", kOrbit400, {{"trackMode", 1}, {"antiFlicker", 2}}, "1.0.22");
        config["controls"] = QJsonObject{{"pan", QJsonObject{{"value", 36000}}}, {"zoom", QJsonObject{{"value", 300}}}};
        PageRig rig(config);
        rig.readState();
        QCOMPARE(combo(rig, "comboBoxTrackMode")->currentIndex(), 0);
        QCOMPARE(rig.window->m_camera.state().trackMode, 0);

        rig.takeCtl();
        rig.takeXu();
        rig.window->findChild<QAbstractButton *>("btnRestoreDefaults")->click();
        QCOMPARE(rig.boxes.texts.size(), 2);
        QVERIFY(rig.boxes.texts[0].contains("Restore Factory Defaults"));
        QCOMPARE(rig.boxes.texts[1], QString("To complete this process, your device may take a few seconds to restart."));
        // Timers of the page may run while the confirmation is open; the reset's own writes come in one run.
        const QString sets = rig.takeCtl().filter(QRegularExpression("^set ")).join(';');
        QVERIFY2(sets.contains("set pan value=0 rc=0;set tilt value=0 rc=0;set zoom value=100 rc=0"), qPrintable(sets));
        const QStringList codes = rig.requestCodes();
        QCOMPARE(codes.mid(0, 2), QStringList({"02", "04"}));
        QCOMPARE(codes.last(), QString("7f"));
        QVERIFY(codes.contains("90"));
    }

    // The confirmation is cancelled, so only one box appears and no request reaches the unit.
    void cancelledResetSendsNothing()
    {
        PageRig rig(familyCamera("ORBIT 410", kOrbit410, {}));
        rig.readState();
        rig.takeXu();
        rig.boxes.cancelNext();
        rig.window->findChild<QAbstractButton *>("btnRestoreDefaults")->click();
        QCOMPARE(rig.boxes.texts.size(), 1);
        QVERIFY(rig.requestCodes().isEmpty());
    }

    // Each row pairs a page action with the text its box must show when the camera's first
    // operation fails.
    void failedSettingsTellTheUser_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("message");
        const QString setting = "The setting has timed out, please try again.";
        const QString operation = "The operation has timed out, please try again.";
        QTest::newRow("HDR") << Action([](MainWindow &w) { w.toggleHdr(); }) << setting;
        QTest::newRow("microphone") << Action([](MainWindow &w) { w.toggleMic(); }) << setting;
        QTest::newRow("HD") << Action([](MainWindow &w) { w.toggleHd(); }) << operation;
        QTest::newRow("anti-flicker") << Action([](MainWindow &w) { w.antiFlickerChosen(1); })
                                      << setting;
        QTest::newRow("tracking mode") << Action([](MainWindow &w) { w.trackingModeChosen(2); })
                                       << operation;
    }

    void failedSettingsTellTheUser()
    {
        QFETCH(Action, action);
        QFETCH(QString, message);
        PageRig rig(familyCamera("ORBIT 410", kOrbit410, {}));
        rig.readState();
        // EIO on the first operation makes the action fail. GetTrackMode afterwards must succeed,
        // proving the channel was reopened.
        rig.camera->faults().failNth(1, EIO);
        action(*rig.window);
        QCOMPARE(rig.boxes.texts, QStringList({message}));
        // The recovery re-opened the channel: the next command goes through.
        int mode = -1;
        QVERIFY(rig.window->m_camera.unit().GetTrackMode(mode));
    }

    // A set the camera acknowledges and does not apply: the page shows the
    // value read back, not the choice.
    void setTheCameraDidNotTakeShowsItsValue()
    {
        PageRig rig(familyCamera("ORBIT 410", kOrbit410, {{"antiFlicker", 1}}));
        rig.readState();
        QCOMPARE(combo(rig, "comboBoxAntiFlicker")->currentIndex(), 0);
        // The first set is acknowledged but not applied. The feature stays 1 and the combo returns
        // to index 0, while the second choice is applied.
        rig.camera->faults().ignoreNth(1);
        combo(rig, "comboBoxAntiFlicker")->setCurrentIndex(1);
        QCOMPARE(rig.camera->extensionUnit().feature("antiFlicker"), 1);
        QCOMPARE(combo(rig, "comboBoxAntiFlicker")->currentIndex(), 0);
        QCOMPARE(rig.window->m_camera.state().antiFlicker, 1);
        // Taken the next time.
        combo(rig, "comboBoxAntiFlicker")->setCurrentIndex(1);
        QCOMPARE(rig.camera->extensionUnit().feature("antiFlicker"), 2);
        QCOMPARE(combo(rig, "comboBoxAntiFlicker")->currentIndex(), 1);
    }

    // Only a model whose traits ask for it is polled.
    void statusPollFollowsTheCamera_data()
    {
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<int>("profile");
        QTest::addColumn<bool>("polled");
        QTest::newRow("ORBIT 160A") << familyCamera("ORBIT 160A", kOrbit160A, {{"trackMode", 1}}) << kManufacturerOrvanta
                                    << false;
        QJsonObject vpt = familyCamera("VPT410B-100 NV-Optica-1080-AI", kVpt410b, {{"trackMode", 1}});
        vpt["vendorId"] = 0x1d6b;
        QTest::newRow("VPT410B") << vpt << kManufacturerQX << true;
    }

    void statusPollFollowsTheCamera()
    {
        QFETCH(QJsonObject, config);
        QFETCH(int, profile);
        QFETCH(bool, polled);
        PageRig rig(config, profile);
        QCOMPARE(rig.window->m_camera.model(), polled ? 4 : 14);
        rig.readState();
        // The mode is changed behind the window's back. takeXu then clears the trace so only the
        // poll's requests remain.
        QCOMPARE(ask(rig, 0x10, 3), 0); // the camera changes mode on its own
        rig.takeXu();
        // The slot is called directly instead of waiting for its timer.
        rig.window->slotUpdate410BStatus();
        const QStringList codes = rig.requestCodes();
        if (!polled) {
            QVERIFY(codes.isEmpty());
            return;
        }
        // View angle first, then the mode (the reselected items answer with their own commands).
        QCOMPARE(codes.value(0), QString("8c"));
        QVERIFY(codes.contains("90"));
        // Mode 3, as set by ask, shows as index 2, and label_16 is hidden.
        QCOMPARE(combo(rig, "comboBoxTrackMode")->currentIndex(), 2);
        QVERIFY(widget(rig, "label_16")->isHidden());
    }

    // Auto focus starts checked. One click writes focusAuto 0 and shows the manual row. A second
    // click sends exactly one unit request and hides the row.
    void focusSwitchesBetweenManualAndAutomatic()
    {
        PageRig rig(familyCamera("ORBIT 160A", kOrbit160A, {}));
        rig.readState();
        auto *button = rig.window->findChild<QAbstractButton *>("btnAutoFocus");
        QVERIFY(button->isChecked());
        button->click();
        QCOMPARE(rig.camera->controls().value("focusAuto"), 0);
        QVERIFY(!widget(rig, "widgetMFocus")->isHidden());
        rig.takeXu();
        button->click();
        QCOMPARE(rig.takeXu(), QStringList({"set sel=1 out=40ffff0000000000 rc=0"}));
        QVERIFY(widget(rig, "widgetMFocus")->isHidden());
    }

    // With HD on, the click writes hd 0 and raises one box, whose text starts with the "Turn on"
    // advice.
    void hdSwitchRestartsTheCamera()
    {
        PageRig rig(familyCamera("ORBIT 410", kOrbit410, {{"hd", 1}}));
        rig.readState();
        rig.window->findChild<QAbstractButton *>("btnHD")->click();
        QCOMPARE(rig.camera->extensionUnit().feature("hd"), 0);
        QCOMPARE(rig.boxes.texts.size(), 1);
        QVERIFY(rig.boxes.texts[0].startsWith("Turn on for better image quality"));
    }
};

QTEST_MAIN(TestFeaturePage)
#include "test_feature_page.moc"
