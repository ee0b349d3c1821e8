// The generation signal and its waits on fibers and on threads.
#include "fibers/generation_signal.h"

#include <algorithm>
#include <memory>

#include "base/thread_heap.h"
#include "fibers/fiber_context.h"
#include "fibers/fiber_scheduler.h"
#include "fibers/port_thread.h"
#include "fibers/stop_flag.h"
#include "platform/pollable_event.h"
#include "platform/time.h"

namespace core {
namespace {

// What the client's socket is watched for: input, its end, or the peer's hang-up.
constexpr short kClientEvents = POLLIN | POLLRDHUP;

// The time left until nDeadline, as a wait of at most nCap ms (INFINITE for no deadline).
DWORD TimeLeft(ULONGLONG nDeadline, DWORD nCap) {
    // With a cap of 100, a deadline 250 ms away gives 100 and one 50 ms away gives 50. A passed
    // deadline gives 0, because the unsigned subtraction would otherwise wrap to a huge wait.
    if (nDeadline == GenerationSignal::kNoDeadline) {
        return nCap;
    }
    const ULONGLONG nNow = GetTickCount64();
    const ULONGLONG nLeft = nDeadline > nNow ? nDeadline - nNow : 0;
    return static_cast<DWORD>(std::min<ULONGLONG>(nLeft, nCap));
}

bool IsPast(ULONGLONG nDeadline) {
    return nDeadline != GenerationSignal::kNoDeadline && GetTickCount64() >= nDeadline;
}

}  // namespace

// Close wakes the waiters but does not wait for them to leave. Each one takes m_Lock again after
// waking, so none may still be on its way out when the signal goes.
GenerationSignal::~GenerationSignal() {
    Close();
}

// Runs under m_Lock up to the last wake. A woken waiter must take that lock before it can free its
// record or event, so both stay valid while they are used here.
void GenerationSignal::WakeAll() {
    while (!m_Waiters.IsEmpty()) {
        Waiter* const pWaiter = m_Waiters.PopFront();
        if (pWaiter->IsFiber()) {
            pWaiter->WakeFiber();
        } else {
            pWaiter->m_pEvent->Signal();
        }
    }
}

void GenerationSignal::Raise() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_bClosed.load(std::memory_order_relaxed)) {
        return;
    }
    // Raised under m_Lock, so it falls either before a waiter's check or after its linking. For a
    // reader that has seen 7, a raise to 8 is then found by Settled or wakes the linked record; it
    // cannot slip between the two.
    m_nGeneration.fetch_add(1, std::memory_order_acq_rel);
    WakeAll();
}

void GenerationSignal::Close() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Set before the wakes, because a woken waiter reads this flag to learn why it was woken.
    m_bClosed.store(true, std::memory_order_release);
    WakeAll();
}

void GenerationSignal::Reopen() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bClosed.store(false, std::memory_order_release);
}

int GenerationSignal::GetWaiterCount() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Waiters.GetCount();
}

// The order of the tests is the priority: a close hides a newer generation, and a newer generation
// is reported even when a stop or the deadline has also come.
bool GenerationSignal::Settled(bool bWatchGeneration, ULONGLONG nSeen, ULONGLONG nDeadline,
                               WaitOutcome* pOutcome) const {
    if (m_bClosed.load(std::memory_order_acquire)) {
        *pOutcome = WaitOutcome::kClosed;
    } else if (bWatchGeneration && m_nGeneration.load(std::memory_order_acquire) > nSeen) {
        *pOutcome = WaitOutcome::kNewer;
    } else if (IsStopRequested()) {
        *pOutcome = WaitOutcome::kStopped;
    } else if (IsPast(nDeadline)) {
        *pOutcome = WaitOutcome::kDeadline;
    } else {
        return false;
    }
    return true;
}

GenerationSignal::WaitOutcome GenerationSignal::Wait(ULONGLONG nSeen, SOCKET s,
                                                     ULONGLONG nDeadline) {
    return WaitFor(true, nSeen, s, nDeadline);
}

GenerationSignal::WaitOutcome GenerationSignal::Pause(ULONGLONG nDeadline) {
    // The 0 is never compared, as the generation is not watched. A raise still wakes a pausing
    // waiter, which finds nothing settled and waits again.
    return WaitFor(false, 0, INVALID_SOCKET, nDeadline);
}

GenerationSignal::WaitOutcome GenerationSignal::WaitFor(bool bWatchGeneration, ULONGLONG nSeen,
                                                        SOCKET s, ULONGLONG nDeadline) {
    PortThread* pThread = PortThread::Current();
    if (pThread != nullptr && pThread->GetRunning() != nullptr) {
        return WaitOnFiber(pThread, bWatchGeneration, nSeen, s, nDeadline);
    }
    return WaitOnThread(bWatchGeneration, nSeen, s, nDeadline);
}

GenerationSignal::WaitOutcome GenerationSignal::WaitOnFiber(PortThread* pThread,
                                                            bool bWatchGeneration, ULONGLONG nSeen,
                                                            SOCKET s, ULONGLONG nDeadline) {
    CFiberContext* const pSelf = pThread->GetRunning();
    platform::CompletionPort& port = pThread->GetScheduler()->Port();
    const int nQueue = pThread->GetIndex();
    // The waiter lives off the stack, which is then the fiber's own during the wait: a long
    // wait (a live page waiting for its next message) packs it (fibers/port_thread.h).
    std::unique_ptr<Waiter> pWaiter;
    {
        CThreadHeapScope heap(0);
        pWaiter = std::make_unique<Waiter>();
    }
    Waiter& waiter = *pWaiter;
    const PrivateStackWaits privateWaits;
    const auto freeWaiter = [&pWaiter] {
        CThreadHeapScope heap(0);
        pWaiter.reset();
    };
    for (;;) {
        // Each round starts with a fresh record. This is allowed only while the record is
        // unlinked, which the Remove before every further round ensures.
        waiter = Waiter();
        WaitOutcome outcome;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (Settled(bWatchGeneration, nSeen, nDeadline, &outcome)) {
                freeWaiter();
                return outcome;
            }
            // The wait begins before the record is linked, and both happen under m_Lock, so
            // whoever pops the record finds a wait it can wake.
            waiter.BeginFiberWait(pThread);
            m_Waiters.Append(&waiter);
        }
        // Nothing else runs on this thread before the fiber has parked, so a wake from here or
        // from another thread finds the wait begun.
        bool bWatching = false;
        if (s != INVALID_SOCKET) {
            bWatching = port.WaitForSocket(nQueue, s, kClientEvents, KEY_SOCKET_READY,
                                           &pSelf->m_Wait.m_Overlapped, waiter.m_nGeneration) != 0;
            if (!bWatching) {
                // A socket the port cannot watch: the caller's next read finds out why.
                pThread->CancelWait();
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Waiters.Remove(&waiter);
                freeWaiter();
                return WaitOutcome::kInput;
            }
        }
        // INFINITE is kept for having no deadline. A finite wait is capped one below it, and a
        // deadline further away takes several parks.
        const DWORD dwResult =
            pThread->Park(nDeadline == kNoDeadline ? INFINITE : TimeLeft(nDeadline, INFINITE - 1));
        if (bWatching) {
            port.CancelSocketWait(nQueue, s);  // a notice that still comes names an old wait
        }
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Waiters.Remove(&waiter);
            // Settled is not used here because the result of Park tells a stop from a wake. The
            // shared state is tested first, so a close or a newer generation wins over input that
            // arrived together with it.
            if (m_bClosed.load(std::memory_order_acquire)) {
                outcome = WaitOutcome::kClosed;
            } else if (bWatchGeneration && m_nGeneration.load(std::memory_order_acquire) > nSeen) {
                outcome = WaitOutcome::kNewer;
            } else if (dwResult == WSAECONNABORTED) {
                outcome = WaitOutcome::kStopped;
            } else if (dwResult == 0 && pSelf->m_dwWakeEvents != 0) {
                // A raise or close also ends the park but brings no socket events, so the event
                // mask is what marks real input.
                outcome = WaitOutcome::kInput;
            } else {
                // An expired deadline takes this path too: the next round's Settled reports it as
                // kDeadline before anything is linked.
                continue;  // a deadline beyond one park, or a wake that ended nothing
            }
        }
        freeWaiter();
        return outcome;
    }
}

GenerationSignal::WaitOutcome GenerationSignal::WaitOnThread(bool bWatchGeneration, ULONGLONG nSeen,
                                                             SOCKET s, ULONGLONG nDeadline) {
    for (;;) {
        // A new event for each round, so a signal left from the previous round cannot end the next
        // wait at once.
        platform::PollableEvent event;
        Waiter waiter;
        waiter.m_pEvent = &event;
        WaitOutcome outcome;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (Settled(bWatchGeneration, nSeen, nDeadline, &outcome)) {
                return outcome;
            }
            m_Waiters.Append(&waiter);
        }
        int nSeenMask = 0;
        // The record stays linked across the slices, so a raise between two polls still signals
        // the event. A deadline 250 ms away is polled in slices of about 100, 100 and 50 ms.
        for (;;) {
            const int nMask = platform::WaitForSocketOrEvent(s, kClientEvents, event,
                                                             TimeLeft(nDeadline, kStopCheckSlice));
            if (nMask != 0 || IsStopRequested() || IsPast(nDeadline)) {
                nSeenMask = nMask;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Waiters.Remove(&waiter);
            // Looked at before the socket result, so a close, a newer generation, a stop or a
            // passed deadline is reported ahead of input.
            if (Settled(bWatchGeneration, nSeen, nDeadline, &outcome)) {
                return outcome;
            }
        }
        // A failed poll counts as input, which sends the caller back to its socket instead of
        // repeating the failure here. A mask with only the event in it starts another round.
        if (nSeenMask == SOCKET_ERROR || (nSeenMask & platform::kSocketReady) != 0) {
            return WaitOutcome::kInput;
        }
    }
}

}  // namespace core
