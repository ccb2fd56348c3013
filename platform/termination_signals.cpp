/*
 * Turns termination signals into calls of a callback from the Qt event loop. The handler only
 * writes the signal number into a pipe, since little else is allowed there; the notifier then
 * wakes onReadable(), which passes each number on.
 */
#include "platform/termination_signals.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGHUP, SIGINT};

// Written by the handler, on whatever thread the signal arrives; -1 while no watch lives.
std::atomic<int> g_writeEnd{-1};
int g_readEnd = -1;
std::atomic<bool> g_watching{false};
struct sigaction g_previous[kSignals.size()];

void onSignal(int signal) {
    // write() may change errno under the code that was interrupted.
    const int saved = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // A full pipe already holds enough to end the program: the byte may be dropped.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> ending, QObject* parent)
    : QObject(parent), m_ending(std::move(ending)) {
    // One watch at a time: a further object gets no notifier, and its destructor then leaves the
    // shared state alone.
    if (g_watching.exchange(true))
        return;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_watching = false;
        return;
    }
    g_readEnd = pipe[0];
    g_writeEnd = pipe[1];
    m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
    // Handlers go in last, when the pipe and notifier are ready for them.
    for (size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

TerminationSignals::~TerminationSignals() {
    if (!m_notifier)
        return;
    // The former handlers return before the pipe is closed.
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    const int writeEnd = g_writeEnd.exchange(-1);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(writeEnd);
    ::close(g_readEnd);
    g_readEnd = -1;
    g_watching = false;
}

void TerminationSignals::onReadable() {
    unsigned char bytes[16];
    for (;;) {
        // The pipe is non-blocking, so an emptied one returns -1 and ends the loop.
        const ssize_t n = ::read(g_readEnd, bytes, sizeof bytes);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            if (m_ending)
                m_ending(bytes[i]);
    }
}

} // namespace platform
