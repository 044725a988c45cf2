// The main window's preview area: starting and stopping the preview worker,
// showing its pictures, and the start and stop icons.

#include "gui/widgets/firstpaint.h"
#include "preview/previewdecoder.h"
#include "gui/widgets/previewsurface.h"
#include "gui/mainwindow.h"
#include "gui/mainwindow_form.h"

#include <QDebug>
#include <QEvent>
#include <QMouseEvent>
#include <QMovie>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// Delay between clicking the camera icon and slotStartPreview. The loading animation plays in the
// meantime.
constexpr int kStartDelayMs = 1000;
// The frame width the preview leaves to the control pages.
constexpr int kSidePanelWidth = 786;

const char *const kCameraStyle = "background-image:url(:/qss/light/camera_disable.png)";
const char *const kCameraHoverStyle = "background-image:url(:/qss/light/camera_disable-hover.png)";
const char *const kStopStyle = "background-image:url(:/qss/light/icon-stop.png)";
const char *const kStopHoverStyle = "background-image:url(:/qss/light/icon-stop-hover.png)";

} // namespace

void MainWindow::stopVideoWorker() { m_preview.stop(); }

// Starts or restarts the preview. With no camera open it only puts the camera icon back. A running
// worker is stopped first, so only one runs. The sliders are refreshed before the worker is
// launched.
void MainWindow::slotStartPreview()
{
    qDebug() << "currentRow" << ui->listWidgetCamera->currentRow();
    if (!m_isOpened) {
        m_isPreviewing = false;
        (m_isDarkTheme ? m_loadingMovieDark : m_loadingMovieLight)->stop();
        ui->labelloading->hide();
        ui->labelCamera->show();
        return;
    }
    if (m_preview.isRunning()) {
        qDebug().noquote() << "slotStartPreview::" + QString(101, QLatin1Char('#'));
        stopVideoWorker();
    }
    qDebug() << "slotStartPreview::m_nCurrentCameraIndex" << m_nCurrentCameraIndex;
    slotUpdateSliderValue(true);

    // Decoding and the camera's start-up wait until the window is on screen.
    if (hasBeenPainted(this))
        launchVideoWorker();
    else
        whenFirstPainted(this, [this] {
            // Conditions are checked again at first paint, because the camera may have closed, the
            // preview may have stopped, or a worker may have started in the meantime.
            if (m_isPreviewing && m_isOpened && !m_preview.isRunning())
                launchVideoWorker();
        });

    // The flag is set after scheduling; the deferred launch above reads it when it runs.
    m_isPreviewing = true;
    ui->labelloading->hide();
    ui->labelCamera->hide();
    // A retry keeps the busy message up until a picture arrives.
    if (!m_previewBusy) {
        ui->labPreview_up->hide();
        ui->labPreview_down->hide();
    }
}

void MainWindow::launchVideoWorker()
{
    // UniqueConnection stops repeated launches from stacking duplicate connections, which would
    // deliver each picture or busy report more than once.
    connect(&m_preview, &lumora::preview::PreviewRunner::onReader, this, &MainWindow::slotOnReader, Qt::UniqueConnection);
    connect(&m_preview, &lumora::preview::PreviewRunner::cameraBusy, this, &MainWindow::showCameraBusy, Qt::UniqueConnection);
    m_preview.start(m_currentDeviceAlias, previewPixels());
}

// Stops the worker and shows the start icon again. It leaves m_isPreviewing alone; callers such as
// stopPreviewByIcon clear it.
void MainWindow::stopCameraPreview()
{
    if (m_preview.isRunning()) {
        qDebug() << "stop camera!";
        stopVideoWorker();
    }
    ui->labelloading->hide();
    ui->labelCamera->show();
    ui->labelStop->hide();
}

void MainWindow::stopPreviewByIcon()
{
    // Clearing the flag first means a pending retry or first-paint launch finds the preview
    // stopped.
    m_isPreviewing = false;
    leaveCameraBusy();
    stopCameraPreview();
}

// On the first call, the form's hint texts are saved and word wrap is turned on. An empty headline
// and detail together bring the saved hints back.
void MainWindow::setPreviewMessage(const QString &headline, const QString &detail)
{
    if (m_previewHintUp.isNull()) {
        m_previewHintUp = ui->labPreview_up->text();
        m_previewHintDown = ui->labPreview_down->text();
        ui->labPreview_up->setWordWrap(true);
        ui->labPreview_down->setWordWrap(true);
    }
    const bool hints = headline.isEmpty() && detail.isEmpty();
    ui->labPreview_up->setText(hints ? m_previewHintUp : headline);
    ui->labPreview_down->setText(hints ? m_previewHintDown : detail);
}

// The worker is always stopped, but the message only appears while a camera is open and
// previewing. Holders are listed as "name (pid N)", and with none listed a generic line is shown.
// The retry timer is created once, then started only if it is not already running.
void MainWindow::showCameraBusy(const QVector<lumora::platform::NodeHolder> &holders)
{
    stopVideoWorker();
    if (!m_isOpened || !m_isPreviewing)
        return;
    QStringList names;
    for (const lumora::platform::NodeHolder &holder : holders)
        names.append(tr("%1 (pid %2)").arg(holder.name).arg(holder.pid));
    const QString headline = names.isEmpty() ? tr("The camera is in use by another application.")
                                             : tr("The camera is in use by %1.").arg(names.join(QStringLiteral(", ")));
    setPreviewMessage(headline, tr("Its controls still work here. The preview starts by itself when the camera is free."));
    m_previewBusy = true;
    m_previewSurface->clear();
    ui->labelloading->hide();
    ui->labelCamera->hide();
    ui->labelStop->hide();
    ui->labPreview_up->show();
    ui->labPreview_down->show();
    if (!m_busyRetryTimer) {
        m_busyRetryTimer = new QTimer(this);
        m_busyRetryTimer->setInterval(kBusyRetryMs);
        connect(m_busyRetryTimer, &QTimer::timeout, this, &MainWindow::retryBusyPreview);
    }
    if (!m_busyRetryTimer->isActive())
        m_busyRetryTimer->start();
}

// When the camera has closed or the preview was stopped, it leaves the busy state, which stops the
// timer. Otherwise slotStartPreview is tried again, and it keeps the busy message up because
// m_previewBusy is still set.
void MainWindow::retryBusyPreview()
{
    if (!m_isOpened || !m_isPreviewing) {
        leaveCameraBusy();
        return;
    }
    // Only while someone can see it; a hidden window has no use for the camera.
    if (!isVisible() || isMinimized() || m_preview.isRunning())
        return;
    slotStartPreview();
}

// The timer stops on every call. std::exchange clears m_previewBusy and returns its old value, so
// the hints are restored only when the window really was busy. The hint labels are hidden only if
// a preview is actually running.
void MainWindow::leaveCameraBusy()
{
    if (m_busyRetryTimer)
        m_busyRetryTimer->stop();
    if (!std::exchange(m_previewBusy, false))
        return;
    setPreviewMessage(QString(), QString());
    if (m_isPreviewing && m_preview.isRunning()) {
        ui->labPreview_up->hide();
        ui->labPreview_down->hide();
    }
}

void MainWindow::startPreviewAfterDelay()
{
    ui->labelCamera->hide();
    (m_isDarkTheme ? m_loadingMovieDark : m_loadingMovieLight)->start();
    ui->labelloading->show();
    QTimer::singleShot(kStartDelayMs, this, &MainWindow::slotStartPreview);
}

// repaint draws the cleared surface and the hints at once, rather than at the next event loop
// pass.
void MainWindow::showPreviewHints()
{
    m_previewSurface->clear();
    ui->labPreview_up->show();
    ui->labPreview_down->show();
    ui->labPreview->repaint();
}

QSize MainWindow::previewPixels() const
{
    // The size comes from the logical size that resizeEvent stores, passed through the preview
    // surface.
    return m_previewSurface->pixelSize(QSize(m_previewWidth, m_previewHeight));
}

void MainWindow::slotOnReader(QImage image)
{
    // A null picture, no camera, or a stopped preview shows the hints instead of a picture.
    if (image.isNull() || m_noCamera || !m_isPreviewing) {
        showPreviewHints();
        return;
    }
    if (m_previewBusy)
        leaveCameraBusy();
    // The worker sends pictures at the shown size; only one decoded before
    // the last resize, or on a screen of another scale, still needs scaling
    // here. The window may have moved to such a screen: the worker hears of
    // the size there with every picture.
    const QSize area = previewPixels();
    m_preview.setShownSize(area);
    // A picture is used as it is only if the decoder would show it at its own size and it comes
    // within 8 pixels of the width it would be scaled to. For example, a 1280-wide picture in an
    // area where it would scale to about 1132 passes (1288 > 1132). A 1000-wide one that would
    // scale up to about 1130 is rescaled here.
    const bool fits = PreviewDecoder::shownSize(image.size(), area) == image.size();
    const bool fills = image.width() + 8 > image.size().scaled(area, Qt::KeepAspectRatio).width();
    if (fits && fills) {
        m_previewSurface->setPicture(image);
        return;
    }
    m_previewSurface->setPicture(image.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// The stop icon shows while the pointer is over the preview during a preview. Hovering the camera
// or stop icon swaps its image. A left press on either icon starts or stops the preview. True is
// returned only for those presses. The hover events come from WA_Hover, which setupShell sets.
bool MainWindow::previewLabelEvent(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool hoverIn = type == QEvent::HoverEnter || type == QEvent::HoverMove;
    const bool hoverOut = type == QEvent::HoverLeave;
    if (watched == ui->labPreview) {
        if (m_isPreviewing && (hoverIn || hoverOut))
            ui->labelStop->setVisible(hoverIn);
        return false;
    }
    const bool isCamera = watched == ui->labelCamera;
    if (!isCamera && watched != ui->labelStop)
        return false;
    if (hoverIn || hoverOut) {
        const char *style = isCamera ? (hoverIn ? kCameraHoverStyle : kCameraStyle) : (hoverIn ? kStopHoverStyle : kStopStyle);
        static_cast<QWidget *>(watched)->setStyleSheet(QString::fromLatin1(style));
        return false;
    }
    if (type != QEvent::MouseButtonPress || static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
        return false;
    if (isCamera)
        startPreviewAfterDelay();
    else
        stopPreviewByIcon();
    return true;
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    const QRect frame = frameGeometry();
    // frameGeometry includes the window frame. std::max keeps the width at 0 or more when the
    // frame is narrower than the side panel. The preview height is always 9/16 of the width.
    const int width = std::max(0, frame.width() - kSidePanelWidth);
    ui->labPreview->setFixedSize(width, width * 9 / 16);
    m_previewWidth = width;
    m_previewHeight = width * 9 / 16;
    if (m_preview.isRunning())
        m_preview.setShownSize(previewPixels());
    qDebug() << "window size change" << frame.width() << frame.height();
}
