// SignalWatch: the self-pipe for SIGINT and SIGTERM.
#include "platform/ui/signal_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <utility>

namespace platform::ui {

namespace {

// Carries SIGINT and SIGTERM from the handler to the Qt event loop through a pipe. The handler
// writes to the descriptor in g_signalPipe; a notifier on the read end drains the pipe and makes
// the callback. The constructor publishes the write end before it installs the handlers, and the
// destructor undoes the steps in reverse. The order of this array also indexes Impl::previous.
constexpr int kSignals[] = {SIGINT, SIGTERM};

// The write end of the current watch's pipe, -1 without one.
std::atomic<int> g_signalPipe{-1};

void OnTerminationSignal(int) {
    // write can change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const int fd = g_signalPipe.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
    // The next one ends the process without waiting for the window loop.
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    // Both are reset, so SIGINT followed by SIGTERM also ends the process.
    for (int signal : kSignals) {
        sigaction(signal, &defaults, nullptr);
    }
    errno = savedErrno;
}

}  // namespace

struct SignalWatch::Impl {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> pNotifier;
    struct sigaction previous[2] = {};
    std::function<void()> onSignal;
    bool bCalled = false;
};

SignalWatch::SignalWatch(std::function<void()> onSignal) : m_pImpl(std::make_unique<Impl>()) {
    Impl& d = *m_pImpl;
    d.onSignal = std::move(onSignal);
    // Non-blocking, so that the drain loop ends on an empty pipe and the handler cannot hang on a
    // full one. On failure no handler is installed, and the destructor knows this by the negative
    // descriptor.
    if (pipe2(d.fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        d.fds[0] = d.fds[1] = -1;
        return;
    }
    d.pNotifier = std::make_unique<QSocketNotifier>(d.fds[0], QSocketNotifier::Read);
    QObject::connect(d.pNotifier.get(), &QSocketNotifier::activated, d.pNotifier.get(), [&d]() {
        char buffer[16];
        while (read(d.fds[0], buffer, sizeof buffer) > 0) {
        }
        if (!d.bCalled && d.onSignal) {
            // Set before the call, so that an event loop run inside onSignal cannot call it a
            // second time.
            d.bCalled = true;
            d.onSignal();
        }
    });
    g_signalPipe.store(d.fds[1]);
    struct sigaction action = {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &action, &d.previous[i]);
    }
}

SignalWatch::~SignalWatch() {
    Impl& d = *m_pImpl;
    if (d.fds[0] < 0) {
        return;
    }
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &d.previous[i], nullptr);
    }
    g_signalPipe.store(-1);
    d.pNotifier.reset();
    close(d.fds[0]);
    close(d.fds[1]);
}

}  // namespace platform::ui
