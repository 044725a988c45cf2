#pragma once
// Owns the live-preview worker and its thread: starts one for a camera,
// passes on what the current worker sends (never what a replaced or stopped
// one still had queued), and stops it within a bounded wait, since a read
// from a driver that stopped answering cannot be cut short.

#include "core/workerthread.h"
#include "platform/kernel.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVector>

class VideoStreamThread;

namespace lumora::preview {

class PreviewRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kStopWaitMs = 2000;

    explicit PreviewRunner(QObject *parent = nullptr);
    // Stops a running worker.
    ~PreviewRunner() override;

    // A worker for the capture node `alias`, decoding for `shownSize`; a
    // running one is stopped first.
    void start(const QString &alias, QSize shownSize);
    // Ends the worker and its thread, waiting at most kStopWaitMs; one that
    // does not end by then is left to end, and go, on its own.
    void stop();
    // From start() until stop().
    bool isRunning() const { return m_thread.isActive(); }
    // The running worker and its thread; null when none.
    VideoStreamThread *worker() const { return isRunning() ? m_worker : nullptr; }
    QThread *thread() const { return m_thread.thread(); }
    // The area the pictures are shown in (see VideoStreamThread).
    void setShownSize(QSize area);
    // The next frame also goes out at full resolution, through onFullFrame.
    void requestFullFrame();

Q_SIGNALS:
    // What the running worker sends (see VideoStreamThread).
    void onReader(QImage image);
    void onFullFrame(QImage image);
    void cameraBusy(QVector<lumora::platform::NodeHolder> holders);

private:
    core::WorkerThread m_thread;
    VideoStreamThread *m_worker = nullptr;
    // Counts the workers started; a report from an earlier one is dropped.
    quint64 m_generation = 0;
};

} // namespace lumora::preview
