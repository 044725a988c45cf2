// LABELS: worker
// The preview area of the real window, offscreen, on the simulated kernel.
#include "qt_tsan_suppressions.h"

#include "core/catalogue.h"
#include "gui/startup.h"
#include "gui/widgets/firstpaint.h"
#include "gui/widgets/previewsurface.h"
#include "preview/videostreamthread.h"
#include "sim/sim_kernel.h"
#include "gui/mainwindow.h"
#include "support/testsupport.h"

#include <QFile>
#include <QLabel>
#include <QHoverEvent>
#include <QMovie>
#include <QPointer>
#include <QThread>
#include <QToolButton>
#include <QtTest>

#include <condition_variable>
#include <mutex>

#include <linux/videodev2.h>

using namespace lumora;

namespace {

// Shared deadline for every polled check in this file, passed as the QTRY timeout.
const int kWaitMs = deadlineMs(5000);

// The default scenario; its cameras can be made to hang like a driver that
// stopped answering: a format request that does not return.
class Kernel : public sim::SimKernel {
public:
    // The scenario is loaded before the window exists, so the window finds its cameras when it is
    // built in init().
    Kernel() { loadScenario(defaultScenario()); }
    // Only VIDIOC_S_FMT can block. While m_hang is set, the calling thread records m_hung, wakes
    // any waiter and sleeps until setHanging(false). The request then goes on to the simulated
    // kernel as usual, so a released format request still completes normally. Every other request
    // passes straight through.
    int ioctl(int fd, unsigned long request, void *arg) override
    {
        if (request == VIDIOC_S_FMT) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_hang) {
                // m_hung is never reset, so hung() stays true once any format request has blocked
                // since this kernel was built.
                m_hung = true;
                m_changed.notify_all();
                // The wait releases m_mutex while asleep so setHanging can take it. The predicate
                // makes it sleep again on any wake while m_hang is still set.
                m_changed.wait(lock, [this] { return !m_hang; });
            }
        }
        return SimKernel::ioctl(fd, request, arg);
    }
    // notify_all wakes every blocked format request to recheck m_hang. Setting true affects only
    // requests that arrive afterwards.
    void setHanging(bool hang)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hang = hang;
        m_changed.notify_all();
    }
    // Read under the mutex because m_hung is written on the thread that issued the format request,
    // not the test thread.
    bool hung()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hung;
    }

private:
    // m_mutex guards both flags; m_changed is signalled on every change to either.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hang = false, m_hung = false;
};

// sendEvent delivers the hover at (5, 5), with (4, 4) as the old position, synchronously. The
// widget's handler has run before this returns, so callers can check its effect at once.
void hover(QWidget *widget, QEvent::Type type)
{
    QHoverEvent event(type, QPointF(5, 5), QPointF(4, 4));
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

class TestPreviewWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;
    // Not owned: installKernel in init() takes the kernel, and this pointer stays valid only until
    // the next installKernel call replaces it.
    Kernel *m_kernel = nullptr;

    // Looks the label up by object name among all of the window's descendants.
    QLabel *label(const char *name) const { return m_window->findChild<QLabel *>(QLatin1String(name)); }
    // A null pixmap means the preview surface shows no frame.
    QPixmap picture() const { return m_window->findChild<PreviewSurface *>()->picture(); }
    bool previewRuns() const { return m_window->m_preview.isRunning(); }

private Q_SLOTS:
    // Resources are loaded once, before any window is built.
    void initTestCase() { initLumoraResources(); }
    // The cameras and their feed threads go while the application still exists.
    void cleanupTestCase() { platform::installKernel(std::make_unique<sim::SimKernel>()); }

    // The default scenario: the window opens its first camera and previews it.
    void init()
    {
        // No settings file is left from an earlier test, so each window starts from defaults.
        QFile::remove(settingsFilePath());
        auto kernel = std::make_unique<Kernel>();
        m_kernel = kernel.get();
        // The kernel goes in before the window is constructed, so the window opens its camera
        // through it.
        platform::installKernel(std::move(kernel));
        // The window is built and shown anew for every test, and cleanup() destroys it.
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        // Until the first paint a preview start waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(hasBeenPainted(m_window.get()), kWaitMs);
    }

    // The window is destroyed before the settings file is removed, so anything saved while closing
    // does not reach the next test.
    void cleanup()
    {
        m_window->close();
        m_window.reset();
        QFile::remove(settingsFilePath());
    }

    // With the default camera opened at startup, the preview starts with no user action. The
    // start, loading and arrow icons all stay hidden, and the first picture fits the preview box.
    void refreshStartsPreviewAtOnce()
    {
        QVERIFY(m_window->m_isOpened);
        QVERIFY(m_window->m_isPreviewing);
        // The worker starts right after the window's first paint.
        QTRY_VERIFY_WITH_TIMEOUT(previewRuns(), kWaitMs);
        QVERIFY(label("labelCamera")->isHidden());
        QVERIFY(label("labelloading")->isHidden());
        // The up and down arrows stay hidden while previewing; stopIconDropsQueuedPictures checks
        // that they return after a stop.
        QVERIFY(label("labPreview_up")->isHidden() && label("labPreview_down")->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!picture().isNull(), kWaitMs);
        const QSize shown = picture().size();
        // The picture is scaled to fit inside m_previewWidth by m_previewHeight, never beyond it
        // in either direction.
        QVERIFY(shown.width() <= m_window->m_previewWidth && shown.height() <= m_window->m_previewHeight);
    }

    // The picture lies where a label would show it, on the area and under
    // its buttons, leaves the mouse to the area, follows the area's size and
    // goes with the preview.
    void pictureLiesOnTheArea()
    {
        QLabel *area = label("labPreview");
        auto *surface = m_window->findChild<PreviewSurface *>();
        // The surface must be exactly the picture's size, at the left edge of the area's contents
        // and centred vertically. For example, contents 562 high and a picture 500 high give a top
        // of inside.top() + 31.
        const auto liesRight = [&] {
            const QRect inside = area->contentsRect();
            const QSize size = picture().size();
            return surface->isVisible() && !size.isEmpty() &&
                   surface->geometry() == QRect(QPoint(inside.left(), inside.top() + (inside.height() - size.height()) / 2), size);
        };
        QTRY_VERIFY_WITH_TIMEOUT(liesRight(), kWaitMs);
        QCOMPARE(surface->parentWidget(), area);
        QVERIFY(surface->testAttribute(Qt::WA_OpaquePaintEvent));
        // childAt skips a child that is transparent to mouse events, so the point resolves to
        // something other than the surface.
        QVERIFY(area->childAt(surface->geometry().center()) != surface);
        const QObjectList layers = area->children();
        // Siblings are painted in child order, so an earlier index means the surface lies beneath
        // the snapshot button and the stop icon.
        QVERIFY(layers.indexOf(surface) < layers.indexOf(m_window->findChild<QToolButton *>("btnSnapshot")));
        QVERIFY(layers.indexOf(surface) < layers.indexOf(label("labelStop")));

        const QSize before = picture().size();
        // Growing the window by 160 by 90 must give a wider picture that still lies right.
        m_window->resize(m_window->width() + 160, m_window->height() + 90);
        QTRY_VERIFY_WITH_TIMEOUT(picture().width() > before.width() && liesRight(), kWaitMs);

        // Closing the camera hides the surface and clears its picture before the call returns; no
        // wait is needed.
        m_window->closeCurrentCamera();
        QVERIFY(surface->isHidden());
        QVERIFY(picture().isNull());
    }

    // Only "camera open" ends with a running preview; the other row checks that pressing start
    // with no camera falls back to the start icon.
    void startIconShowsLoadingThenStarts_data()
    {
        QTest::addColumn<bool>("cameraOpen");
        QTest::newRow("camera open") << true;
        QTest::newRow("no camera open") << false;
    }

    void startIconShowsLoadingThenStarts()
    {
        QFETCH(bool, cameraOpen);
        // The preview is stopped first, so the press below is the only thing that can start the
        // worker.
        m_window->stopCameraPreview();
        if (!cameraOpen)
            m_window->closeCurrentCamera();
        QVERIFY(!previewRuns());

        // A press with no release is enough: the icon acts on the press. The loading icon appears
        // at once, but the worker starts later.
        QTest::mousePress(label("labelCamera"), Qt::LeftButton);
        QVERIFY(label("labelCamera")->isHidden());
        QVERIFY(!label("labelloading")->isHidden());
        QVERIFY(!previewRuns());

        // The loading icon hides once the start attempt has ended, successfully or not.
        QTRY_VERIFY_WITH_TIMEOUT(label("labelloading")->isHidden(), kWaitMs);
        QCOMPARE(previewRuns(), cameraOpen);
        QCOMPARE(m_window->m_isPreviewing, cameraOpen);
        QCOMPARE(label("labelCamera")->isHidden(), cameraOpen);
        if (cameraOpen)
            QTRY_VERIFY_WITH_TIMEOUT(!picture().isNull(), kWaitMs);
    }

    void stopIconDropsQueuedPictures()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!picture().isNull(), kWaitMs);
        hover(label("labPreview"), QEvent::HoverEnter);
        QVERIFY(!label("labelStop")->isHidden());

        QTest::mousePress(label("labelStop"), Qt::LeftButton);
        QVERIFY(!previewRuns());
        QVERIFY(!m_window->m_isPreviewing);
        QVERIFY(!label("labelCamera")->isHidden());
        QVERIFY(label("labelStop")->isHidden());

        // A picture that was already queued when the stop came.
        m_window->slotOnReader(QImage(1920, 1080, QImage::Format_RGB32));
        // This flushes anything the slot posted, so a deferred update would already have run
        // before the check.
        QCoreApplication::sendPostedEvents();
        QVERIFY(picture().isNull());
        // With the preview stopped, the up and down arrows are shown again.
        QVERIFY(!label("labPreview_up")->isHidden() && !label("labPreview_down")->isHidden());
    }

    // The window's first paint comes before the preview's work.
    void previewWaitsForTheFirstPaint()
    {
        m_window->close();
        m_window.reset();
        m_window = std::make_unique<MainWindow>();
        // A window that has never been shown already means to preview, yet after pending events
        // are processed its worker has still not started.
        QVERIFY(m_window->m_isPreviewing);
        QCoreApplication::processEvents();
        QVERIFY(!previewRuns());
        m_window->show();
        QTRY_VERIFY_WITH_TIMEOUT(previewRuns(), kWaitMs);
        QVERIFY(hasBeenPainted(m_window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!picture().isNull(), kWaitMs);
    }

    // Starting again while running destroys the old thread and worker before slotStartPreview
    // returns, as the nulled QPointers show, and leaves a new pair running.
    void restartReplacesWorkerAndThread()
    {
        QPointer<QThread> oldThread = m_window->m_preview.thread();
        QPointer<VideoStreamThread> oldWorker = m_window->m_preview.worker();
        m_window->slotStartPreview();
        QVERIFY(oldThread.isNull());
        QVERIFY(oldWorker.isNull());
        QVERIFY(previewRuns());
        QTRY_VERIFY_WITH_TIMEOUT(m_window->m_preview.thread()->isRunning(), kWaitMs);
    }

    void stopGivesUpWaitingOnAHungCamera()
    {
        m_window->stopCameraPreview();
        // The hang is armed before the start, so the new worker's format request blocks.
        m_kernel->setHanging(true);
        m_window->slotStartPreview();
        QPointer<QThread> hung = m_window->m_preview.thread();
        // This waits until the worker is really blocked in VIDIOC_S_FMT, so the stop below meets a
        // hung worker and not one that has not started yet.
        QTRY_VERIFY_WITH_TIMEOUT(m_kernel->hung(), kWaitMs);

        // The stop must log exactly this warning; an expected message that never comes fails the
        // test.
        QTest::ignoreMessage(QtWarningMsg, "preview worker did not stop within 2000 ms; left to end on its own");
        // The stop returns after its bounded wait, and the window reports a stopped preview even
        // though the worker is still blocked.
        m_window->stopCameraPreview();
        QVERIFY(!previewRuns());
        QVERIFY(!label("labelCamera")->isHidden());

        // When the camera answers at last, the worker and its thread go away on their own.
        m_kernel->setHanging(false);
        // Releasing the hang lets the format request return; the abandoned thread then ends and is
        // deleted, which the QPointer observes.
        QTRY_VERIFY_WITH_TIMEOUT(hung.isNull(), kWaitMs);
    }

    void rightPressDoesNothing_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::newRow("start icon") << QStringLiteral("labelCamera");
        QTest::newRow("stop icon") << QStringLiteral("labelStop");
    }

    // A right press on either icon leaves the worker's thread, the preview state and both icons
    // unchanged.
    void rightPressDoesNothing()
    {
        QFETCH(QString, icon);
        QThread *const thread = m_window->m_preview.thread();
        QTest::mousePress(m_window->findChild<QLabel *>(icon), Qt::RightButton);
        QCOMPARE(m_window->m_preview.thread(), thread);
        QVERIFY(m_window->m_isPreviewing);
        QVERIFY(label("labelloading")->isHidden());
        QVERIFY(label("labelCamera")->isHidden());
    }

    // The stop icon appears only while the pointer is over the preview area during a preview. Over
    // the icon its style sheet switches to the hover image and then back to exactly the base
    // string.
    void hoverShowsStopIconOnlyWhilePreviewing()
    {
        hover(label("labPreview"), QEvent::HoverEnter);
        QVERIFY(!label("labelStop")->isHidden());
        hover(label("labPreview"), QEvent::HoverLeave);
        QVERIFY(label("labelStop")->isHidden());

        hover(label("labelStop"), QEvent::HoverEnter);
        QVERIFY(label("labelStop")->styleSheet().contains("icon-stop-hover.png"));
        hover(label("labelStop"), QEvent::HoverLeave);
        QCOMPARE(label("labelStop")->styleSheet(), QStringLiteral("background-image:url(:/qss/light/icon-stop.png)"));

        // After a left press stops the preview, hovering over the area no longer shows the stop
        // icon, and a hover move over the start icon switches it to its hover image.
        QTest::mousePress(label("labelStop"), Qt::LeftButton);
        hover(label("labPreview"), QEvent::HoverEnter);
        QVERIFY(label("labelStop")->isHidden());
        hover(label("labelCamera"), QEvent::HoverMove);
        QVERIFY(label("labelCamera")->styleSheet().contains("camera_disable-hover.png"));
    }

    void previewFollowsWindowWidth()
    {
        // The window frame's own width is taken off, so the outer frame comes out at exactly 1786
        // whatever the decorations add.
        const int frame = m_window->frameGeometry().width() - m_window->width();
        m_window->resize(1786 - frame, m_window->height());
        QCOMPARE(m_window->frameGeometry().width(), 1786);
        // At that width the preview area is 1000 by 562, 16:9 to within a pixel (1000 * 9 / 16 =
        // 562.5), and the cached size agrees.
        QCOMPARE(label("labPreview")->size(), QSize(1000, 562));
        QCOMPARE(m_window->m_previewWidth, 1000);
        QCOMPARE(m_window->m_previewHeight, 562);
    }
};

// QTEST_MAIN creates the application the widgets need and runs each private slot as a test, with
// init() and cleanup() around each.
QTEST_MAIN(TestPreviewWindow)
#include "test_preview_window.moc"
