// The camera-memory panels over the camera model alone, without a window:
// the preset row saves, recalls and deletes through its own widgets and
// keys, and is usable only on a camera with a pad; the restore switch
// follows the camera's memory.
#include "camera/cameras.h"
#include "control/simrig.h"

#include "camera/camera.h"
#include "device/v4l2controlnode.h"
#include "gui/panels/cameramemorypanel.h"
#include "gui/panels/presetpanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

using lumora::camera::Camera;
using lumora::camera::Feature;

namespace {

// Opens the first listed camera as the window does: bind, channel, restore, state.
void openFirst(Camera &camera)
{
    QVector<CameraDeviceInfo> devices;
    V4l2ControlNode().ListCameraDevices(devices);
    QVERIFY(!devices.isEmpty());
    // Uses the first listed device, which is the camera the test has plugged into the rig.
    camera.setIdentity(devices.first().pathId, devices.first().friendlyName);
    camera.bindCapture(nullptr);
    camera.openChannel();
    camera.restoreMemory();
    camera.readState();
}

// qFatal stops the whole test process when a widget is missing, so callers never receive a null
// pointer.
template <typename T>
T *child(QWidget &panel, const char *name)
{
    T *widget = panel.findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no %s in the panel", name);
    return widget;
}

} // namespace

class TestMemoryPanels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void presetRowNeedsAPad_data()
    {
        // The model value selects a catalogue camera; per the row names, one has pan and tilt and
        // the other has neither.
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("usable");
        QTest::newRow("ORBIT 400, pan and tilt") << 12 << true;
        QTest::newRow("ORBIT 60F, no pan or tilt") << 9 << false;
    }
    void presetRowNeedsAPad()
    {
        QFETCH(int, model);
        QFETCH(bool, usable);
        // The rig holds the simulated camera for this scope; the camera is plugged with trackMode
        // 0.
        controltest::SimRig rig;
        rig.plug(cameratest::catalogueCamera(model, {{"trackMode", 0}}));
        Camera camera;
        PresetPanel panel(camera, nullptr);
        panel.refresh();
        QVERIFY(!panel.isEnabled()); // no camera, no memory
        openFirst(camera);
        panel.refresh();
        // After opening, the preset row is enabled only for the camera that can pan and tilt.
        QCOMPARE(panel.isEnabled(), usable);
    }

    void presetsSavedRecalledAndDeleted()
    {
        controltest::SimRig rig;
        rig.plug(cameratest::catalogueCamera(12, {{"trackMode", 0}}));
        Camera camera;
        openFirst(camera);
        PresetPanel panel(camera, nullptr);
        panel.refresh();
        auto *list = child<QComboBox>(panel, "comboBoxPresets");
        auto *name = child<QLineEdit>(panel, "lineEditPresetName");
        QCOMPARE(list->count(), 0);

        camera.set(Feature::Zoom, 200);
        camera.set(Feature::Pan, 5);
        // Surrounding spaces are trimmed: the list shows the preset's number and name as "1
        // Desk", and the name field is cleared after saving.
        name->setText(QStringLiteral("  Desk "));
        child<QToolButton>(panel, "btnSavePreset")->click();
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->itemText(0), QStringLiteral("1  Desk"));
        QVERIFY(name->text().isEmpty());
        // An empty name saves nothing.
        child<QToolButton>(panel, "btnSavePreset")->click();
        QCOMPARE(camera.memory().presets().size(), 1);

        camera.set(Feature::Pan, -3);
        QSignalSpy recalled(&panel, &PresetPanel::positionRecalled);
        // Emitting activated stands for a user's pick; recalling moves the camera back to the
        // saved pan 5 and zoom 200 after pan was changed to −3.
        Q_EMIT list->activated(0);
        QCOMPARE(recalled.count(), 1);
        QCOMPARE(camera.cache().pan, 5);
        QCOMPARE(camera.cache().zoom, 200);

        // The number keys' slots: a new one takes the key's name.
        camera.set(Feature::Pan, -3);
        // Saving into slot 3 with no name gives the preset the name "Preset 3" and adds it to the
        // list.
        panel.saveSlot(3);
        QVERIFY(camera.memory().presetInSlot(3));
        QCOMPARE(camera.memory().presetInSlot(3)->name, QStringLiteral("Preset 3"));
        QCOMPARE(list->count(), 2);
        camera.set(Feature::Pan, 4);
        // Recalling slot 3 restores the pan of −3 saved with it and emits positionRecalled a
        // second time.
        panel.recallSlot(3);
        QCOMPARE(recalled.count(), 2);
        QCOMPARE(camera.cache().pan, -3);
        panel.recallSlot(7); // empty: nothing moves
        QCOMPARE(recalled.count(), 2);

        list->setCurrentIndex(0);
        // Deleting the current entry, "Desk", leaves only the slot 3 preset in the list and the
        // camera's memory.
        child<QToolButton>(panel, "btnDeletePreset")->click();
        QCOMPARE(list->count(), 1);
        QVERIFY(!camera.memory().preset(QStringLiteral("Desk")));
    }

    void restoreSwitchFollowsTheMemory()
    {
        controltest::SimRig rig;
        rig.plug(cameratest::catalogueCamera(12, {{"trackMode", 0}}));
        Camera camera;
        CameraMemoryPanel panel(camera, nullptr);
        auto *restore = child<QCheckBox>(panel, "checkBoxRestoreSettings");
        panel.refresh();
        // With no camera open there is no memory to restore from, so the switch is disabled.
        QVERIFY(!restore->isEnabled());
        openFirst(camera);
        panel.refresh();
        QVERIFY(restore->isEnabled());
        // Once a camera is open, the switch shows the memory's setting, which starts on; each
        // click flips restoreEnabled.
        QVERIFY(restore->isChecked());
        restore->click();
        QVERIFY(!camera.memory().restoreEnabled());
        restore->click();
        QVERIFY(camera.memory().restoreEnabled());
    }
};

QTEST_MAIN(TestMemoryPanels)
#include "test_memory_panels.moc"
