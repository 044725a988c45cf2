/*
 * Turns SIGINT and SIGTERM into bytes written to a pipe that a QSocketNotifier watches. The
 * handler writes one byte per signal, take() drains and counts the bytes, and the destructor
 * restores the previous handlers before it closes the pipe.
 */
#include "cli/cli_signals.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

SignalWatch::SignalWatch()
{
    // If the pipe cannot be made, no notifier exists and the existing handlers are left untouched.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = &SignalWatch::handle;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &action, &m_previous[i]);
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
}

SignalWatch::~SignalWatch()
{
    m_notifier.reset();
    if (s_pipe[0] < 0)
        return;
    for (int i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &m_previous[i], nullptr);
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

int SignalWatch::take()
{
    char buffer[16];
    int count = 0;
    for (ssize_t n; (n = ::read(s_pipe[0], buffer, sizeof buffer)) > 0;)
        count += int(n);
    return count;
}

void SignalWatch::handle(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
    errno = saved;
}
