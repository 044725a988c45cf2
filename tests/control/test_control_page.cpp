// The control page's pad, zoom and image controls on the real window against
// the simulated camera, and the warning when a change did not take.
// LABELS: worker
#include "pagerig.h"
#include "support/testsupport.h"

#include <QCheckBox>
#include <QSlider>
#include <QtTest>

#include <cerrno>

using controltest::PageRig;
using controltest::familyCamera;

namespace {

// Builds an ORBIT 410 with tracking at 0 and brightness 10. `pan` is given in degrees and stored
// in the camera's units of 3600 per degree, so camera(30, 200) starts the pan at 108000.
QJsonObject camera(int pan, int zoom)
{
    QJsonObject config = familyCamera("ORBIT 410", 0x0306, {{"trackMode", 0}});
    config["controls"] = QJsonObject{{"pan", QJsonObject{{"value", pan * 3600}}}, {"zoom", QJsonObject{{"value", zoom}}},
                                     {"brightness", QJsonObject{{"value", 10}}}};
    return config;
}

// Both helpers find a widget of the real window by object name; findChild gives nullptr when no
// widget has the name, so a renamed widget crashes the test rather than failing it.
QSlider *slider(PageRig &rig, const char *name) { return rig.window->findChild<QSlider *>(name); }
QWidget *widget(PageRig &rig, const char *name) { return rig.window->findChild<QWidget *>(name); }

} // namespace

class TestControlPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The camera starts at 30 degrees of pan. Pressing right resends 108000 rather than a larger
    // value, the right arrow takes its disabled icon, the left one keeps its normal look, and no
    // box is raised.
    void padAtTheLimitSendsTheLimitAgain()
    {
        PageRig rig(camera(30, 200));
        rig.readState();
        // Drains the trace of the state read, so that only panRight's writes are compared.
        rig.takeCtl();
        rig.window->panRight();
        QCOMPARE(rig.takeCtl().filter("set pan"), QStringList({"set pan value=108000 rc=0"}));
        QVERIFY(widget(rig, "btnCameraRight")->styleSheet().contains("icon-arrow-right-disable.png"));
        QVERIFY(!widget(rig, "btnCameraLeft")->styleSheet().contains("disable"));
        QVERIFY(rig.boxes.texts.isEmpty());
    }

    // The pad is enabled at zoom 200, disabled with the disabled icon at 100, and enabled again at
    // 110, one step above it.
    void padWorksOnlyWhileZoomedIn()
    {
        PageRig rig(camera(0, 200));
        rig.readState();
        QVERIFY(widget(rig, "btnCameraUp")->isEnabled());
        // setValue runs the slider's slot synchronously, so the camera already holds the new zoom
        // on the next line.
        slider(rig, "sliderZoom")->setValue(100);
        QCOMPARE(rig.camera->controls().value("zoom"), 100);
        QVERIFY(!widget(rig, "btnCameraUp")->isEnabled());
        QVERIFY(widget(rig, "btnCameraUp")->styleSheet().contains("icon-arrow-up-disable.png"));
        slider(rig, "sliderZoom")->setValue(110);
        QVERIFY(widget(rig, "btnCameraUp")->isEnabled());
    }

    // Each change is a set and then a read-back, so operations 1 and 3 are the two sets. Both fail
    // with EIO, yet the notice is raised once and one box text is kept.
    void twoRefusedChangesRaiseOneWarning()
    {
        PageRig rig(camera(0, 100));
        rig.readState();
        // Each change is a set and a read-back; both sets are refused.
        rig.camera->faults().failNth(1, EIO);
        rig.camera->faults().failNth(3, EIO);
        slider(rig, "sliderBrightness")->setValue(100);
        slider(rig, "sliderBrightness")->setValue(90);
        QVERIFY(rig.window->notTakenNoticeDue());
        // The notice clears only after its box has been shown and answered by the rig's answerer.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window->notTakenNoticeDue(), deadlineMs(5000));
        QCOMPARE(rig.boxes.texts,
                 QStringList({"Any change in the setting takes effect only if the camera is working."}));
        // The slider went back to what the camera has.
        QCOMPARE(slider(rig, "sliderBrightness")->value(), 10);
    }

    // A change the camera acknowledged but did not take as sent (kept its
    // value, or rounded it to its step): the read-back differs, the user is
    // warned once and the control shows what the camera has.
    void changeTheCameraDidNotTakeWarns_data()
    {
        // `controls` overrides the default controls. `ignored` makes the camera acknowledge the
        // first operation without applying it. `sent` is the value set, and `shown` is the value
        // the control must show afterwards.
        QTest::addColumn<QJsonObject>("controls");
        QTest::addColumn<bool>("ignored");
        QTest::addColumn<QString>("control"); // slider, or "pad"
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("shown");
        const QJsonObject none;
        QTest::newRow("brightness kept") << none << true << "sliderBrightness" << 100 << 10;
        // With a step of 5, a sent 12 becomes 10 in the camera, so the read-back differs from what
        // was sent.
        QTest::newRow("brightness rounded to a step of 5")
            << QJsonObject{{"brightness", QJsonObject{{"step", 5}, {"value", 10}}}} << false << "sliderBrightness" << 12 << 10;
        QTest::newRow("zoom rounded to a step of 10") << none << false << "sliderZoom" << 205 << 210;
        // A step of 7200 is 2 degrees. One press of the pad sends 1 degree, and the camera keeps
        // 2, i.e. 7200.
        QTest::newRow("pan rounded to a step of 2 degrees")
            << QJsonObject{{"pan", QJsonObject{{"step", 7200}, {"value", 0}}}} << false << "pad" << 1 << 2;
    }

    void changeTheCameraDidNotTakeWarns()
    {
        QFETCH(QJsonObject, controls);
        QFETCH(bool, ignored);
        QFETCH(QString, control);
        QFETCH(int, sent);
        QFETCH(int, shown);
        QJsonObject config = camera(0, 200);
        QJsonObject merged = config.value("controls").toObject();
        // Keys in `controls` replace whole entries of the defaults, so a row that sets a step must
        // also give the value.
        for (auto it = controls.begin(); it != controls.end(); ++it)
            merged.insert(it.key(), it.value());
        config["controls"] = merged;
        PageRig rig(config);
        rig.readState();
        if (ignored)
            rig.camera->faults().ignoreNth(1);
        // The pad has no slider to check, so the camera's pan and the window's cache are compared,
        // both in degrees, after scaling by 3600.
        if (control == QLatin1String("pad")) {
            rig.window->panRight();
            QCOMPARE(rig.camera->controls().value("pan"), shown * 3600);
            QCOMPARE(rig.window->m_camera.cache().pan, shown);
        } else {
            // The qPrintable buffer lives only until the end of this full expression, which is
            // long enough for findChild.
            slider(rig, qPrintable(control))->setValue(sent);
            QVERIFY(rig.window->notTakenNoticeDue());
            QTRY_VERIFY_WITH_TIMEOUT(!rig.window->notTakenNoticeDue(), deadlineMs(5000));
            QCOMPARE(slider(rig, qPrintable(control))->value(), shown);
        }
        QCOMPARE(rig.boxes.texts, QStringList({"Any change in the setting takes effect only if the camera is working."}));
    }

    // While the picture runs, a refused set does not make the warning due.
    void refusedChangeDuringPreviewWarnsNobody()
    {
        PageRig rig(camera(0, 100));
        rig.readState();
        rig.window->m_isPreviewing = true;
        rig.camera->faults().failNth(1, EIO);
        slider(rig, "sliderBrightness")->setValue(100);
        QVERIFY(!rig.window->notTakenNoticeDue());
    }

    // The default-colour button sets brightness to 128 in the camera and on the slider without
    // raising the warning or any box.
    void defaultSettingsReachingDefaultsWarnsNobody()
    {
        PageRig rig(camera(0, 100));
        rig.readState();
        rig.window->findChild<QAbstractButton *>("btnDefaultColor")->click();
        QCOMPARE(rig.camera->controls().value("brightness"), 128);
        QCOMPARE(slider(rig, "sliderBrightness")->value(), 128);
        QVERIFY(!rig.window->notTakenNoticeDue());
        QVERIFY(rig.boxes.texts.isEmpty());
    }

    // A second loadCameraParameters must not leave the slider's slot running twice: one move
    // writes contrast once.
    void sliderSlotRunsOnceAfterTwoLoads()
    {
        PageRig rig(camera(0, 100));
        rig.readState();
        rig.window->loadCameraParameters();
        rig.takeCtl();
        slider(rig, "sliderContract")->setValue(99);
        QCOMPARE(rig.takeCtl().filter("set contrast").size(), 1);
    }

    // Checking the box sets the camera's hueAuto to 1 and disables the hue slider; unchecking sets
    // it back to 0 and re-enables the slider.
    void autoBoxUsesTheCamerasAutomaticMode()
    {
        PageRig rig(camera(0, 100));
        rig.readState();
        auto *box = rig.window->findChild<QCheckBox *>("checkBoxHue");
        box->setChecked(true);
        QCOMPARE(rig.camera->controls().value("hueAuto"), 1);
        QVERIFY(!slider(rig, "sliderHue")->isEnabled());
        box->setChecked(false);
        QCOMPARE(rig.camera->controls().value("hueAuto"), 0);
        QVERIFY(slider(rig, "sliderHue")->isEnabled());
    }
};

// QTEST_MAIN supplies main() with a QApplication, which the real window needs; the .moc include is
// needed because the class is declared in this .cpp file.
QTEST_MAIN(TestControlPage)
#include "test_control_page.moc"
