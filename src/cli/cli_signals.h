#pragma once
// SIGINT and SIGTERM turned into events of the main loop while a watch lives;
// the handlers it replaced come back when it goes.

#include <QSocketNotifier>

#include <csignal>
#include <memory>

class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    Q_DISABLE_COPY(SignalWatch)

    // Readable when a signal arrived; null when the watch could not be set up.
    QSocketNotifier *notifier() const { return m_notifier.get(); }
    // The interrupts that arrived since the last call.
    int take();

private:
    static void handle(int);
    static constexpr int kSignals[2] = {SIGINT, SIGTERM};
    // A signal handler has no other way to its watch; one watch at a time.
    static inline int s_pipe[2] = {-1, -1};
    struct sigaction m_previous[2] = {};
    std::unique_ptr<QSocketNotifier> m_notifier;
};
