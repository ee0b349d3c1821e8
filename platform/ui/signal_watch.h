// SignalWatch: SIGINT and SIGTERM as a call on the window loop.
//
// While a SignalWatch lives, the first SIGINT or SIGTERM writes a byte into a pipe (the only
// thing a signal handler may safely do here, on whatever thread the signal lands) and puts the
// default dispositions back, so that a second signal ends the process at once; the window
// loop reads the byte and calls onSignal once. Destroying the watch restores the dispositions
// that were there before and closes the pipe.
//
// Ownership: the watch owns the pipe and its notifier. One watch at a time per process (the
// handler reaches the pipe through one process-wide descriptor). Threads: made, destroyed and
// called back on the window thread.
#pragma once

#include <functional>
#include <memory>

namespace platform::ui {

class SignalWatch {
  public:
    explicit SignalWatch(std::function<void()> onSignal);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace platform::ui
