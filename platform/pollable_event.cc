// Pollable events over eventfd, and the wait for a socket or one of them.
#include "platform/pollable_event.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace platform {

// The counter starts at 0, which is not readable. Non-blocking mode keeps Signal from ever
// waiting.
PollableEvent::PollableEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollableEvent::~PollableEvent() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void PollableEvent::Signal() {
    if (m_fd >= 0) {
        const uint64_t nOne = 1;
        // Adds 1 to the counter. The result can be ignored: a write refused because the counter is
        // full means the event is already readable.
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &nOne, sizeof(nOne));
    }
}

int WaitForSocketOrEvent(SOCKET s, short nEvents, const PollableEvent& event, DWORD dwTimeout) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so a resumed wait gets only the time that is left. With INFINITE it is not used.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(dwTimeout);
    pollfd fds[2];
    // Absent sources take no slot and keep index -1. With neither present, poll simply sleeps for
    // the time-out.
    nfds_t nCount = 0;
    int nSocketIndex = -1;
    int nEventIndex = -1;
    if (s != INVALID_SOCKET) {
        nSocketIndex = static_cast<int>(nCount);
        fds[nCount++] = {s, nEvents, 0};
    }
    if (event.IsValid()) {
        nEventIndex = static_cast<int>(nCount);
        fds[nCount++] = {event.m_fd, POLLIN, 0};
    }
    for (;;) {
        int nWait = -1;
        if (dwTimeout != INFINITE) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const long long ms = left.count() < 0 ? 0 : left.count();
            // A DWORD can exceed poll's int: 3000000000 ms waits 2147483647 first, and the loop
            // then waits for the rest.
            nWait = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
        }
        const int n = ::poll(fds, nCount, nWait);
        if (n > 0) {
            int nMask = 0;
            if (nSocketIndex >= 0 && fds[nSocketIndex].revents != 0) {
                // The descriptor is not open; poll would report this at once every time, so it is
                // an error and not readiness.
                if ((fds[nSocketIndex].revents & POLLNVAL) != 0) {
                    WSASetLastError(WSAENOTSOCK);
                    return SOCKET_ERROR;
                }
                nMask |= kSocketReady;
            }
            if (nEventIndex >= 0 && fds[nEventIndex].revents != 0) {
                nMask |= kEventSignalled;
            }
            WSASetLastError(0);
            return nMask;
        }
        if (n == 0) {
            // Rounding down to whole milliseconds, or the INT_MAX cap, can end poll before the
            // deadline; the loop then goes round again.
            if (dwTimeout != INFINITE && Clock::now() >= deadline) {
                WSASetLastError(0);
                return 0;
            }
            continue;
        }
        if (errno != EINTR) {
            SetWsaErrorFromErrno(errno);
            return SOCKET_ERROR;
        }
    }
}

}  // namespace platform
