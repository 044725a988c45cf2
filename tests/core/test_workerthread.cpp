// LABELS: worker
// The one owner of a worker's thread: a worker that ends by itself, one that
// stops when asked, one that ignores the request past the deadline, and one
// that never finishes its work; each leaves no thread and no worker behind.

#include "core/workerthread.h"
#include "support/testsupport.h"

#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>

using lumora::core::WorkerThread;

namespace {

// Held shut by the test; a worker waiting on it cannot be hurried.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool stopAsked = false;

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

enum class Kind {
    EndsAlone,      // reports and finishes without being asked
    RunsUntilStop,  // waits until stop()
    IgnoresStop,    // waits for the gate only
    NeverFinishes,  // returns from start() without finishing; idles in its thread's loop
};

class Worker : public QObject {
    Q_OBJECT
public:
    Worker(Kind kind, std::shared_ptr<Gate> gate) : m_kind(kind), m_gate(std::move(gate)) {}

public slots:
    void start()
    {
        if (m_kind == Kind::NeverFinishes)
            return;
        if (m_kind != Kind::EndsAlone) {
            std::unique_lock<std::mutex> lock(m_gate->mutex);
            m_gate->changed.wait(lock, [this] { return m_gate->open || (m_kind == Kind::RunsUntilStop && m_gate->stopAsked); });
        }
        emit report(42);
        emit workFinished();
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        m_gate->stopAsked = true;
        m_gate->changed.notify_all();
    }

signals:
    void report(int value);
    void workFinished();

private:
    const Kind m_kind;
    const std::shared_ptr<Gate> m_gate;
};

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestWorkerThread : public QObject {
    Q_OBJECT

private slots:
    void joinDeliversTheReportAndLeavesNothing_data()
    {
        QTest::addColumn<bool>("endedBefore");
        QTest::newRow("ends while joined") << false;
        QTest::newRow("ended before the join") << true;
    }

    // join() returns once the worker has finished and its report has arrived
    // on this thread; the thread and the worker are gone by then.
    void joinDeliversTheReportAndLeavesNothing()
    {
        QFETCH(bool, endedBefore);
        auto gate = std::make_shared<Gate>();
        WorkerThread owner;
        auto *created = new Worker(endedBefore ? Kind::EndsAlone : Kind::IgnoresStop, gate);
        QVector<int> reports;
        QObject receiver; // the connection goes with the test's locals
        connect(created, &Worker::report, &receiver, [&](int value) { reports << value; });
        // Watched before it starts: it may be gone before start() returns.
        QPointer<Worker> worker = created;
        owner.start(created);
        QPointer<QThread> thread = owner.thread();
        QVERIFY(owner.isActive());
        if (endedBefore)
            QVERIFY(thread->wait(deadlineMs(5000))); // no events handled: the report waits in the queue
        else
            QTimer::singleShot(0, &receiver, [gate] { gate->release(); }); // runs inside the join
        owner.join();
        QCOMPARE(reports, QVector<int>{42});
        QVERIFY(!owner.isActive());
        QVERIFY(thread.isNull());
        QVERIFY(worker.isNull());
    }

    void stopEndsTheWorker_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("reports");
        QTest::newRow("runs until stopped") << Kind::RunsUntilStop << true;
        QTest::newRow("never finishes its work") << Kind::NeverFinishes << false;
    }

    // A stop within the deadline asks the worker, ends the thread's loop too,
    // and deletes both.
    void stopEndsTheWorker()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, reports);
        auto gate = std::make_shared<Gate>();
        WorkerThread owner;
        bool reported = false;
        auto *created = new Worker(kind, gate);
        QObject receiver; // the connection goes with the test's locals
        connect(created, &Worker::report, &receiver, [&] { reported = true; });
        QPointer<Worker> worker = created;
        owner.start(created);
        QPointer<QThread> thread = owner.thread();
        QTRY_VERIFY_WITH_TIMEOUT(thread->isRunning(), deadlineMs(5000));
        QVERIFY(owner.stop(deadlineMs(10000)));
        QVERIFY(thread.isNull());
        QVERIFY(worker.isNull());
        QVERIFY(!owner.isActive());
        QCoreApplication::processEvents();
        QCOMPARE(reported, reports);
    }

    // Past the deadline the owner lets go: it is free at once, and the worker
    // and its thread go by themselves once the worker ends.
    void deadlineLeavesTheThreadToEndAlone()
    {
        auto gate = std::make_shared<Gate>();
        WorkerThread owner;
        auto *created = new Worker(Kind::IgnoresStop, gate);
        QPointer<Worker> worker = created;
        owner.start(created);
        QPointer<QThread> thread = owner.thread();
        QVERIFY(!owner.stop(50));
        QVERIFY(!owner.isActive());
        QVERIFY(!thread.isNull());
        // The owner no longer reaches the worker it let go.
        bool reached = false;
        owner.withWorker<Worker>([&](Worker *) { reached = true; });
        QVERIFY(!reached);
        gate->release();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), deadlineMs(5000));
        QVERIFY(worker.isNull());
    }

    // withWorker reaches the worker only until it has finished.
    void withWorkerOnlyWhileItRuns()
    {
        auto gate = std::make_shared<Gate>();
        WorkerThread owner;
        owner.start(new Worker(Kind::IgnoresStop, gate));
        int reached = 0;
        owner.withWorker<Worker>([&](Worker *) { ++reached; });
        QCOMPARE(reached, 1);
        QPointer<QThread> thread = owner.thread();
        gate->release();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), deadlineMs(5000));
        owner.withWorker<Worker>([&](Worker *) { ++reached; });
        QCOMPARE(reached, 1);
    }

    // Starting anew, or the owner going, stops the worker it has first.
    void ownerGoingStopsItsWorker()
    {
        auto first = std::make_shared<Gate>();
        auto second = std::make_shared<Gate>();
        QPointer<Worker> a, b;
        QPointer<QThread> threadA, threadB;
        {
            WorkerThread owner;
            a = new Worker(Kind::RunsUntilStop, first);
            owner.start(a.data());
            threadA = owner.thread();
            b = new Worker(Kind::RunsUntilStop, second);
            owner.start(b.data());
            threadB = owner.thread();
            QVERIFY(first->stopAsked);
            QVERIFY(a.isNull() && threadA.isNull());
            QVERIFY(!b.isNull());
        }
        QVERIFY(second->stopAsked);
        QVERIFY(b.isNull() && threadB.isNull());
    }
};

QTEST_MAIN(TestWorkerThread)
#include "test_workerthread.moc"
