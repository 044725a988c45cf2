// The control page's standard controls: pan/tilt pad, zoom, focus, the
// Color Adjustment tab's panel (src/gui/panels/colorpanel.*), and the warning
// when a change did not take.
// Each slot turns a widget event into one camera call; the camera's values
// reach the widgets with their signals blocked.

#include "gui/controlmessages.h"
#include "gui/mainwindow.h"
#include "gui/mainwindow_form.h"

#include <QDebug>
#include <QSignalBlocker>
#include <QTimer>

using lumora::camera::Feature;
using lumora::camera::kNoZoom;
using lumora::camera::kPadLimit;

namespace {

// The "not taken" warning appears 500 ms after it is scheduled.
constexpr int kTipsShowDelayMs = 500;
// m_bTipsShowing is cleared after 1500 ms, so warnings scheduled within that window are dropped.
constexpr int kTipsHoldMs = 1500;
// Delay before the pad and zoom are re-applied after the sliders are refreshed.
constexpr int kRememberDelayMs = 400;
// Delay between the camera's padRestoreDue signal and reapplyPadPosition.
constexpr int kRememberAfterTrackOffMs = 100;
const char kNotTakenText[] = "Any change in the setting takes effect only if the camera is working.";

void setSliderSilently(QSlider *slider, int value)
{
    // Blocking valueChanged keeps zoomSliderMoved or focusSliderMoved from sending the shown value
    // back to the camera.
    const QSignalBlocker blocker(slider);
    slider->setValue(value);
}

} // namespace

void MainWindow::connectControlPage()
{
    connect(ui->btnCameraUp, &QPushButton::clicked, this, &MainWindow::tiltUp);
    connect(ui->btnCameraDown, &QPushButton::clicked, this, &MainWindow::tiltDown);
    connect(ui->btnCameraLeft, &QPushButton::clicked, this, &MainWindow::panLeft);
    connect(ui->btnCameraRight, &QPushButton::clicked, this, &MainWindow::panRight);
    connect(ui->btnAutoFocus, &QPushButton::clicked, this, &MainWindow::autoFocusClicked);
    connect(ui->btnDefaultColor, &QPushButton::clicked, this, &MainWindow::restoreDefaultColours);
    // The colour panel gets the camera before its changeNotTaken is routed to the shared warning
    // timer.
    ui->page_2->setUp(m_camera);
    connect(ui->page_2, &ColorPanel::changeNotTaken, this, &MainWindow::scheduleTips);
}

void MainWindow::setupControlPage()
{
    connect(&m_camera.unit(), &UVCExtensionUnit::reInitUvc, this, &MainWindow::slotReInitUvcEx);
    connect(ui->sliderZoom, &QSlider::valueChanged, this, &MainWindow::zoomSliderMoved);
    connect(ui->sliderFocus, &QSlider::valueChanged, this, &MainWindow::focusSliderMoved);
    connect(&m_camera, &lumora::camera::Camera::featureChanged, this, &MainWindow::showFeature);
    connect(&m_camera, &lumora::camera::Camera::stateRead, this, &MainWindow::showCameraState);
    connect(&m_camera, &lumora::camera::Camera::padRestoreDue, this,
            [this] { QTimer::singleShot(kRememberAfterTrackOffMs, this, &MainWindow::reapplyPadPosition); });
    setupCameraMemoryUi();
}

void MainWindow::slotReInitUvcEx()
{
    qDebug() << "MainWindow::slotReInitUvcEx";
    if (!m_camera.reopenChannel())
        qDebug() << "UVC reinit failed!";
}

void MainWindow::loadCameraParameters()
{
    // -1 means no camera is selected; nothing is queried then.
    if (m_nCurrentCameraIndex == -1)
        return;
    m_camera.queryControls();
    fillControlPage();
}

void MainWindow::showFocusMode()
{
    const ControlCache &c = controls();
    ui->widgetAFocus->show();
    // Stored as 1 or 0, and autoFocusClicked tests it against 1 to decide which way to switch.
    m_bAutoFocus = c.focusFlags == kControlFlagsAuto ? 1 : 0;
    const QSignalBlocker blocker(ui->btnAutoFocus);
    ui->btnAutoFocus->setChecked(m_bAutoFocus);
    ui->widgetMFocus->setVisible(!m_bAutoFocus);
    // In auto mode the focus slider keeps its old value because it is hidden.
    if (!m_bAutoFocus)
        setSliderSilently(ui->sliderFocus, c.focus);
}

void MainWindow::fillControlPage()
{
    const ControlCache &c = controls();
    {
        const QSignalBlocker blocker(ui->sliderZoom);
        // setRange can clamp the value and emit valueChanged, so both sliders are blocked while
        // range and value change.
        ui->sliderZoom->setRange(c.zoomRange.minimum, c.zoomRange.maximum);
        ui->sliderZoom->setValue(c.zoom);
    }
    {
        const QSignalBlocker blocker(ui->sliderFocus);
        ui->sliderFocus->setRange(c.focusRange.minimum, c.focusRange.maximum);
        ui->sliderFocus->setSingleStep(1);
    }
    // Only cameras whose traits report focus get the focus widgets; setControlsEnabled hides them
    // for the others.
    if (m_camera.traits().focus)
        showFocusMode();
    ui->page_2->showValues();
}

void MainWindow::setControlsEnabled(bool enable)
{
    ui->labelloading->hide();
    if (m_isPreviewing) {
        ui->labelCamera->hide();
    } else {
        ui->labelCamera->show();
        ui->labelStop->hide();
    }
    qDebug() << "set controls enable:" << enable;
    const ControlCache &c = controls();
    // The pad's enabled state depends on the cached zoom as well as on enable.
    updatePadEnabled(enable, c.zoom);

    ui->sliderZoom->setEnabled(enable);
    ui->page_2->setAdjustable(enable);

    if (!enable) {
        // What a disabled page shows; nothing of it goes to a camera, and an
        // open camera keeps its zoom (the pad re-apply sends it).
        setSliderSilently(ui->sliderZoom, kNoZoom);
        if (!m_isOpened)
            ui->page_2->showMinimum();
    }

    QWidget *const featureWidgets[] = {ui->comboBoxAntiFlicker, ui->btnHDR, ui->btnHD, ui->btnMute,
                                       ui->btnDefaultColor, ui->comboBoxTrackEffect, ui->comboBoxTrackMode,
                                       ui->comboBoxTrackSpeend};
    for (QWidget *w : featureWidgets)
        w->setEnabled(enable);
    // Upgrade and factory reset stay disabled during an upgrade even when the page is enabled.
    ui->btnUpgrade->setEnabled(enable && !m_isUpgrading);
    ui->btnRestoreDefaults->setEnabled(enable && !m_isUpgrading);

    // Enabling does not show these widgets again; showFocusMode and applyTrackVisibility do that.
    if (!(enable && m_camera.traits().focus)) {
        ui->widgetAngle->hide();
        ui->widgetAFocus->hide();
        ui->widgetMFocus->hide();
    }
}

void MainWindow::setColorControlsEnabled(bool enable)
{
    ui->page_2->setAdjustable(enable);
    ui->btnDefaultColor->setEnabled(enable);
}

void MainWindow::slotUpdateSliderValue(bool isQuery)
{
    // With isQuery false the sliders are reset from the cache as it stands, without asking the
    // camera.
    if (isQuery)
        m_camera.queryControls();
    const ControlCache &c = controls();
    int zoom = 0;
    m_camera.read(Feature::Zoom, &zoom);
    qDebug() << "g_zoom####" << c.zoom;
    setSliderSilently(ui->sliderZoom, c.zoom);
    QTimer::singleShot(kRememberDelayMs, this, &MainWindow::reapplyPadPosition);

    // Only when m_cameraModel equals 4 the focus mode is shown again and, in auto mode, auto focus
    // is sent again; a failed send shows the timeout message.
    if (m_cameraModel == 4) {
        showFocusMode();
        if (m_bAutoFocus && !m_camera.setAuto(Feature::Focus).sent)
            showMessageBox(tr(controlmessages::kSettingTimeout));
    }
    ui->page_2->showValues();
}

void MainWindow::padStep(Control control, int delta)
{
    // The new position is the cached one plus delta, clamped to plus or minus kPadLimit, so a
    // press at +kPadLimit sends +kPadLimit again.
    const int value = qBound(-kPadLimit, controls().value(control) + delta, kPadLimit);
    if (control == Control::Pan)
        updatePanArrows(value);
    else
        updateTiltArrows(value);
    const lumora::camera::SetResult result = m_camera.set(control == Control::Pan ? Feature::Pan : Feature::Tilt, value);
    // A camera that reports a different value than asked raises the warning with a countdown.
    if (result.value != value)
        showMessageBox(tr(kNotTakenText), true);
}

void MainWindow::tiltUp() { padStep(Control::Tilt, +1); }
void MainWindow::tiltDown() { padStep(Control::Tilt, -1); }
void MainWindow::panLeft() { padStep(Control::Pan, -1); }
void MainWindow::panRight() { padStep(Control::Pan, +1); }

void MainWindow::zoomSliderMoved(int value)
{
    m_camera.set(Feature::Zoom, value);
    // The pad follows the requested zoom at once, before the cache is checked.
    updatePadEnabled(true, value);
    zoomTaken(value);
}

void MainWindow::zoomTaken(int last)
{
    const ControlCache &c = controls();
    qDebug() << "last_zoom" << last << "g_zoom" << c.zoom << "m_bCancelTips" << m_bCancelTips;
    // m_bCancelTips suppresses one warning, and only for a requested value of kNoZoom; any other
    // value leaves the flag set.
    if (m_bCancelTips && last == kNoZoom) {
        m_bCancelTips = false;
        return;
    }
    // Example: the slider asks for 5 while the cache holds 3, so a warning is scheduled.
    if (last != c.zoom)
        scheduleTips();
}

void MainWindow::scheduleTips()
{
    // No warning while no camera is open, while m_isPreviewing is set, or while one is already
    // pending.
    if (!m_isOpened || m_isPreviewing || m_bTipsShowing)
        return;
    m_bTipsShowing = true;
    QTimer::singleShot(kTipsHoldMs, this, &MainWindow::slotTipsTimeout);
    QTimer::singleShot(kTipsShowDelayMs, this, &MainWindow::slotShowTips);
}

void MainWindow::slotShowTips()
{
    showMessageBox(tr(kNotTakenText), true);
    // After the warning the sliders are reset to the cached values, which shows the setting that
    // did take.
    slotUpdateSliderValue(false);
}

void MainWindow::slotTipsTimeout() { m_bTipsShowing = false; }

void MainWindow::reapplyPadPosition()
{
    // After restorePad the arrows, zoom slider and pad are redrawn from the cache; zoomTaken then
    // compares the cache with itself, which only clears a pending m_bCancelTips when the zoom is
    // kNoZoom.
    m_camera.restorePad();
    const ControlCache &c = controls();
    updateTiltArrows(c.tilt);
    updatePanArrows(c.pan);
    setSliderSilently(ui->sliderZoom, c.zoom);
    // A page whose pad and zoom are disabled (basic models) keeps the pad disabled.
    updatePadEnabled(ui->sliderZoom->isEnabled(), c.zoom);
    zoomTaken(c.zoom);
}

void MainWindow::focusSliderMoved(int value)
{
    m_camera.set(Feature::Focus, value);
}

void MainWindow::autoFocusClicked(bool)
{
    if (!m_isOpened)
        return;
    // The direction comes from m_bAutoFocus, not from the button's checked state.
    if (m_bAutoFocus == 1) {
        m_bAutoFocus = 0;
        ui->widgetMFocus->show();
        qDebug() << "ui->sliderFocus" << ui->sliderFocus->value();
        // The manual slider takes the focus value returned by setManual.
        const int focus = m_camera.setManual(Feature::Focus).value;
        setSliderSilently(ui->sliderFocus, focus);
        qDebug() << "g_focus" << focus;
        return;
    }
    m_bAutoFocus = 1;
    ui->widgetMFocus->hide();
    // A failed switch to auto restores the flag and unchecks the button without emitting its
    // signals.
    if (!m_camera.setAuto(Feature::Focus).sent) {
        showMessageBox(tr(controlmessages::kSettingTimeout));
        m_bAutoFocus = 0;
        const QSignalBlocker blocker(ui->btnAutoFocus);
        ui->btnAutoFocus->setChecked(false);
    }
}

void MainWindow::restoreDefaultColours()
{
    // Defaults are written first, then the camera is queried again so the widgets show what it
    // actually holds.
    ui->page_2->writeDefaults();
    slotUpdateSliderValue(true);
    if (!m_isOpened || m_isPreviewing)
        return;
    if (!ui->page_2->atDefaults())
        showMessageBox(tr(kNotTakenText), true);
}

bool MainWindow::slotGetSettingResult()
{
    m_camera.queryControls();
    const ControlCache &c = controls();
    qDebug() << "ui->sliderZoom->value()" << ui->sliderZoom->value();
    qDebug() << "g_zoom" << c.zoom;
    // True when the zoom slider or the colour panel differs from the values just queried.
    return ui->sliderZoom->value() != c.zoom || ui->page_2->differsFromCamera();
}
