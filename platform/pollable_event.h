// platform::PollableEvent and the wait for a socket or such an event.
//
// A PollableEvent is a wake-up that a poll can watch (an eventfd): Signal makes it readable and
// it stays so; it is made for one wait and dropped after it. WaitForSocketOrEvent polls a
// socket and the event together, so a worker thread that waits for its client and for another
// thread's signal needs no extra thread.
//
// Ownership: the event owns its descriptor. Signal may be called from any thread while the
// owner waits; no lock.
#pragma once

#include "platform/socket.h"
#include "platform/types.h"

namespace platform {

class PollableEvent {
  public:
    PollableEvent();
    ~PollableEvent();
    PollableEvent(const PollableEvent&) = delete;
    PollableEvent& operator=(const PollableEvent&) = delete;

    // FALSE when no descriptor could be made (the waits then see only the socket and time).
    BOOL IsValid() const { return m_fd >= 0; }
    void Signal();

    int m_fd;
};

// What WaitForSocketOrEvent saw (a mask).
constexpr int kSocketReady = 1;
constexpr int kEventSignalled = 2;

// Waits up to dwTimeout ms (INFINITE: without end) until s (INVALID_SOCKET: none) has one of
// nEvents (POLLIN, POLLRDHUP: input or the peer's hang-up; an error or hang-up always counts)
// or the event is signalled: a mask of kSocketReady and kEventSignalled, 0 after the time-out,
// SOCKET_ERROR with the last error set on failure. Interrupted waits resume.
int WaitForSocketOrEvent(SOCKET s, short nEvents, const PollableEvent& event, DWORD dwTimeout);

}  // namespace platform
