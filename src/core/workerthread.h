#pragma once
// Owns one worker object on a thread of its own, for the thread that starts
// it (the GUI or main thread, whose event loop gets the worker's reports).
//
// A worker has the shape start() / stop() / workFinished(): the thread's
// start runs start(), the worker deletes itself once it has finished (or, if
// it never finishes, when its thread ends), and the thread ends with it.
// stop() asks the worker to stop and waits for its thread, at most a
// deadline; join() waits while this thread's events keep being handled.
// Either deletes the ended thread, so nothing is left for Qt's exit.

#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

namespace lumora::core {

class WorkerThread {
public:
    static constexpr int kNoDeadline = -1;

    WorkerThread() = default;
    // Stops the worker without a deadline.
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Moves `worker` (no parent) to a new thread and starts it. A worker
    // still owned is stopped first, without a deadline.
    template <class Worker>
    Worker *start(Worker *worker)
    {
        stop(kNoDeadline);
        auto *thread = new QThread;
        worker->moveToThread(thread);
        const std::shared_ptr<Tracker> tracker = track(worker, thread);
        QObject::connect(thread, &QThread::started, worker, &Worker::start);
        QObject::connect(worker, &Worker::workFinished, worker, [tracker] { tracker->forget(); },
                         Qt::DirectConnection);
        QObject::connect(worker, &Worker::workFinished, worker, &QObject::deleteLater);
        m_stopWorker = [](QObject *w) { static_cast<Worker *>(w)->stop(); };
        thread->start(QThread::InheritPriority);
        return worker;
    }

    // True from start() until the thread has ended and been stopped or joined.
    bool isActive() const { return !m_thread.isNull(); }
    QThread *thread() const { return m_thread.data(); }
    // Runs `action` on the worker unless it has finished; any thread may
    // call it, the worker cannot go away meanwhile.
    template <class Worker, class Action>
    void withWorker(Action action) const
    {
        if (!m_tracker)
            return;
        std::lock_guard<std::mutex> lock(m_tracker->mutex);
        if (auto *worker = qobject_cast<Worker *>(m_tracker->worker))
            action(worker);
    }

    // Asks the worker to stop and waits up to `deadlineMs` (kNoDeadline: for
    // as long as it takes) for its thread to end. False when the deadline
    // passed: the thread is left to end and delete itself, the worker with it,
    // and this owner is free for the next one.
    bool stop(int deadlineMs);
    // Waits for the worker to finish by itself, handling this thread's events
    // meanwhile, so whatever the worker queued to it arrives first.
    void join();

private:
    struct Tracker {
        std::mutex mutex;
        QObject *worker = nullptr; // until the worker finishes or its thread ends
        void forget()
        {
            std::lock_guard<std::mutex> lock(mutex);
            worker = nullptr;
        }
    };
    std::shared_ptr<Tracker> track(QObject *worker, QThread *thread);
    void release(bool ended);

    QPointer<QThread> m_thread;
    std::shared_ptr<Tracker> m_tracker;
    std::function<void(QObject *)> m_stopWorker;
};

} // namespace lumora::core
