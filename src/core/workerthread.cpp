#include "core/workerthread.h"

#include <QEventLoop>

namespace lumora::core {

WorkerThread::~WorkerThread() { stop(kNoDeadline); }

std::shared_ptr<WorkerThread::Tracker> WorkerThread::track(QObject *worker, QThread *thread)
{
    auto tracker = std::make_shared<Tracker>();
    tracker->worker = worker;
    // Connected before the worker's own end below, so nobody reaches a worker
    // that is going with its thread.
    QObject::connect(thread, &QThread::finished, thread, [tracker] { tracker->forget(); }, Qt::DirectConnection);
    // A worker that never finishes its work (one that failed to start) goes with its thread.
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    // Direct: quit() is thread-safe, and an owner waiting for the thread must
    // not need its own event loop to end it.
    QObject::connect(worker, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
    // A thread left behind by a deadline deletes itself.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_thread = thread;
    m_tracker = tracker;
    return tracker;
}

bool WorkerThread::stop(int deadlineMs)
{
    if (!m_thread) {
        release(true);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_tracker->mutex);
        if (m_tracker->worker)
            m_stopWorker(m_tracker->worker);
    }
    // Ends the thread's event loop too, for a worker that is idle in it.
    m_thread->quit();
    const bool ended = deadlineMs < 0 ? m_thread->wait() : m_thread->wait(static_cast<unsigned long>(deadlineMs));
    release(ended);
    return ended;
}

void WorkerThread::join()
{
    if (m_thread) {
        QEventLoop loop;
        QObject::connect(m_thread, &QThread::finished, &loop, &QEventLoop::quit);
        // Already ended: the quit queues behind what the worker sent, so that
        // arrives all the same.
        if (m_thread->isFinished())
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec();
        // The loop may have run the thread's own deleteLater.
        if (m_thread)
            m_thread->wait();
    }
    release(true);
}

void WorkerThread::release(bool ended)
{
    if (ended)
        delete m_thread.data();
    m_thread.clear();
    m_tracker.reset();
    m_stopWorker = nullptr;
}

} // namespace lumora::core
