// The control page's vendor features: tracking, HDR, HD, anti-flicker,
// microphone, field of view, factory reset, and the state read after opening.
// The camera model sends and reads; this file shows what it reports.

#include "gui/featuretables.h"
#include "gui/dialogs/formcustomizemessagebox.h"
#include "gui/controlmessages.h"
#include "gui/mainwindow.h"
#include "gui/mainwindow_form.h"

#include <QDebug>
#include <QSignalBlocker>

#include <array>

using lumora::camera::Feature;

namespace {

// Compared with the value taken from the tracking-mode table, not with a combo box index.
constexpr int kTrackOff = 0;
constexpr int kAutoFraming = 1;
constexpr int kImmediate = 0;

const char kRestartText[] = "To complete this process, your device may take a few seconds to restart.";
const char kHdRestartText[] = "Turn on for better image quality and turn off for better compatibility.To complete this "
                              "process, your device may take a few seconds to restart.";
const char kRestoreConfirmText[]
    = "<h3>Restore Factory Defaults</h3>\r\nAre you sure you want to reset your device to factory settings? The "
      "current settings will be completely removed, and your device may take several seconds to reboot. Please keep "
      "your device connected during the whole resetting process.";

void selectFeature(QComboBox *box, const FeatureTable &table, int value)
{
    // Blocking keeps currentIndexChanged from reaching the chosen slots, so a value shown from the
    // camera is not sent back.
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(featureIndexOf(table, value));
}

void checkSilently(QAbstractButton *button, bool checked)
{
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
}

using Row = std::array<QWidget *, 3>;
// Each row holds the label, the combo box and its container, shown or hidden together.
Row effectRow(Ui::MainWindow *ui) { return {ui->label_16, ui->comboBoxTrackEffect, ui->widget_12}; }
Row speedRow(Ui::MainWindow *ui) { return {ui->label_17, ui->comboBoxTrackSpeend, ui->widget_11}; }

void setRowVisible(const Row &row, bool visible)
{
    for (QWidget *w : row)
        w->setVisible(visible);
}

void fillList(QComboBox *box, const FeatureTable &table)
{
    // Items are added in table order with the value as item data, so a combo index maps to the
    // same table entry the chosen slots read; signals are blocked during the fill.
    const QSignalBlocker blocker(box);
    box->clear();
    for (const FeatureValue &entry : table)
        box->addItem(QString::fromLatin1(entry.text), entry.value);
}

} // namespace

void MainWindow::connectFeaturePage()
{
    // currentIndexChanged is overloaded, so QOverload picks the int version for the
    // pointer-to-member connections.
    const auto chosen = QOverload<int>::of(&QComboBox::currentIndexChanged);
    connect(ui->comboBoxTrackMode, chosen, this, &MainWindow::trackingModeChosen);
    connect(ui->comboBoxTrackEffect, chosen, this, &MainWindow::trackingEffectChosen);
    connect(ui->comboBoxTrackSpeend, chosen, this, &MainWindow::trackingSpeedChosen);
    connect(ui->comboBoxAntiFlicker, chosen, this, &MainWindow::antiFlickerChosen);
    connect(ui->btnHDR, &QPushButton::clicked, this, &MainWindow::toggleHdr);
    connect(ui->btnHD, &QPushButton::clicked, this, &MainWindow::toggleHd);
    connect(ui->btnMute, &QPushButton::clicked, this, &MainWindow::toggleMic);
    connect(ui->btnRestoreDefaults, &QPushButton::clicked, this, &MainWindow::confirmFactoryReset);
}

void MainWindow::fillFeatureLists()
{
    fillList(ui->comboBoxAntiFlicker, antiFlickerTable());
    fillList(ui->comboBoxTrackMode, trackModeTable());
    fillList(ui->comboBoxTrackEffect, trackEffectTable());
    fillList(ui->comboBoxTrackSpeend, trackSpeedTable());
}

void MainWindow::applyTrackVisibility(int mode)
{
    using lumora::camera::Availability;
    // A feature counts as offered only when the camera reports it Available for this tracking
    // mode.
    const auto offered = [&](Feature id) { return m_camera.availability(id, mode) == Availability::Available; };
    const bool off = mode == kTrackOff;
    qDebug() << (off ? "show widgetoff" : "hide widgetoff");
    ui->widgetTrackOff->setVisible(off);
    // The angle buttons are shown only with tracking off and field of view offered; any other mode
    // hides them.
    if (!off)
        ui->widgetAngle->hide();
    else if (offered(Feature::FieldOfView))
        ui->widgetAngle->show();
    setRowVisible(effectRow(ui), offered(Feature::TrackingEffect));
    setRowVisible(speedRow(ui), offered(Feature::TrackingSpeed));
}

void MainWindow::showFeature(Feature id, int value)
{
    switch (id) {
    case Feature::Hdr: checkSilently(ui->btnHDR, value != 0); break;
    case Feature::Hd: checkSilently(ui->btnHD, value != 0); break;
    case Feature::Mic: checkSilently(ui->btnMute, value != 0); break;
    case Feature::AntiFlicker: selectFeature(ui->comboBoxAntiFlicker, antiFlickerTable(), value); break;
    case Feature::FieldOfView: {
        // The button of the camera's value is clicked as if chosen; the camera
        // model has sent the value back already, so the click only shows it.
        QAbstractButton *const buttons[] = {ui->btn90, ui->btn78, ui->btn65};
        // Values 0, 1 and 2 select btn90, btn78 and btn65; any other value changes nothing.
        if (value >= 0 && value <= 2) {
            // Set before the click so the click handler can tell the choice came from the device.
            m_bAngleFromDevice = true;
            buttons[value]->click();
        }
        break;
    }
    case Feature::Tracking:
        selectFeature(ui->comboBoxTrackMode, trackModeTable(), value);
        applyTrackVisibility(value);
        break;
    case Feature::TrackingEffect:
        selectFeature(ui->comboBoxTrackEffect, trackEffectTable(), value);
        // The immediate effect hides the speed row even when the camera offers it.
        if (value == kImmediate)
            setRowVisible(speedRow(ui), false);
        break;
    case Feature::TrackingSpeed: selectFeature(ui->comboBoxTrackSpeend, trackSpeedTable(), value); break;
    default: break;
    }
}

void MainWindow::showCameraState()
{
    const QString version = m_camera.state().firmware;
    // An empty version leaves the label as it was; otherwise it shows as V plus the version.
    if (!version.isEmpty())
        ui->labelDevVer->setText(QStringLiteral("V%1").arg(version));
    if (m_nCurrentCameraIndex != -1)
        fillControlPage();
}

void MainWindow::readDeviceState()
{
    ui->labelDevModel->setText(m_currentDeviceName);
    m_camera.readState();
}

void MainWindow::trackingModeChosen(int index)
{
    // Index -1 arrives when a box is cleared; indexes outside the table are ignored as well.
    if (!m_isOpened || index < 0 || index >= trackModeTable().size())
        return;
    qDebug() << "get tracking index:" << index;
    const int mode = trackModeTable().at(index).value;
    qDebug() << "get tracking mode:" << mode;
    const lumora::camera::SetResult result = m_camera.set(Feature::Tracking, mode);
    if (!result.sent) {
        showMessageBox(tr(controlmessages::kOperationTimeout));
        return;
    }
    if (mode == kTrackOff) {
        // Zoom went home; that programmatic change must not raise the "not taken" warning.
        m_bCancelTips = true;
        // Tracking off takes zoom back to the range minimum, so the slider and pad are set to it
        // without sending.
        const int home = controls().zoomRange.minimum;
        {
            const QSignalBlocker blocker(ui->sliderZoom);
            ui->sliderZoom->setValue(home);
        }
        updatePadEnabled(true, home);
        zoomTaken(home);
    }
    // Auto framing hides the speed row unless the camera's state reports a trackEffect of 1.
    if (mode == kAutoFraming && m_camera.state().trackEffect != 1)
        setRowVisible(speedRow(ui), false);
}

void MainWindow::trackingEffectChosen(int index)
{
    if (!m_isOpened || index < 0 || index >= trackEffectTable().size())
        return;
    const int value = trackEffectTable().at(index).value;
    const lumora::camera::SetResult result = m_camera.set(Feature::TrackingEffect, value);
    // attempted false means nothing was sent, which still counts as done; only an attempted send
    // that failed shows the timeout.
    if (!result.attempted || result.sent) {
        // Outside Auto Framing nothing is sent; the speed row follows the choice anyway.
        setRowVisible(speedRow(ui), value != kImmediate);
        return;
    }
    showMessageBox(tr(controlmessages::kOperationTimeout));
}

void MainWindow::trackingSpeedChosen(int index)
{
    if (!m_isOpened || index < 0 || index >= trackSpeedTable().size())
        return;
    const int value = trackSpeedTable().at(index).value;
    const lumora::camera::SetResult result = m_camera.set(Feature::TrackingSpeed, value);
    // Same rule as the effect: only a send that was attempted and failed warns.
    if (result.attempted && !result.sent)
        showMessageBox(tr(controlmessages::kOperationTimeout));
}

void MainWindow::antiFlickerChosen(int index)
{
    if (!m_isOpened || index < 0 || index >= antiFlickerTable().size())
        return;
    if (!m_camera.set(Feature::AntiFlicker, antiFlickerTable().at(index).value).sent)
        showMessageBox(tr(controlmessages::kSettingTimeout));
}

void MainWindow::toggleHdr()
{
    if (!m_isOpened)
        return;
    // The new value is the opposite of the camera's cached state, 0 when hdr is above 0 and 1
    // otherwise, not the button's checked state.
    if (!m_camera.set(Feature::Hdr, m_camera.state().hdr > 0 ? 0 : 1).sent)
        showMessageBox(tr(controlmessages::kSettingTimeout));
}

void MainWindow::showRestartNotice(const QString &text)
{
    // The notice uses the countdown form at the box's own size.
    FormCustomizeMessagebox box(text, 0, true);
    runMessageBox(box);
}

void MainWindow::toggleHd()
{
    if (!m_isOpened)
        return;
    // HD and the microphone both need a device restart, so a successful send shows the restart
    // notice instead of a check.
    if (m_camera.set(Feature::Hd, m_camera.state().hd > 0 ? 0 : 1).sent) {
        showRestartNotice(tr(kHdRestartText));
        return;
    }
    showMessageBox(tr(controlmessages::kOperationTimeout));
}

void MainWindow::toggleMic()
{
    if (!m_isOpened)
        return;
    if (m_camera.set(Feature::Mic, m_camera.state().mic > 0 ? 0 : 1).sent) {
        showRestartNotice(tr(kRestartText));
        return;
    }
    showMessageBox(tr(controlmessages::kSettingTimeout));
}

void MainWindow::confirmFactoryReset()
{
    if (!m_isOpened)
        return;
    FormCustomizeMessagebox box(tr(kRestoreConfirmText), 1, false);
    // The reset runs only when the confirmation box returns 1.
    if (runMessageBox(box) == 1)
        restoreFactoryDefaults();
}

void MainWindow::restoreFactoryDefaults()
{
    // A failed reset shows the timeout message and no restart notice.
    if (!m_camera.restoreDefaults()) {
        showMessageBox(tr(controlmessages::kSettingTimeout));
        return;
    }
    showRestartNotice(tr(kRestartText));
    qDebug() << "Config default info";
}

void MainWindow::slotUpdate410BStatus()
{
    // Only asks m_session to poll its status.
    m_session.pollStatus();
}
