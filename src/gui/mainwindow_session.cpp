// The camera session: selecting a list entry, opening its camera, closing it.

#include "gui/mainwindow.h"

#include "core/catalogue.h"
#include "gui/cameraitemroles.h"
#include "gui/widgets/previewsurface.h"
#include "gui/mainwindow_form.h"

#include <QDebug>
#include <QListWidgetItem>
#include <QMovie>
#include <QTimer>

namespace {

// Wait between switching cameras and starting the preview, while the loading animation plays.
constexpr int kPreviewDelayMs = 1000;

// Reads a list item's data roles. An item is usable only with an index other than -1 and a
// non-empty name and path; the alias may be empty.
struct EntryIdentity {
    int index;
    QString friendlyName;
    QString pathId;
    QString alias;

    explicit EntryIdentity(const QListWidgetItem *entry)
        : index(entry->data(kRoleIndex).toInt()), friendlyName(entry->data(kRoleFriendlyName).toString()),
          pathId(entry->data(kRolePathId).toString()), alias(entry->data(kRoleAlias).toString())
    {
    }
    bool usable() const { return index != -1 && !friendlyName.isEmpty() && !pathId.isEmpty(); }
    // CameraDeviceInfo takes index, path, name and alias, an order that differs from this struct's
    // fields.
    CameraDeviceInfo info() const { return {index, pathId, friendlyName, alias}; }
};

} // namespace

// The old camera is closed before the new one opens. The open flags and controls are set only when
// the open succeeds. applyModelTraits runs in every case, and last, so a model's limits override
// setControlsEnabled(true).
void MainWindow::selectCamera(QListWidgetItem *entry)
{
    if (!entry)
        return;
    const EntryIdentity id(entry);
    if (!id.usable())
        return;
    m_currentDeviceName = id.friendlyName;
    m_currentDevicePath = id.pathId;
    m_currentDeviceAlias = id.alias;
    qInfo().noquote() << "current open camera name:" << id.friendlyName;
    m_cameraModel = modelFromFriendlyName(id.friendlyName);
    qInfo() << "current open camera model:" << m_cameraModel;

    // Closing clears the session, the flags and the feature combo boxes before they are filled for
    // the new entry.
    closeCurrentCamera();
    fillFeatureLists();
    if (openCameraCapture(id.info())) {
        m_noCamera = false;
        m_isOpened = true;
        setControlsEnabled(true);
    }
    applyModelTraits(id.pathId);
}

// Like a single click, but it also starts the preview after kPreviewDelayMs, with the loading
// animation showing in the meantime.
void MainWindow::slotSwitchCameraItem(QListWidgetItem *item)
{
    if (!item)
        return;
    const EntryIdentity id(item);
    if (!id.usable())
        return;
    // A click on the camera that is already open does nothing at all.
    if (id.friendlyName == m_currentDeviceName && id.pathId == m_currentDevicePath && m_isOpened)
        return;
    selectCamera(item);
    ui->labelCamera->hide();
    if (QMovie *loading = m_isDarkTheme ? m_loadingMovieDark : m_loadingMovieLight)
        loading->start();
    ui->labelloading->show();
    QTimer::singleShot(kPreviewDelayMs, this, &MainWindow::slotStartPreview);
}

// A single click selects and opens the camera without starting the preview.
void MainWindow::slotOnSingleClickedCameraItem(QListWidgetItem *item)
{
    selectCamera(item);
}

void MainWindow::setupCameraSession()
{
    connect(&m_session, &lumora::camera::CameraSession::captureBound, this, [this](bool bound, int position) {
        qInfo() << "dshow detect camera :" << (bound ? 1 : 0);
        qInfo() << "openCameraCapture::m_nCurrentCameraIndex" << position;
        // The capture position the session reports becomes the current camera index;
        // closeCurrentCamera resets it to -1.
        m_nCurrentCameraIndex = position;
    });
    connect(&m_session, &lumora::camera::CameraSession::channelOpened, this, [this](bool bound) {
        Q_EMIT onCameraState(bound ? kCameraConnected : kCameraDisconnected, m_session.current().friendlyName);
        ui->labelDevModel->setText(m_session.current().friendlyName);
    });
}

// Entries with no path or name are refused before the session is asked to open.
bool MainWindow::openCameraCapture(const CameraDeviceInfo &info)
{
    if (info.pathId.isEmpty() || info.friendlyName.isEmpty())
        return false;
    if (!m_session.open(info)) {
        qInfo() << "UVC init failed!";
        return false;
    }
    return true;
}

// Always returns true. The preview surface is cleared and the hints are shown only if a worker was
// running. The flags, busy state, controls and combo boxes are reset even when no camera was open,
// and the panels then refresh for the closed state.
bool MainWindow::closeCurrentCamera()
{
    if (m_preview.isRunning()) {
        qInfo() << "Thread video quit 111.";
        stopVideoWorker();
        qInfo() << "Thread video quit 222.";
        m_previewSurface->clear();
        ui->labPreview_up->show();
        ui->labPreview_down->show();
        ui->labPreview->repaint();
    }
    m_isPreviewing = false;
    leaveCameraBusy();
    m_session.close();
    m_nCurrentCameraIndex = -1;
    m_isOpened = false;
    setControlsEnabled(false);
    clearFeatureComboBoxes();
    showCameraMemory();
    return true;
}
