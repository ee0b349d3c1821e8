// core::GenerationSignal: "something new" as a 64-bit generation that waits can watch, with a
// wait that never blocks a completion-port thread.
//
// The chat service's new-message signal: every post raises the generation (under the message
// list's exclusive hold, so a reader that read the list under the shared hold knows which
// generation it has shown), and the stop closes the signal for good. A page remembers the
// generation it has shown and waits for a newer one; a post made while it was writing is
// therefore seen at once, and a raise is never lost between a reader's look and its wait.
//
// Wait ends on the first of: a generation newer than the one given, input or hang-up on the
// client's socket (POLLIN | POLLRDHUP, so no thread watches the connection), a deadline (a
// GetTickCount64 tick), the close, or the stop of the server or of the waiter's connection
// (fibers/stop_flag.h). Pause ends only at its deadline, the close or a stop.
//
// On a fiber of a port thread the wait parks the fiber: the socket goes into its thread's epoll,
// the deadline into its timer heap, and a raise or close wakes it on its own thread (directly
// when the raiser runs there, else through a posted wake), as core::FiberSemaphore's waiters
// are woken; the thread runs other fibers meanwhile. Elsewhere (a pooled worker, a test) the
// wait polls the socket and an eventfd of its own (platform/pollable_event.h) in slices, looking
// at the stop flag between them.
//
// Ownership: waiters are records on the waiting stack, linked only while they wait; the signal
// must outlive its waiters (the chat service outlives its connections). Locks: m_Lock guards
// the waiter list and the closed state while the generation is raised; it is never held while
// a fiber switches or a thread sleeps, and it is taken after any lock of the caller (the chat
// list's exclusive hold).
#pragma once

#include <atomic>
#include <mutex>

#include "fibers/waiter_list.h"
#include "platform/socket.h"
#include "platform/types.h"

namespace platform {
class PollableEvent;
}

namespace core {

class PortThread;

class GenerationSignal {
  public:
    // A deadline that never comes.
    static constexpr ULONGLONG kNoDeadline = ~0ULL;
    // How often a thread's wait looks at the stop flag.
    static constexpr DWORD kStopCheckSlice = 100;

    enum class WaitOutcome {
        kNewer,     // the generation passed the one given
        kInput,     // the socket has input, hung up or failed
        kDeadline,  // the deadline passed
        kClosed,    // the signal was closed
        kStopped,   // the server or the waiter's connection is stopping
    };

    GenerationSignal() = default;
    ~GenerationSignal();
    GenerationSignal(const GenerationSignal&) = delete;
    GenerationSignal& operator=(const GenerationSignal&) = delete;

    ULONGLONG GetGeneration() const { return m_nGeneration.load(std::memory_order_acquire); }
    BOOL IsClosed() const { return m_bClosed.load(std::memory_order_acquire); }

    // Raises the generation by one and wakes every waiter; nothing once closed.
    void Raise();
    // Closes the signal for good: every waiter wakes, every later wait ends at once.
    void Close();
    // Opens a closed signal again (an instance's next start); the generation stays.
    void Reopen();

    // See above. s may be INVALID_SOCKET (no socket watched).
    WaitOutcome Wait(ULONGLONG nSeen, SOCKET s, ULONGLONG nDeadline);
    WaitOutcome Pause(ULONGLONG nDeadline);

    int GetWaiterCount();

  private:
    // A fiber's wait, or else the thread's, ended through m_pEvent.
    struct Waiter : ListedWaiter {
        platform::PollableEvent* m_pEvent = nullptr;
    };

    // The outcome when the wait is over before it starts (m_Lock held), else false.
    bool Settled(bool bWatchGeneration, ULONGLONG nSeen, ULONGLONG nDeadline,
                 WaitOutcome* pOutcome) const;
    WaitOutcome WaitFor(bool bWatchGeneration, ULONGLONG nSeen, SOCKET s, ULONGLONG nDeadline);
    WaitOutcome WaitOnFiber(PortThread* pThread, bool bWatchGeneration, ULONGLONG nSeen, SOCKET s,
                            ULONGLONG nDeadline);
    WaitOutcome WaitOnThread(bool bWatchGeneration, ULONGLONG nSeen, SOCKET s, ULONGLONG nDeadline);
    // Unlinks and wakes every waiter (m_Lock held).
    void WakeAll();

    std::mutex m_Lock;
    std::atomic<ULONGLONG> m_nGeneration{0};
    std::atomic<bool> m_bClosed{false};
    WaiterList<Waiter> m_Waiters;
};

}  // namespace core
