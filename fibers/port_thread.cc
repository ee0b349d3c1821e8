// A completion-port thread: its loop, the switching of its fibers, their waits and wakes.
#include "fibers/port_thread.h"

#include <algorithm>
#include <exception>

#include "base/event_log.h"
#include "base/shared_setting.h"
#include "base/thread_heap.h"
#include "fibers/fiber_pool.h"
#include "fibers/fiber_scheduler.h"
#include "fibers/stop_flag.h"
#include "platform/exceptions.h"
#include "platform/fiber.h"
#include "platform/heap.h"
#include "platform/time.h"
#include "server/connection_job.h"
#include "server/connection_stream.h"
#include "server/server_instance.h"

namespace core {
namespace {

// Run sets this on entry and clears it before it returns, so Current gives NULL on a thread that
// is not inside Run. All fibers of one port thread read the same value, because a fiber is not
// moved to another thread.
constinit thread_local PortThread* t_pPortThread = nullptr;

// While fibers wait, the thread looks this often whether a stop has begun (a stop raises the
// server flag without waking the port's threads), and while it is under way this often at
// the waiting fibers' stop flags.
constexpr DWORD kStopLookInterval = 250;
constexpr DWORD kStopCheckInterval = 100;

// Logs what one pass of the loop let escape, and goes on.
void LogEscaped(const char* pszWhere) {
    CString strText;
    try {
        // Rethrows the exception being handled so that the clauses below can sort it by type. Call
        // this only from inside a catch block: with no exception active, a bare throw ends the
        // process through std::terminate.
        throw;
    } catch (CException* e) {
        strText.Format("%s: %s", pszWhere, e->GetErrorText());
        // The exception was thrown by pointer, so the catcher has to free it, and only after its
        // text has been copied.
        e->Delete();
    } catch (int nCode) {
        strText.Format("%s: error %d", pszWhere, nCode);
    } catch (const std::exception& e) {
        strText.Format("%s: %s", pszWhere, e.what());
    } catch (...) {
        strText.Format("%s: unknown exception", pszWhere);
    }
    LogEvent(2, platform::kEventWarning, strText);
}

// Scales the setting by 1024 to get milliseconds: 30 gives 30720. The product is formed in 64 bits
// because 5000000 gives 5120000000, which does not fit a DWORD; such a value becomes INFINITE - 1,
// since INFINITE itself would mean no time-out at all.
DWORD TimeoutOf(const CServerInstance* pInstance) {
    const ULONGLONG nMs = static_cast<ULONGLONG>(core::LoadSetting(pInstance->m_nTimeout)) * 1024;
    return nMs >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(nMs);
}

}  // namespace

PortThread::PortThread(FiberScheduler* pScheduler, int nIndex)
    : m_pScheduler(pScheduler),
      m_pPort(pScheduler->PortPointer()),
      m_nIndex(nIndex),
      m_ReadyFibers(10),
      m_IdleFibers(9),
      m_DeadFibers(4) {}

PortThread::~PortThread() {
    // Runs after the thread ended: what is left was not unwound and is freed as it is.
    CThreadHeapScope heap(0);
    CFiberRingEntry entry;
    for (CFiberRing* pRing : {&m_ReadyFibers, &m_IdleFibers, &m_DeadFibers}) {
        while (pRing->Pop(&entry)) {
            DeleteFiberContext(entry.m_pContext);
        }
    }
    while (m_pParked != nullptr) {
        CFiberContext* pContext = m_pParked;
        // Unpark moves m_pParked on to the next waiter, which is what lets this loop end. The
        // timer lives inside the context, so it has to leave the heap before the context is
        // deleted.
        Unpark(pContext);
        m_Timers.Remove(&pContext->m_Timer);
        DeleteFiberContext(pContext);
    }
}

PortThread* PortThread::Current() {
    return t_pPortThread;
}

// ---- the loop --------------------------------------------------------------------------------

DWORD PortThread::Run() {
    CThreadHeapScope heap(0);
    t_pPortThread = this;
    // A thread must be a fiber itself before it may call SwitchToFiber. The pointer is kept
    // because the fibers switch back to it when there is no next fiber to run.
    m_pNative = ConvertThreadToFiber(this);
    if (m_pNative == nullptr) {
        LogEvent(2, platform::kEventWarning, "a completion-port thread could not switch fibers");
        t_pPortThread = nullptr;
        return EXIT_PORT_CLOSED;
    }
    platform::CompletionEntry entries[DEQUEUE_BATCH];
    DWORD dwExit = 0;
    for (;;) {
        try {
            // These steps come before the test of the ready ring because expired and aborted waits
            // push their fibers onto it. Freeing belongs here too: the thread's own fiber runs
            // now, so no ended fiber's stack is in use.
            FreeDeadFibers();
            FireTimers();
            AbortStoppedWaits();
            TrimWaitingStacks();
            if (!m_ReadyFibers.IsEmpty()) {
                RunReady();
                continue;
            }
            // Only fibers with a connection or task hold the thread here. Those resting in the
            // pool are not counted in m_nLive; Shutdown ends them.
            if (m_bQuitting && m_nLive == 0) {
                break;
            }
            const int n = m_pPort->Dequeue(m_nIndex, entries, DEQUEUE_BATCH, NextDequeueWait());
            if (n < 0) {
                CString strText;
                strText.Format("a completion-port thread ends: its port was closed (error %u)",
                               GetLastError());
                LogEvent(2, platform::kEventWarning, strText);
                dwExit = EXIT_PORT_CLOSED;
                break;
            }
            for (int i = 0; i < n; ++i) {
                // Each completion has its own try block, because the whole batch has already left
                // the port: an exception from one must not drop those after it.
                try {
                    Handle(entries[i]);
                } catch (...) {
                    LogEscaped("a completion could not be handled");
                }
            }
        } catch (...) {
            LogEscaped("the completion-port loop");
        }
    }
    // Shutdown still switches to fibers, and they need both t_pPortThread and m_pNative to find
    // their thread and get back, so these are cleared only afterwards.
    Shutdown();
    t_pPortThread = nullptr;
    m_pNative = nullptr;
    ConvertFiberToThread();
    return dwExit;
}

// Takes the smallest limit that applies. With a dequeue wait of 5000 ms, a deadline 800 ms away
// and one parked fiber, the result goes from 5000 to 800 to 250, or to 100 once the server is
// stopping. A deadline already passed gives 0, so the dequeue does not sleep.
DWORD PortThread::NextDequeueWait() const {
    DWORD dwWait = m_pScheduler->GetDequeueWait();
    if (const FiberTimer* pTimer = m_Timers.Top()) {
        const ULONGLONG nNow = GetTickCount64();
        const ULONGLONG nLeft = pTimer->m_nDeadline > nNow ? pTimer->m_nDeadline - nNow : 0;
        if (nLeft < dwWait) {
            dwWait = static_cast<DWORD>(nLeft);
        }
    }
    if (m_pParked != nullptr) {
        const DWORD dwLook = IsServerStopping() ? kStopCheckInterval : kStopLookInterval;
        if (dwWait > dwLook) {
            dwWait = dwLook;
        }
    }
    // Looking at the last entry is enough: it came back to the pool most recently, so it is the
    // last one whose stack is given back.
    const int nPooled = m_IdleFibers.GetCount();
    if (nPooled > 0 && !m_IdleFibers.At(nPooled - 1).m_pContext->m_bStackTrimmed &&
        dwWait > STACK_TRIM_INTERVAL) {
        dwWait = STACK_TRIM_INTERVAL;  // a pooled fiber's stack is still to be packed
    }
    return dwWait;
}

// The key alone tells what pOverlapped points to, so whoever posts an entry must pair the key with
// the matching type. For both kinds of wake, nTag carries the generation of the wait it is meant
// for.
void PortThread::Handle(const platform::CompletionEntry& entry) {
    switch (entry.key) {
        case KEY_SOCKET_READY: {
            auto* pRecord = reinterpret_cast<CFiberWaitRecord*>(entry.pOverlapped);
            Wake(pRecord->m_pContext, entry.nTag, 0, entry.dwBytes);
            break;
        }
        case KEY_WAKE: {
            CFiberContext* pContext =
                reinterpret_cast<CFiberWaitRecord*>(entry.pOverlapped)->m_pContext;
            Wake(pContext, entry.nTag, entry.dwError, 0);
            // Counted down only after Wake has used the context: FreeDeadFibers keeps an ended
            // fiber's context as long as this count is above zero.
            pContext->m_nPendingWakes.fetch_sub(1, std::memory_order_acq_rel);
            break;
        }
        case KEY_ACCEPT_REQUEST:
            PostAccept(reinterpret_cast<PortAcceptRequest*>(entry.pOverlapped));
            break;
        case KEY_ACCEPT_DONE:
            OnAcceptDone(reinterpret_cast<PortAcceptRequest*>(entry.pOverlapped), entry.dwError);
            break;
        case KEY_START_CONNECTION:
            StartConnection(reinterpret_cast<PortAcceptRequest*>(entry.pOverlapped));
            break;
        case KEY_REAP:
            ReapIdle(FALSE);
            break;
        case KEY_QUIT:
            BeginQuit();
            break;
        case KEY_TASK: {
            auto* pTask = reinterpret_cast<FiberTask*>(entry.pOverlapped);
            // Both values are copied out first, because the task object is deleted before the
            // fiber that uses them is made.
            void (*pfnTask)(void*) = pTask->m_pfnTask;
            void* pParameter = pTask->m_pParameter;
            {
                CThreadHeapScope heap(0);
                delete pTask;
            }
            StartTask(pfnTask, pParameter);
            break;
        }
        default:
            break;
    }
}

// ---- accepts -------------------------------------------------------------------------------

void PortThread::PostAccept(PortAcceptRequest* pRequest) {
    // Connections that wait already are taken here one after another, up to a bound; after it
    // the request goes through the port like any other, so that a flood of connections never
    // holds this thread.
    for (int nAtOnce = 0;; ++nAtOnce) {
        bool bAccepted = false;
        // Passes 0 to 63 ask for an immediate accept, so at most 64 waiting connections are taken
        // in one call. The next pass hands over a null pointer, bAccepted stays false, and the
        // loop ends with that request pending.
        if (!m_pPort->AcceptEx(pRequest->m_pListener.get(), &pRequest->m_Request,
                               nAtOnce < MAX_ACCEPTS_AT_ONCE ? &bAccepted : nullptr)) {
            m_pScheduler->FreeAcceptRequest(pRequest);  // the listener was closed
            return;
        }
        if (!bAccepted) {
            return;  // pending: its completion comes through the port
        }
        // A connection was waiting: it goes on now, and a new request takes this one's place.
        if (pRequest->m_pInstance->m_bStopping) {
            m_pScheduler->FreeAcceptRequest(pRequest);  // closes it: refused unanswered
            return;
        }
        // The new request is copied from the old one before HandOver, which may start the
        // connection right here and free the old one.
        PortAcceptRequest* pNext = m_pScheduler->NewAcceptRequest(*pRequest);
        HandOver(pRequest);
        pRequest = pNext;
    }
}

void PortThread::OnAcceptDone(PortAcceptRequest* pRequest, DWORD dwError) {
    CThreadHeapScope heap(0);
    // A plain pointer borrowed from the request's own reference: don't use it once the request has
    // been freed or handed over.
    CServerInstance* pInstance = pRequest->m_pInstance.get();
    if (dwError != 0) {
        if (dwError == ERROR_OPERATION_ABORTED || pInstance->m_bStopping) {
            m_pScheduler->FreeAcceptRequest(pRequest);  // the listener was closed
            return;
        }
        CString strText;
        strText.Format("an accept on port %u failed with error %u",
                       pInstance->GetListenPort(pRequest->m_bSecure), dwError);
        LogEvent(2, platform::kEventWarning, strText);
        PostAccept(pRequest);  // the same request again
        return;
    }
    if (pInstance->m_bStopping) {
        m_pScheduler->FreeAcceptRequest(pRequest);  // closes the new socket: refused unanswered
        return;
    }
    // First keep the number of requests: a new one takes this one's place.
    PortAcceptRequest* pNext = m_pScheduler->NewAcceptRequest(*pRequest);
    HandOver(pRequest);
    PostAccept(pNext);
}

void PortThread::HandOver(PortAcceptRequest* pRequest) {
    // The connection goes to the thread whose turn it is.
    const int nTarget = m_pScheduler->NextConnectionThread();
    // If the post to the other thread fails, the connection starts on this one, so it is not lost.
    // Handle casts the posted overlapped pointer straight back to a PortAcceptRequest, so that
    // member has to stay at the very start of the request.
    if (nTarget == m_nIndex ||
        !m_pPort->Post(0, KEY_START_CONNECTION, &pRequest->m_Request.overlapped, 0, nTarget)) {
        StartConnection(pRequest);
    }
}

void PortThread::StartConnection(PortAcceptRequest* pRequest) {
    CThreadHeapScope heap(0);
    const SOCKET s = pRequest->m_Request.acceptedSocket;
    const DWORD dwClientAddress = pRequest->m_Request.remoteAddress.sin_addr.s_addr;
    // Takes a reference of its own, since the request and the reference it holds are freed a few
    // lines below.
    const InstanceRef pInstance = pRequest->m_pInstance;
    const BOOL bSecure = pRequest->m_bSecure;
    const SOCKET listenSocket = pRequest->m_ListenSocket;
    const sockaddr_in localName = pRequest->m_Request.localAddress;
    // Freeing a request closes the socket it still holds; clearing the field keeps this one open.
    // From here on each early way out of this function has to close s itself.
    pRequest->m_Request.acceptedSocket = INVALID_SOCKET;  // ours now
    m_pScheduler->FreeAcceptRequest(pRequest);
    if (pInstance->m_bStopping) {
        closesocket(s);  // refused without an answer
        return;
    }
    CFiberContext* pContext = nullptr;
    try {
        // A pooled fiber is already in m_nFibers, so only a newly made one is added to the count.
        pContext = TakeFiberForConnection();
        if (pContext == nullptr) {
            pContext = NewFiberContext(pInstance.get(), bSecure);
            ++m_nFibers;
        }
    } catch (...) {
        closesocket(s);
        throw;
    }
    CConnectionJob* pJob = pContext->m_pJob;
    pJob->m_pInstance = pInstance;
    pJob->m_ListenSocket = listenSocket;
    pJob->m_dwClientAddress = dwClientAddress;
    pJob->m_dwReserved = 0;
    pJob->m_bSecure = bSecure;
    CConnectionStream* pStream = pContext->m_pStream;
    pStream->m_dwClientAddress = dwClientAddress;
    pStream->m_dwTimeout = TimeoutOf(pInstance.get());
    pStream->m_bCompletionPort = TRUE;
    pStream->Attach(s, &localName);  // the first read goes ahead
    pContext->m_dwState = CFiberContext::STATE_RUNNING;
    // Goes together with STATE_RUNNING: ReturnToPool or ExitFiber takes the count back. A pooled
    // fiber resumes inside its ReturnToPool call, a new one begins in FiberEntry.
    ++m_nLive;
    m_ReadyFibers.Push(pContext->m_pFiber, pContext);
}

CFiberContext* PortThread::TakeFiberForConnection() {
    CFiberRingEntry entry;
    if (!m_IdleFibers.Pop(&entry)) {
        return nullptr;
    }
    return entry.m_pContext;
}

// A task gets a new fiber, not one from the pool. FiberEntry calls the function once and then ends
// the fiber, so it does not come to rest in the pool either.
void PortThread::StartTask(void (*pfnTask)(void*), void* pParameter) {
    CThreadHeapScope heap(0);
    CFiberContext* pContext = NewTaskContext(pfnTask, pParameter);
    ++m_nFibers;
    pContext->m_dwState = CFiberContext::STATE_RUNNING;
    ++m_nLive;
    m_ReadyFibers.Push(pContext->m_pFiber, pContext);
}

// ---- running fibers ---------------------------------------------------------------------------

void PortThread::RunReady() {
    CFiberRingEntry entry;
    if (!m_ReadyFibers.Pop(&entry)) {
        return;
    }
    m_NativeLocals.Leave(&m_hActing);
    m_pRunning = entry.m_pContext;
    // Starts a new run of direct switches; NextReady counts against it.
    m_nDirectSwitches = 0;
    // Comes back when some fiber that switches away gets no successor from NextReady. That need
    // not be the fiber started here, as others may have followed it directly.
    SwitchToFiber(entry.m_pFiber);
    // Back on the thread's own fiber.
    m_pRunning = nullptr;
    m_NativeLocals.Enter(&m_hActing);
}

// NULL means that the thread's own fiber is next, either because nothing is ready or because the
// run is used up. The fiber RunReady starts is not counted, so up to 65 may run before the loop
// gets its turn.
CFiberContext* PortThread::NextReady() {
    if (m_nDirectSwitches >= MAX_DIRECT_SWITCHES) {
        return nullptr;
    }
    CFiberRingEntry entry;
    if (!m_ReadyFibers.Pop(&entry)) {
        return nullptr;
    }
    ++m_nDirectSwitches;
    return entry.m_pContext;
}

// With no target ring the caller must have parked pSelf first: the parked list is then how the
// thread still finds it, and Wake is what makes it ready again.
void PortThread::SwitchAway(CFiberContext* pSelf, CFiberRing* pTarget) {
    pSelf->m_Locals.Leave(&m_hActing);
    if (pTarget != nullptr) {
        pTarget->Push(pSelf->m_pFiber, pSelf);
    }
    CFiberContext* pNext = NextReady();
    // Set before the switch, because the fiber that resumes reads m_pRunning to learn which
    // context is its own.
    m_pRunning = pNext;
    SwitchToFiber(pNext != nullptr ? pNext->m_pFiber : m_pNative);
    // Resumed, on this same thread.
    ++pSelf->m_nResumes;
    pSelf->m_Locals.Enter(&m_hActing);
}

void PortThread::FiberEntry(LPVOID pParameter) {
    auto* pContext = static_cast<CFiberContext*>(pParameter);
    PortThread* pThread = pContext->m_pThread;
    ++pContext->m_nResumes;
    pContext->m_Locals.Enter(&pThread->m_hActing);
    try {
        if (pContext->m_pfnTask != nullptr) {
            pContext->m_pfnTask(pContext->m_pTaskParameter);
        } else {
            pThread->m_pScheduler->GetFiberProc()(pContext);
        }
    } catch (...) {
        // Logged here because an exception cannot unwind past a fiber's start routine into the
        // fiber that switched to it.
        LogEscaped("a connection fiber ended by an exception");
    }
    // The start routine must not simply return: on Windows that would end the whole thread and
    // strand its other fibers.
    FiberExit();
}

void PortThread::ReturnToPool() {
    CFiberContext* pSelf = m_pRunning;
    // With 64 fibers pooled, the next one returns from here without switching, its state still
    // STATE_RUNNING, so ExitFiber is what lowers m_nLive for it.
    if (m_IdleFibers.GetCount() >= POOL_RESERVE || m_bQuitting) {
        pSelf->m_bQuit = TRUE;  // the pool is full: it leaves its loop and ends
        return;
    }
    pSelf->m_dwState = CFiberContext::STATE_IDLE;
    pSelf->m_bStackTrimmed = FALSE;
    pSelf->m_bStackPackable = TRUE;
    // Holds the deadline, not the time of return. ReapIdle compares it with the clock, and
    // TrimWaitingStacks subtracts the lifetime to get the time of return back.
    pSelf->m_dwTick = GetTickCount64() + GetFiberIdleLifetime();
    --m_nLive;
    SwitchAway(pSelf, &m_IdleFibers);
}

void PortThread::ExitFiber() {
    CFiberContext* pSelf = m_pRunning;
    pSelf->m_Locals.Leave(&m_hActing);
    // A fiber reaped from the pool is still STATE_IDLE here and was taken off m_nLive when it went
    // in, so it must not be counted down twice.
    if (pSelf->m_dwState == CFiberContext::STATE_RUNNING) {
        --m_nLive;
    }
    pSelf->m_dwState = CFiberContext::STATE_DEAD;
    // The fiber is still running on the stack that is to be freed. The ring only notes it;
    // FreeDeadFibers deletes it later, from the thread's own fiber.
    m_DeadFibers.Push(pSelf->m_pFiber, pSelf);
    CFiberContext* pNext = NextReady();
    m_pRunning = pNext;
    platform::ExitToFiber(pNext != nullptr ? pNext->m_pFiber : m_pNative);
}

void PortThread::FreeDeadFibers() {
    CThreadHeapScope heap(0);
    // The count is read once, so a fiber pushed back is not looked at again in this pass. With
    // three ended fibers and a wake pending for one, there are three pops and one stays for a
    // later pass.
    for (int n = m_DeadFibers.GetCount(); n > 0; --n) {
        CFiberRingEntry entry;
        m_DeadFibers.Pop(&entry);
        if (entry.m_pContext->m_nPendingWakes.load(std::memory_order_acquire) > 0) {
            m_DeadFibers.Push(entry.m_pFiber, entry.m_pContext);  // a wake is still on its way
            continue;
        }
        DeleteFiberContext(entry.m_pContext);
        --m_nFibers;
        ++m_nFreedSinceTrim;
    }
    // Every so many fibers freed, and once a burst is over on this thread (none runs now).
    if (m_nFreedSinceTrim >= FIBERS_FREED_FOR_TRIM || (m_nFreedSinceTrim > 0 && m_nLive == 0)) {
        m_nFreedSinceTrim = 0;
        m_pScheduler->RequestHeapTrim();
    }
}

// ---- waits ---------------------------------------------------------------------------------

ULONGLONG PortThread::BeginWait() {
    CFiberContext* pSelf = m_pRunning;
    pSelf->m_bWaiting = TRUE;
    pSelf->m_dwWakeResult = 0;
    pSelf->m_dwWakeEvents = 0;
    // The new number makes wakes meant for earlier waits stale. Begin the wait before handing its
    // number to whatever will wake it; a wake that then arrives before Park is kept, and Park
    // returns its result at once.
    return ++pSelf->m_nWaitGeneration;
}

void PortThread::CancelWait() {
    if (m_pRunning != nullptr) {
        // Wake ignores a context that is not waiting, so a completion still on its way for this
        // wait does no harm.
        m_pRunning->m_bWaiting = FALSE;
    }
}

DWORD PortThread::Park(DWORD dwTimeout) {
    CFiberContext* pSelf = m_pRunning;
    if (!pSelf->m_bWaiting) {
        return pSelf->m_dwWakeResult;  // ended before it was parked for
    }
    // Once the thread is quitting no new wait may start, or a fiber could keep Shutdown from
    // finishing.
    if (m_bQuitting) {
        pSelf->m_bWaiting = FALSE;
        pSelf->m_dwWakeResult = WSAECONNABORTED;
        return WSAECONNABORTED;
    }
    if (dwTimeout != INFINITE) {
        pSelf->m_Timer.m_nDeadline = GetTickCount64() + dwTimeout;
        m_Timers.Insert(&pSelf->m_Timer);
    }
    // The fiber must be on the list before it switches away, since Wake makes only parked fibers
    // ready and AbortStoppedWaits searches only this list.
    Park(pSelf);
    SwitchAway(pSelf, nullptr);
    return pSelf->m_dwWakeResult;
}

void PortThread::Park(CFiberContext* pContext) {
    pContext->m_bParked = TRUE;
    pContext->m_nParkedAt = GetTickCount64();
    pContext->m_bStackTrimmed = FALSE;
    // Decided once, when the fiber parks, from the scopes open at that moment. Adding at the head
    // keeps the list newest first, an order TrimWaitingStacks depends on.
    pContext->m_bStackPackable = pContext->m_nPrivateStackWaits > 0;
    pContext->m_pPrevParked = nullptr;
    pContext->m_pNextParked = m_pParked;
    if (m_pParked != nullptr) {
        m_pParked->m_pPrevParked = pContext;
    }
    m_pParked = pContext;
}

void PortThread::Unpark(CFiberContext* pContext) {
    if (!pContext->m_bParked) {
        return;
    }
    if (pContext->m_pPrevParked != nullptr) {
        pContext->m_pPrevParked->m_pNextParked = pContext->m_pNextParked;
    } else {
        // No predecessor means that this context is the head of the list.
        m_pParked = pContext->m_pNextParked;
    }
    if (pContext->m_pNextParked != nullptr) {
        pContext->m_pNextParked->m_pPrevParked = pContext->m_pPrevParked;
    }
    pContext->m_pNextParked = pContext->m_pPrevParked = nullptr;
    pContext->m_bParked = FALSE;
}

void PortThread::Wake(CFiberContext* pContext, ULONGLONG nGeneration, DWORD dwResult,
                      DWORD dwEvents) {
    // For example, wait 7 timed out and the fiber has since begun wait 8: a late notice tagged 7
    // fails the generation test and cannot end wait 8.
    if (pContext == nullptr || pContext->m_pThread != this || !pContext->m_bWaiting ||
        pContext->m_nWaitGeneration != nGeneration) {
        return;  // late: that wait is over
    }
    pContext->m_bWaiting = FALSE;
    pContext->m_dwWakeResult = dwResult;
    pContext->m_dwWakeEvents = dwEvents;
    // Called for each wake, including waits without a deadline and timers that FireTimers has just
    // popped. No timer of a finished wait may stay, as FireTimers would apply it to whatever wait
    // is current.
    m_Timers.Remove(&pContext->m_Timer);
    // A fiber that is not parked has yet to call Park and is not switched away for this wait.
    // Pushing it would resume it a second time, so only the result is stored.
    if (pContext->m_bParked) {
        Unpark(pContext);
        m_ReadyFibers.Push(pContext->m_pFiber, pContext);
    }
}

void PortThread::FireTimers() {
    if (m_Timers.Top() == nullptr) {
        return;
    }
    const ULONGLONG nNow = GetTickCount64();
    while (FiberTimer* pTimer = m_Timers.PopExpired(nNow)) {
        auto* pContext = static_cast<CFiberContext*>(pTimer->m_pOwner);
        // The current generation is the right one, because a timer is in the heap only while the
        // wait it was set for lasts.
        Wake(pContext, pContext->m_nWaitGeneration, WSAETIMEDOUT);
    }
}

void PortThread::AbortStoppedWaits() {
    if (m_pParked == nullptr || (!m_bQuitting && !IsServerStopping())) {
        return;
    }
    for (CFiberContext* pContext = m_pParked; pContext != nullptr;) {
        // Read before Wake, which unlinks the context and clears its links.
        CFiberContext* pNext = pContext->m_pNextParked;
        const std::atomic<bool>* pFlag = pContext->m_Locals.m_pStopFlag;
        // During a server stop only fibers whose own stop flag is set are woken; one without a
        // flag waits on until the thread itself quits.
        if (m_bQuitting || (pFlag != nullptr && pFlag->load(std::memory_order_acquire))) {
            Wake(pContext, pContext->m_nWaitGeneration, WSAECONNABORTED);
        }
        pContext = pNext;
    }
}

void PortThread::GiveBackStack(CFiberContext* pContext) {
    if (pContext->m_bStackPackable) {
        // A private wait: no helper runs on the fiber's behalf, so nothing else has its heap
        // installed, and the small blocks it keeps for reuse go back too (a kept-alive
        // connection waiting for its next request holds none of the last one's).
        platform::TrimHeap(pContext->m_hHeap);
    }
    // A pack that returns 0 falls through to the plain trim, so the fiber still gives back its
    // unused stack pages.
    if (pContext->m_bStackPackable &&
        platform::PackFiberStack(pContext->m_pFiber, STACK_PACK_LIMIT) != 0) {
        m_nStacksPacked.fetch_add(1, std::memory_order_relaxed);
    } else {
        platform::TrimFiberStack(pContext->m_pFiber);
    }
    // Set whichever way was taken, so the work is done once per wait or stay in the pool. Park and
    // ReturnToPool clear it.
    pContext->m_bStackTrimmed = TRUE;
}

void PortThread::TrimWaitingStacks() {
    if (m_pParked == nullptr && m_IdleFibers.IsEmpty()) {
        return;
    }
    const ULONGLONG nNow = GetTickCount64();
    if (nNow < m_nNextTrim) {
        return;
    }
    m_nNextTrim = nNow + STACK_TRIM_INTERVAL;
    // The pool, newest last; a pooled fiber's tick is its deadline, its idle lifetime after it
    // came back.
    const ULONGLONG nPooledBefore = nNow - std::min<ULONGLONG>(nNow, STACK_TRIM_AFTER);
    const ULONGLONG nLifetime = GetFiberIdleLifetime();
    for (int i = m_IdleFibers.GetCount() - 1; i >= 0; --i) {
        CFiberContext* pContext = m_IdleFibers.At(i).m_pContext;
        // Recovers when the fiber came back. With a lifetime of 5000 and the clock at 10000, the
        // limit is 9000: a tick of 14500 means it came back at 9500 and is skipped, one of 13000
        // means 8000 and its stack is given back. The min keeps the unsigned subtraction from
        // wrapping.
        if (pContext->m_dwTick - std::min(pContext->m_dwTick, nLifetime) > nPooledBefore) {
            continue;
        }
        if (pContext->m_bStackTrimmed) {
            break;
        }
        GiveBackStack(pContext);
    }
    // Newest first: skip those that have not waited long enough, trim up to the first one an
    // earlier pass trimmed (every older one was trimmed then or before).
    for (CFiberContext* pContext = m_pParked; pContext != nullptr;
         pContext = pContext->m_pNextParked) {
        if (nNow - pContext->m_nParkedAt < STACK_TRIM_AFTER) {
            continue;
        }
        if (pContext->m_bStackTrimmed) {
            break;
        }
        GiveBackStack(pContext);
    }
}

// Walks the list without a lock while Park and Unpark change it, so the count holds only when
// taken on this thread.
int PortThread::GetParkedCount() const {
    int n = 0;
    for (const CFiberContext* p = m_pParked; p != nullptr; p = p->m_pNextParked) {
        ++n;
    }
    return n;
}

// The context is looked up once and kept, so the destructor lowers the count it raised, even if
// other fibers ran in between. It is NULL off the port threads and on a thread's own fiber, where
// the scope does nothing.
PrivateStackWaits::PrivateStackWaits()
    : m_pContext(PortThread::Current() != nullptr ? PortThread::Current()->GetRunning() : nullptr) {
    if (m_pContext != nullptr) {
        ++m_pContext->m_nPrivateStackWaits;
    }
}

PrivateStackWaits::~PrivateStackWaits() {
    if (m_pContext != nullptr) {
        --m_pContext->m_nPrivateStackWaits;
    }
}

SharedStackWait::SharedStackWait()
    : m_pContext(PortThread::Current() != nullptr ? PortThread::Current()->GetRunning() : nullptr) {
    if (m_pContext != nullptr) {
        // Two open private scopes give a count of 2, which is saved, set to 0 and put back at the
        // end. A private scope opened inside this one raises the count to 1 and makes waits
        // private again, so nothing that shares its stack should sit under one.
        m_nSavedPrivateWaits = m_pContext->m_nPrivateStackWaits;
        m_pContext->m_nPrivateStackWaits = 0;
    }
}

SharedStackWait::~SharedStackWait() {
    if (m_pContext != nullptr) {
        m_pContext->m_nPrivateStackWaits = m_nSavedPrivateWaits;
    }
}

// ---- the pool and the end ------------------------------------------------------------------

void PortThread::ReapIdle(BOOL bAll) {
    const ULONGLONG nNow = GetTickCount64();
    // Entries lie in the order they came back, so with one common lifetime the first deadline
    // still ahead ends the search.
    while (const CFiberRingEntry* pOldest = m_IdleFibers.Peek()) {
        if (!bAll && pOldest->m_pContext->m_dwTick > nNow) {
            break;
        }
        CFiberRingEntry entry;
        m_IdleFibers.Pop(&entry);
        // The fiber resumes inside ReturnToPool and unwinds on its own stack, so what its frames
        // own is released properly; deleting the context here would skip that.
        entry.m_pContext->m_bQuit = TRUE;  // it leaves its loop and ends
        m_ReadyFibers.Push(entry.m_pFiber, entry.m_pContext);
    }
}

void PortThread::BeginQuit() {
    // Only sets the flag. The next passes abort the parked waits, Park refuses new ones, and the
    // loop ends when no live fiber is left.
    m_bQuitting = TRUE;
}

void PortThread::Shutdown() {
    // Needed here as well, because a closed port leads to Shutdown without BeginQuit.
    m_bQuitting = TRUE;
    // Every wait ends at once from now on; the connections still running end, then every
    // fiber of the pool unwinds and ends. A fiber blocked outside our waits holds us here.
    for (int nRound = 0; nRound < 1000; ++nRound) {
        AbortStoppedWaits();
        ReapIdle(TRUE);
        // Nothing is ready even after aborting and reaping, so another round would change nothing.
        // The limit of 1000 rounds stops fibers that keep becoming ready from holding the thread
        // forever.
        if (m_ReadyFibers.IsEmpty()) {
            break;
        }
        while (!m_ReadyFibers.IsEmpty()) {
            RunReady();
        }
    }
    // A fiber with a wake still pending stays in the ring after this and is left to the
    // destructor.
    FreeDeadFibers();
    if (m_nLive > 0) {
        CString strText;
        strText.Format("%d fibers of a completion-port thread were still running at its end",
                       m_nLive.load());
        LogEvent(2, platform::kEventWarning, strText);
    }
}

}  // namespace core
