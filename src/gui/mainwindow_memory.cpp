// The window's side of the camera memory: it places the memory, preset and
// Advanced panels (src/gui/panels) on their pages, handles the pad keys on
// the preview and the Video tab, and the snapshot button on the preview.

#include "gui/mainwindow.h"

#include "camera/snapshot.h"
#include "core/catalogue.h"
#include "gui/mainwindow_form.h"
#include "gui/panels/advancedpanel.h"
#include "gui/panels/cameramemorypanel.h"
#include "gui/panels/presetpanel.h"

#include <QDebug>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

using namespace lumora::camera;

namespace {

// How long a snapshot notice stays on the preview before the single-shot timer in
// showSnapshotNotice hides it: 2500 ms.
constexpr int kNoticeMs = 2500;
// Zoom change for one +, = or - key press. For example, a slider at 95 with a maximum of 100 goes
// to 100, because cameraKeyEvent clamps the sum with qBound.
constexpr int kZoomKeyStep = 10;

} // namespace

void MainWindow::setupCameraMemoryUi()
{
    m_cameraMemoryPanel = new CameraMemoryPanel(m_camera, ui->scrollAreaWidgetContents);
    // Puts the memory panel just before the layout's last item. With an empty layout, count() - 1
    // would be -1, so qMax turns it into index 0.
    ui->verticalLayout_2->insertWidget(qMax(0, ui->verticalLayout_2->count() - 1), m_cameraMemoryPanel);
    m_presetPanel = new PresetPanel(m_camera, ui->page);
    ui->verticalLayout_4->addWidget(m_presetPanel);
    // After a preset recall, the pad arrows and the zoom slider are redrawn from the control cache
    // rather than from the panel.
    connect(m_presetPanel, &PresetPanel::positionRecalled, this, &MainWindow::showPadPosition);
    m_advancedPanel = new AdvancedPanel(m_camera, ui->page_2);
    ui->verticalLayout_10->addWidget(m_advancedPanel);

    // The preview: a snapshot button in its corner and a brief notice.
    m_snapshotButton = new QToolButton(ui->labPreview);
    m_snapshotButton->setObjectName(QStringLiteral("btnSnapshot"));
    m_snapshotButton->setText(tr("Snapshot"));
    m_snapshotButton->setToolTip(tr("Save the picture at full resolution (Ctrl+S)"));
    m_snapshotButton->move(8, 8);
    connect(m_snapshotButton, &QToolButton::clicked, this, &MainWindow::takeSnapshot);
    m_snapshotNotice = new QLabel(ui->labPreview);
    m_snapshotNotice->setObjectName(QStringLiteral("labelSnapshotNotice"));
    m_snapshotNotice->setStyleSheet(QStringLiteral("background: rgba(0,0,0,160); color: white; padding: 4px;"));
    // The notice sits 44 pixels down, just below the snapshot button at (8, 8), so the two do not
    // overlap.
    m_snapshotNotice->move(8, 44);
    // The notice stays hidden until showSnapshotNotice gives it text.
    m_snapshotNotice->hide();

    // The keys: the preview and everything on the Video tab.
    ui->labPreview->setFocusPolicy(Qt::ClickFocus);
    // The filter covers the preview label and the Video page itself, so keys reach cameraKeyEvent
    // wherever the focus is on that tab.
    ui->labPreview->installEventFilter(this);
    ui->page->installEventFilter(this);
    // Only children that exist at this moment get the filter. The preset panel was added to
    // ui->page above, which is why this loop runs after it; widgets created later get none.
    for (QWidget *child : ui->page->findChildren<QWidget *>())
        child->installEventFilter(this);

    // Every state read refreshes the three panels together through showCameraMemory.
    connect(&m_camera, &Camera::stateRead, this, &MainWindow::showCameraMemory);
    // After a suspend the open camera gets its values back, and the pages show them.
    m_resumeSource = systemResumeSource();
    // The source is kept in a member, and only its raw pointer goes to the camera.
    m_camera.restoreOnResume(m_resumeSource.get());
    connect(&m_camera, &Camera::restoredOnResume, this, &MainWindow::readDeviceState);
}

// The Advanced panel is told whether a camera is open. closeCurrentCamera also calls this after
// clearing m_isOpened, so the panels refresh for the closed state too.
void MainWindow::showCameraMemory()
{
    m_cameraMemoryPanel->refresh();
    m_presetPanel->refresh();
    m_advancedPanel->refresh(m_isOpened);
}

// Redraws the pad from the control cache. The zoom slider is set with its signals blocked, so its
// handlers do not react to a value that came from the camera. updatePadEnabled then unlocks the
// pad only if the slider is enabled and the zoom is above kNoZoom.
void MainWindow::showPadPosition()
{
    const ControlCache &c = controls();
    updatePanArrows(c.pan);
    updateTiltArrows(c.tilt);
    {
        const QSignalBlocker blocker(ui->sliderZoom);
        ui->sliderZoom->setValue(c.zoom);
    }
    updatePadEnabled(ui->sliderZoom->isEnabled(), c.zoom);
}

// Returns true when the key was consumed, which stops it. Only key presses on the preview, the
// Video page or any widget inside that page are looked at.
bool MainWindow::cameraKeyEvent(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !(widget == ui->labPreview || widget == ui->page || ui->page->isAncestorOf(widget)))
        return false;
    // Typing a preset name is not a pad command.
    if (qobject_cast<QLineEdit *>(widget))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    // Ctrl+S is handled before the open check, so it works with no camera open. takeSnapshot then
    // reports that the preview is not running.
    if (ctrl && key->key() == Qt::Key_S) {
        takeSnapshot();
        return true;
    }
    // With no camera open, every key except Ctrl+S goes on to the focused widget as usual.
    if (!m_isOpened)
        return false;
    // The keys are the pad's buttons: disabled when they are.
    const bool padOn = m_bControlsEnable && ui->btnCameraLeft->isEnabled();
    // The zoom and digit keys do not depend on the pad being unlocked. This lets + zoom in from
    // kNoZoom, and zooming in is what unlocks the arrows.
    const bool modelHasPad = ui->sliderZoom->isEnabled() && m_camera.availability(Feature::Pan) == Availability::Available;
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (padOn) {
            if (key->key() == Qt::Key_Left)
                panLeft();
            else if (key->key() == Qt::Key_Right)
                panRight();
            else if (key->key() == Qt::Key_Up)
                tiltUp();
            else
                tiltDown();
        }
        // Arrow keys are consumed even while the pad is locked, so they never move focus or scroll
        // the page.
        return true;
    }
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus:
        if (modelHasPad) {
            const int step = key->key() == Qt::Key_Minus ? -kZoomKeyStep : kZoomKeyStep;
            // The value is set without a signal blocker, so the slider's own valueChanged handling
            // carries the new zoom to the camera.
            ui->sliderZoom->setValue(qBound(ui->sliderZoom->minimum(), ui->sliderZoom->value() + step, ui->sliderZoom->maximum()));
        }
        return true;
    case Qt::Key_Home:
        if (padOn) {
            // Home centres pan and tilt, then redraws the pad from the cache.
            m_camera.set(Feature::Pan, 0);
            m_camera.set(Feature::Tilt, 0);
            showPadPosition();
        }
        return true;
    default:
        break;
    }
    // Ctrl+digit may arrive as the digit with the keypad or shift modifiers too.
    const int digit = key->key() - Qt::Key_0;
    if (digit >= 1 && digit <= CameraMemory::kSlots) {
        // The digit is consumed even when no memory is loaded, so it does nothing else on the
        // page.
        if (modelHasPad && m_camera.memory().loaded()) {
            if (ctrl)
                m_presetPanel->saveSlot(digit);
            else
                m_presetPanel->recallSlot(digit);
        }
        return true;
    }
    return false;
}

// Takes a snapshot through a one-shot connection. m_snapshotWait is non-null while a full frame is
// awaited, which limits requests to one at a time. The path is computed at the click and captured
// in the lambda.
void MainWindow::takeSnapshot()
{
    if (!m_preview.isRunning()) {
        showSnapshotNotice(tr("Start the preview to take a snapshot"));
        return;
    }
    if (m_snapshotWait)
        return; // one at a time
    const QString path = defaultSnapshotPath(shortDeviceName(m_currentDeviceName));
    m_snapshotWait = connect(&m_preview, &lumora::preview::PreviewRunner::onFullFrame, this, [this, path](const QImage &image) {
        // Disconnecting first means a second full frame cannot save again. Clearing the handle
        // lets the next snapshot start.
        disconnect(m_snapshotWait);
        m_snapshotWait = {};
        QString error;
        if (saveSnapshot(image, path, &error)) {
            m_lastSnapshot = path;
            qInfo().noquote() << "Snapshot saved:" << path;
            showSnapshotNotice(tr("Snapshot saved to %1").arg(path));
        } else {
            qWarning().noquote() << "Snapshot not saved:" << error;
            showSnapshotNotice(tr("Snapshot not saved: %1").arg(error));
        }
    });
    // The request is made only after the receiver is connected, so the frame cannot arrive with no
    // one listening.
    m_preview.requestFullFrame();
}

void MainWindow::showSnapshotNotice(const QString &text)
{
    m_snapshotNotice->setText(text);
    // adjustSize fits the label to the new text, and raise keeps it above the preview picture.
    m_snapshotNotice->adjustSize();
    m_snapshotNotice->show();
    m_snapshotNotice->raise();
    QTimer::singleShot(kNoticeMs, m_snapshotNotice, &QWidget::hide);
}
