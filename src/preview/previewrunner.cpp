/*
 * Starts, stops and feeds the preview worker through a core::WorkerThread, relaying the worker's
 * three signals through lambdas that each carry the generation they were connected under. Because
 * start() calls stop() first and both raise m_generation, a report still queued from an older
 * worker compares unequal on arrival and is dropped. Size and full-frame requests reach the worker
 * through withWorker rather than through m_worker.
 */
#include "preview/previewrunner.h"

#include "preview/videostreamthread.h"

#include <QDebug>

namespace lumora::preview {

PreviewRunner::PreviewRunner(QObject *parent) : QObject(parent) {}

PreviewRunner::~PreviewRunner() { stop(); }

void PreviewRunner::start(const QString &alias, QSize shownSize)
{
    stop();
    auto *worker = new VideoStreamThread(alias);
    worker->setShownSize(shownSize);
    // Raised before the connections so the lambdas capture the new value: after a first and a
    // second start, stop() and start() have taken it from 1 to 3, so the first worker's lambdas,
    // holding 1, emit nothing.
    const quint64 generation = ++m_generation;
    // Queued to this thread: checked on arrival, so whatever an earlier worker
    // had queued is dropped.
    connect(worker, &VideoStreamThread::onReader, this, [this, generation](const QImage &image) {
        if (generation == m_generation)
            emit onReader(image);
    });
    connect(worker, &VideoStreamThread::onFullFrame, this, [this, generation](const QImage &image) {
        if (generation == m_generation)
            emit onFullFrame(image);
    });
    connect(worker, &VideoStreamThread::cameraBusy, this,
            [this, generation](const QVector<lumora::platform::NodeHolder> &holders) {
                if (generation == m_generation)
                    emit cameraBusy(holders);
            });
    m_worker = worker;
    m_thread.start(worker);
}

void PreviewRunner::stop()
{
    if (!m_thread.isActive())
        return;
    // A worker left behind by the time limit must not reach a later preview.
    ++m_generation;
    // Cleared before the bounded wait, so a worker left running past the limit is no longer
    // reachable through this pointer.
    m_worker = nullptr;
    if (!m_thread.stop(kStopWaitMs))
        qWarning() << "preview worker did not stop within" << kStopWaitMs << "ms; left to end on its own";
}

void PreviewRunner::setShownSize(QSize area)
{
    // Goes through the thread rather than m_worker, which stop() clears.
    m_thread.withWorker<VideoStreamThread>([area](VideoStreamThread *worker) { worker->setShownSize(area); });
}

void PreviewRunner::requestFullFrame()
{
    m_thread.withWorker<VideoStreamThread>([](VideoStreamThread *worker) { worker->requestFullFrame(); });
}

} // namespace lumora::preview
