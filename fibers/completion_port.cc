// The completion-port model: availability, the scheduler's start and stop, the fiber wait of
// socket requests, and the listeners' accept requests.
#include "fibers/completion_port.h"

#include <errno.h>

#include <memory>
#include <mutex>

#include "base/event_log.h"
#include "base/read_write_lock.h"
#include "base/thread_heap.h"
#include "fibers/fiber_context.h"
#include "fibers/fiber_reaper.h"
#include "fibers/fiber_scheduler.h"
#include "fibers/fiber_yield.h"
#include "fibers/port_thread.h"
#include "fibers/stop_flag.h"
#include "platform/fiber.h"
#include "platform/handles.h"
#include "platform/iocp.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/wait.h"
#include "server/server_instance.h"

// Starts and stops a set of threads that take packets from one completion port and run fibers, and
// parks a fiber instead of its thread while a socket is not ready. A FiberScheduler holds the
// port, the thread objects and the list of accept requests. It is published in g_pScheduler, and
// the listener functions and RunOnFiber work on a shared_ptr copy, so it cannot vanish during
// their call. Start publishes the scheduler and then installs the socket and lock waits; stop
// withdraws the pointer first, ends the threads and removes the waits last.
BOOL g_bFibersAvailable = FALSE;
BOOL g_bCompletionPortAvailable = FALSE;
// A plain pointer that owns nothing: the scheduler keeps the port alive, so this is set after a
// successful start and cleared before the stop drops its reference.
platform::CompletionPort* g_hCompletionPort = nullptr;
// Stays set after a stop, so it does not tell whether a scheduler runs.
FiberProcedure g_pfnFiberProc = nullptr;

namespace core {
namespace {

// How long the stop waits for the port threads to finish their fibers, and then, after the
// port was closed under them, once more.
constexpr DWORD kThreadEndWait = 3000;
constexpr DWORD kThreadEndWaitAfterClose = 500;
constexpr DWORD kReaperEndWait = 1000;

// Held just long enough to copy, set or move the pointer, never across Start or Stop, which can
// take seconds.
std::mutex g_SchedulerLock;  // g_pScheduler
std::shared_ptr<FiberScheduler> g_pScheduler;

// Carries a counted reference into a new thread, so the scheduler lives at least until that thread
// has finished with it.
struct PortThreadParameter {
    std::shared_ptr<FiberScheduler> m_pScheduler;
    int m_nIndex;
};

// Waits until a fixed point in time rather than for a length, so a loop over many threads shares
// one budget. With nUntil 10000 and the clock at 7500 the wait is at most 2500 ms; once the time
// has passed it is 0, which still detects a thread that has already ended.
BOOL WaitForThread(HANDLE hThread, ULONGLONG nUntil) {
    const ULONGLONG nNow = GetTickCount64();
    const DWORD dwLeft = nUntil > nNow ? static_cast<DWORD>(nUntil - nNow) : 0;
    return WaitForSingleObject(hThread, dwLeft) == WAIT_OBJECT_0;
}

}  // namespace

// ---- the scheduler object ----------------------------------------------------------------------

std::shared_ptr<FiberScheduler> FiberScheduler::Start(int nThreads, int nConcurrency,
                                                      FiberProcedure pfnProc) {
    CThreadHeapScope heap(0);
    if (nThreads < 1) {
        nThreads = 1;
    }
    std::shared_ptr<FiberScheduler> pScheduler(new FiberScheduler);
    pScheduler->m_pPort =
        platform::CompletionPort::Create(nThreads, static_cast<DWORD>(nConcurrency));
    if (!pScheduler->m_pPort) {
        LogEvent(1, platform::kEventFailure, "the completion port could not be created");
        return nullptr;
    }
    pScheduler->m_pfnProc = pfnProc;
    const ULONGLONG nWait = static_cast<ULONGLONG>(nThreads) * WAIT_PER_THREAD;
    // The wait grows with the thread count, for example 4 x 15000 = 60000 ms. The product is
    // formed in 64 bits and capped just below INFINITE, so a huge count neither wraps to a short
    // wait nor turns into an endless one.
    pScheduler->m_dwWait = nWait >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(nWait);
    // Manual reset, initially not set: once Stop sets it, it stays set for whoever looks later.
    pScheduler->m_hStop.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // All thread objects exist before the first thread runs, because a running thread looks itself
    // up by index and the vector must not grow under it.
    for (int i = 0; i < nThreads; ++i) {
        pScheduler->m_Threads.push_back(std::make_unique<PortThread>(pScheduler.get(), i));
    }
    for (int i = 0; i < nThreads; ++i) {
        auto pParameter = std::make_unique<PortThreadParameter>(PortThreadParameter{pScheduler, i});
        // Created suspended so that the parameter is handed over and the handle recorded before
        // the thread can run and free the parameter.
        const HANDLE hThread = CreateThread(nullptr, 0, &CompletionPortThreadProc, pParameter.get(),
                                            CREATE_SUSPENDED, nullptr);
        if (hThread == 0) {
            pParameter.reset();
            LogEvent(1, platform::kEventFailure, "a completion-port thread could not be started");
            // Ends the threads started in earlier rounds. Their own references keep the scheduler
            // alive until they are done, even though the caller gets nothing.
            pScheduler->Stop();
            return nullptr;
        }
        pParameter.release();  // the thread's now
        pScheduler->m_hThreads.emplace_back(hThread);
        ResumeThread(hThread);
    }
    // The reaper gets its own counted reference on the heap, handed over in the same way as a port
    // thread's parameter.
    auto pReaperParameter = std::make_unique<std::shared_ptr<FiberScheduler>>(pScheduler);
    pScheduler->m_hReaper.Reset(CreateThread(nullptr, 0, &FiberReaperThreadProc,
                                             pReaperParameter.get(), CREATE_SUSPENDED, nullptr));
    // Unlike a missing port thread, a missing reaper does not fail the start: the event is logged
    // and the scheduler runs without it.
    if (pScheduler->m_hReaper == 0) {
        pReaperParameter.reset();
        LogEvent(1, platform::kEventFailure, "the fiber reaper could not be started");
    } else {
        pReaperParameter.release();  // the reaper's now
        SetThreadPriority(pScheduler->m_hReaper, THREAD_PRIORITY_LOWEST);
        ResumeThread(pScheduler->m_hReaper);
    }
    return pScheduler;
}

// Runs when the last reference goes, which may be on a port thread that outlived Stop. Requests
// still on the list are freed here, together with accepted sockets nobody took over.
FiberScheduler::~FiberScheduler() {
    CThreadHeapScope heap(0);
    m_Threads.clear();
    std::lock_guard<std::mutex> lock(m_RequestLock);
    while (m_pRequests != nullptr) {
        PortAcceptRequest* pRequest = m_pRequests;
        m_pRequests = pRequest->m_pNext;
        if (pRequest->m_Request.acceptedSocket != INVALID_SOCKET) {
            closesocket(pRequest->m_Request.acceptedSocket);
        }
        delete pRequest;
    }
    // The holders close the threads' handles (when no stop did) and the stop event.
}

// Works in stages: ask each thread to quit, wait, close the port under those that remain, wait
// again, then wait for the reaper. The waits add up to about 3000 + 500 + 1000 = 4500 ms at most.
// Also called by Start after a partial start, when m_hThreads holds just the threads that were
// created and there is no reaper yet.
void FiberScheduler::Stop() {
    CThreadHeapScope heap(0);
    PostToAll(KEY_QUIT);
    if (m_hStop != 0) {
        SetEvent(m_hStop);
    }
    ULONGLONG nUntil = GetTickCount64() + kThreadEndWait;
    bool bAllEnded = true;
    for (const CHandleHolder& hThread : m_hThreads) {
        // The wait stands left of the && so that it is still made for the remaining threads after
        // one has failed to end.
        bAllEnded = WaitForThread(hThread, nUntil) && bAllEnded;
    }
    m_pPort->Close();  // wakes whatever still waits in a dequeue
    if (!bAllEnded) {
        nUntil = GetTickCount64() + kThreadEndWaitAfterClose;
        int nLeft = 0;
        for (const CHandleHolder& hThread : m_hThreads) {
            if (!WaitForThread(hThread, nUntil)) {
                ++nLeft;
            }
        }
        if (nLeft > 0) {
            CString strText;
            strText.Format(
                "%d completion-port threads did not end at the stop; they end by "
                "themselves",
                nLeft);
            LogEvent(2, platform::kEventWarning, strText);
        }
    }
    if (m_hReaper != 0) {
        WaitForSingleObject(m_hReaper, kReaperEndWait);
        m_hReaper.Close();
    }
    m_hThreads.clear();  // closes the handles; the thread objects live on while a thread runs
}

// Packs the key's fields into a temporary request so that both overloads share one place that
// allocates and links.
PortAcceptRequest* FiberScheduler::NewAcceptRequest(const PortListenerKey& key) {
    CThreadHeapScope heap(0);
    PortAcceptRequest model;
    model.m_pInstance = InstanceRef(key.m_pInstance);
    model.m_bSecure = key.m_bSecure;
    model.m_ListenSocket = key.m_ListenSocket;
    model.m_pListener = key.m_pListener;
    return NewAcceptRequest(model);
}

// Round robin: with 4 threads a counter at 6 gives index 2. Relaxed order is enough because only
// the count itself matters, and the unsigned remainder keeps the index in range.
int FiberScheduler::NextConnectionThread() {
    return static_cast<int>(m_nNextThread.fetch_add(1, std::memory_order_relaxed) %
                            static_cast<unsigned>(m_Threads.size()));
}

// Copies the listener's identity but not the accepted socket or the overlapped state, which start
// fresh. The new request goes to the head of the doubly linked list, so the destructor can find it
// if nobody frees it earlier.
PortAcceptRequest* FiberScheduler::NewAcceptRequest(const PortAcceptRequest& sameListener) {
    CThreadHeapScope heap(0);
    auto* pRequest = new PortAcceptRequest;
    pRequest->m_pInstance = sameListener.m_pInstance;
    pRequest->m_bSecure = sameListener.m_bSecure;
    pRequest->m_ListenSocket = sameListener.m_ListenSocket;
    pRequest->m_pListener = sameListener.m_pListener;
    std::lock_guard<std::mutex> lock(m_RequestLock);
    pRequest->m_pNext = m_pRequests;
    if (m_pRequests != nullptr) {
        m_pRequests->m_pPrev = pRequest;
    }
    m_pRequests = pRequest;
    return pRequest;
}

// Unlinks under the lock, but closes the socket and deletes after it, so that whatever the release
// of the instance sets off does not run with m_RequestLock held. The request must be on the list
// and must not be used afterwards.
void FiberScheduler::FreeAcceptRequest(PortAcceptRequest* pRequest) {
    {
        std::lock_guard<std::mutex> lock(m_RequestLock);
        if (pRequest->m_pPrev != nullptr) {
            pRequest->m_pPrev->m_pNext = pRequest->m_pNext;
        } else {
            m_pRequests = pRequest->m_pNext;
        }
        if (pRequest->m_pNext != nullptr) {
            pRequest->m_pNext->m_pPrev = pRequest->m_pPrev;
        }
    }
    if (pRequest->m_Request.acceptedSocket != INVALID_SOCKET) {
        closesocket(pRequest->m_Request.acceptedSocket);
    }
    CThreadHeapScope heap(0);  // its instance reference may be the last one
    delete pRequest;
}

void FiberScheduler::PostWake(CFiberContext* pContext, ULONGLONG nGeneration) {
    // Counted before the post, since the owner thread may take the packet at once and the context
    // must not be freed while a wake is on its way. If the post fails no packet will arrive, so
    // the count is taken back.
    pContext->m_nPendingWakes.fetch_add(1, std::memory_order_acq_rel);
    if (!m_pPort->Post(0, KEY_WAKE, &pContext->m_Wait.m_Overlapped, 0,
                       pContext->m_pThread->GetIndex(), nGeneration)) {
        pContext->m_nPendingWakes.fetch_sub(1, std::memory_order_acq_rel);
    }
}

// Sends one packet addressed to each thread index; a single packet for any thread would reach just
// one of them.
void FiberScheduler::PostToAll(ULONG_PTR key) {
    for (int i = 0; i < GetThreadCount(); ++i) {
        m_pPort->Post(0, key, nullptr, 0, i);
    }
}

// Returns a counted copy, so a caller can finish its work on the scheduler even if
// StopFiberScheduler withdraws the pointer meanwhile. Empty when none runs.
std::shared_ptr<FiberScheduler> GetFiberScheduler() {
    std::lock_guard<std::mutex> lock(g_SchedulerLock);
    return g_pScheduler;
}

int GetPortThreadCount() {
    const std::shared_ptr<FiberScheduler> pScheduler = GetFiberScheduler();
    return pScheduler ? pScheduler->GetThreadCount() : 0;
}

DWORD GetPortThreadWait() {
    const std::shared_ptr<FiberScheduler> pScheduler = GetFiberScheduler();
    return pScheduler ? pScheduler->GetDequeueWait() : 0;
}

// ---- listeners ---------------------------------------------------------------------------------

PortListenerKey* AssociateListener(CServerInstance* pInstance, BOOL bSecure) {
    const std::shared_ptr<FiberScheduler> pScheduler = GetFiberScheduler();
    if (!pScheduler) {
        return nullptr;
    }
    CThreadHeapScope heap(0);
    CConnectionStream& listener = bSecure ? pInstance->m_SecureListener : pInstance->m_Listener;
    auto pKey = std::make_unique<PortListenerKey>();
    pKey->m_pInstance = pInstance;
    pKey->m_bSecure = bSecure;
    pKey->m_ListenSocket = listener.m_socket;
    pKey->m_pListener = pScheduler->Port().AssociateListener(listener.m_socket, KEY_ACCEPT_DONE);
    if (!pKey->m_pListener) {
        CString strText;
        strText.Format("a listener could not be given to the completion port (WinSock error %d)",
                       WSAGetLastError());
        LogEvent(1, platform::kEventFailure, strText);
        return nullptr;
    }
    listener.m_bCompletionPort = TRUE;
    // The caller owns the key from here and gives it back through CloseListenerKey.
    return pKey.release();
}

// A failed post frees its own request and the loop goes on. If the third of 5 posts fails, 4
// requests are still out and the result is FALSE, so FALSE does not mean that nothing was posted.
BOOL PostAcceptRequests(PortListenerKey* pKey, int nCount) {
    const std::shared_ptr<FiberScheduler> pScheduler = GetFiberScheduler();
    if (!pScheduler || pKey == nullptr) {
        return FALSE;
    }
    BOOL bPosted = TRUE;
    for (int i = 0; i < nCount; ++i) {
        PortAcceptRequest* pRequest = pScheduler->NewAcceptRequest(*pKey);
        // The byte count of the packet is used as a flag here: 1 for the secure listener, 0 for
        // the plain one.
        if (!pScheduler->Port().Post(pKey->m_bSecure ? 1 : 0, KEY_ACCEPT_REQUEST,
                                     &pRequest->m_Request.overlapped)) {
            pScheduler->FreeAcceptRequest(pRequest);
            bPosted = FALSE;
        }
    }
    return bPosted;
}

void CloseListenerKey(PortListenerKey* pKey) {
    if (pKey == nullptr) {
        return;
    }
    const std::shared_ptr<FiberScheduler> pScheduler = GetFiberScheduler();
    // The port lets go of the listener before the key that refers to it is deleted. With no
    // scheduler running, just the key is freed.
    if (pScheduler) {
        pScheduler->Port().CloseListener(pKey->m_pListener.get());
    }
    CThreadHeapScope heap(0);
    delete pKey;
}

int GetPendingAcceptCount(PortListenerKey* pKey) {
    const std::shared_ptr<FiberScheduler> pScheduler = GetFiberScheduler();
    if (!pScheduler || pKey == nullptr) {
        return 0;
    }
    return pScheduler->Port().GetPendingAccepts(pKey->m_pListener.get());
}

BOOL RunOnFiber(void (*pfnTask)(void*), void* pParameter, int nThread) {
    const std::shared_ptr<FiberScheduler> pScheduler = GetFiberScheduler();
    if (!pScheduler) {
        return FALSE;
    }
    // An index past the last thread means any thread: with 4 threads, 4 becomes -1.
    if (nThread >= pScheduler->GetThreadCount()) {
        nThread = -1;
    }
    CThreadHeapScope heap(0);
    auto pTask = std::make_unique<FiberTask>(FiberTask{OVERLAPPED{}, pfnTask, pParameter});
    // On failure pTask still owns the record and frees it on return.
    if (!pScheduler->Port().Post(0, KEY_TASK, &pTask->m_Overlapped, 0, nThread)) {
        return FALSE;
    }
    pTask.release();  // the port thread that takes the packet frees it
    return TRUE;
}

}  // namespace core

// ---- the model's entry points
// ---------------------------------------------------------------------

DWORD CompletionPortThreadProc(LPVOID pParameter) {
    std::shared_ptr<core::FiberScheduler> pScheduler;
    int nIndex = 0;
    {
        // This heap scope covers just the parameter and ends before Run, so the fibers' work is
        // not done under it.
        CThreadHeapScope heap(0);
        std::unique_ptr<core::PortThreadParameter> pOwn(
            static_cast<core::PortThreadParameter*>(pParameter));
        pScheduler = pOwn->m_pScheduler;
        nIndex = pOwn->m_nIndex;
    }
    const DWORD dwExit = pScheduler->GetThread(nIndex)->Run();
    CThreadHeapScope heap(0);
    pScheduler.reset();  // the last reference may go here
    return dwExit;
}

void ResolveFiberFunctions() {
    // A probe with empty arguments: "not implemented" means this build has no fibers.
    SetLastError(0);
    LPVOID pProbe = CreateFiber(0, nullptr, nullptr);
    // Only this one error counts as missing; a probe that fails for its empty arguments leaves the
    // decision to AreFibersAvailable below.
    const BOOL bMissing = pProbe == nullptr && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED;
    DeleteFiber(pProbe);
    g_bFibersAvailable = !bMissing && platform::AreFibersAvailable();
}

// Copies the result of ResolveFiberFunctions, which therefore has to run first.
void ResolveCompletionPortFunctions() {
    // Our port is epoll, which every supported kernel has; it is used only with fibers.
    g_bCompletionPortAvailable = g_bFibersAvailable;
}

BOOL StartFiberScheduler(int nThreads, int nConcurrency, FiberProcedure pfnProc) {
    // A second start succeeds without effect: the new thread count and procedure are ignored.
    if (IsFiberSchedulerRunning()) {
        return TRUE;
    }
    const std::shared_ptr<core::FiberScheduler> pScheduler =
        core::FiberScheduler::Start(nThreads, nConcurrency, pfnProc);
    if (!pScheduler) {
        return FALSE;
    }
    g_pfnFiberProc = pfnProc;
    g_hCompletionPort = pScheduler->PortPointer();
    {
        std::lock_guard<std::mutex> lock(core::g_SchedulerLock);
        core::g_pScheduler = pScheduler;
    }
    // Installed after everything that can fail, so a failed start leaves the socket and lock waits
    // as they were.
    core::SetSocketIoWait(&FiberWaitForIo);
    core::SetSocketPairWait(&FiberWaitForEitherIo);
    core::SetLockWaitYield(&core::YieldFiber);
    return TRUE;
}

void StopFiberScheduler() {
    std::shared_ptr<core::FiberScheduler> pScheduler;
    {
        std::lock_guard<std::mutex> lock(core::g_SchedulerLock);
        // The move leaves the global empty, so new callers see no scheduler while this one shuts
        // down, and a second stop returns at once.
        pScheduler = std::move(core::g_pScheduler);
    }
    if (!pScheduler) {
        return;
    }
    // The waits stay installed until Stop returns, because fibers that are still finishing may
    // need them.
    pScheduler->Stop();
    core::SetSocketIoWait(nullptr);
    core::SetSocketPairWait(nullptr);
    core::SetLockWaitYield(nullptr);
    g_hCompletionPort = nullptr;
    CThreadHeapScope heap(0);
    pScheduler.reset();
}

BOOL IsFiberSchedulerRunning() {
    return core::GetFiberScheduler() != nullptr;
}

namespace {

short PollEventsFor(core::SocketIoKind kind) {
    if (kind == core::SocketIoKind::kRead) {
        return POLLIN;
    }
    if (kind == core::SocketIoKind::kWrite) {
        return POLLOUT;
    }
    return POLLIN | POLLOUT;
}

}  // namespace

int FiberWaitForEitherIo(SOCKET a, core::SocketIoKind kindA, SOCKET b, core::SocketIoKind kindB,
                         DWORD dwTimeout) {
    core::PortThread* pThread = core::PortThread::Current();
    CFiberContext* pSelf = pThread != nullptr ? pThread->GetRunning() : nullptr;
    // Off a port thread, or with no fiber running on it, there is nothing to park, so the wait
    // blocks the calling thread.
    if (pSelf == nullptr) {
        return core::ThreadWaitForEitherSocketIo(a, kindA, b, kindB, dwTimeout);
    }
    if (core::IsStopRequested()) {
        return WSAECONNABORTED;
    }
    // errno belongs to the thread, and other fibers run on it while this one is parked, so the
    // value is put back on each way out from here on.
    const int nSavedErrno = errno;
    platform::CompletionPort& port = pThread->GetScheduler()->Port();
    const int nQueue = pThread->GetIndex();
    // Both one-shot notices name this one wait: the first wakes the fiber, a later one names a
    // wait that is over and is dropped.
    const ULONGLONG nGeneration = pThread->BeginWait();
    const BOOL bArmedA = port.WaitForSocket(nQueue, a, PollEventsFor(kindA), core::KEY_SOCKET_READY,
                                            &pSelf->m_Wait.m_Overlapped, nGeneration);
    // The second socket is armed only if the first was, so bArmedB alone tells that both are.
    const BOOL bArmedB =
        bArmedA && port.WaitForSocket(nQueue, b, PollEventsFor(kindB), core::KEY_SOCKET_READY,
                                      &pSelf->m_Wait.m_Overlapped, nGeneration);
    if (!bArmedB) {
        // Read before the cancel calls, which could replace the error.
        const int nError = WSAGetLastError();
        if (bArmedA) {
            port.CancelSocketWait(nQueue, a);
        }
        pThread->CancelWait();
        errno = nSavedErrno;
        // Never 0 on this path, since the caller would take 0 for a ready socket.
        return nError != 0 ? nError : WSAENOTSOCK;
    }
    const DWORD dwResult = pThread->Park(dwTimeout);
    // Both are cancelled whatever the result: after a wake by one socket the other may still be
    // armed, and after a time-out both may be.
    port.CancelSocketWait(nQueue, a);
    port.CancelSocketWait(nQueue, b);
    errno = nSavedErrno;
    return static_cast<int>(dwResult);
}

// The single-socket form of the wait above, which also reports through pIo. When it ends before
// parking, because of a stop or a socket that cannot be watched, pIo is left untouched.
int FiberWaitForIo(SOCKET s, core::SocketIoKind kind, DWORD dwTimeout, CFiberOverlapped* pIo) {
    core::PortThread* pThread = core::PortThread::Current();
    CFiberContext* pSelf = pThread != nullptr ? pThread->GetRunning() : nullptr;
    if (pSelf == nullptr) {
        return core::ThreadWaitForSocketIo(s, kind, dwTimeout, pIo);
    }
    if (core::IsStopRequested()) {
        return WSAECONNABORTED;
    }
    short nEvents = POLLIN | POLLOUT;
    if (kind == core::SocketIoKind::kRead) {
        nEvents = POLLIN;
    } else if (kind == core::SocketIoKind::kWrite) {
        nEvents = POLLOUT;
    }
    const int nSavedErrno = errno;  // the wait leaves errno as the caller had it
    platform::CompletionPort& port = pThread->GetScheduler()->Port();
    // The notice is directed to this thread's own queue, as only the owner thread may resume the
    // fiber.
    const int nQueue = pThread->GetIndex();
    const ULONGLONG nGeneration = pThread->BeginWait();
    if (!port.WaitForSocket(nQueue, s, nEvents, core::KEY_SOCKET_READY, &pSelf->m_Wait.m_Overlapped,
                            nGeneration)) {
        pThread->CancelWait();
        const int nError = WSAGetLastError();
        errno = nSavedErrno;
        return nError != 0 ? nError : WSAENOTSOCK;
    }
    if (pIo != nullptr) {
        pIo->m_dwDone = 0;
        pIo->m_dwAbandoned = 0;
    }
    const DWORD dwResult = pThread->Park(dwTimeout);
    // After success the one-shot notice has been used up, so there is nothing to cancel.
    if (dwResult != 0) {
        port.CancelSocketWait(nQueue, s);  // a notice that still comes names an old wait
    }
    // A ready read gives done 1, error 0 and the poll events, such as POLLIN, as the byte count. A
    // time-out gives done 0, error WSAETIMEDOUT and abandoned 1.
    if (pIo != nullptr) {
        if (dwResult == 0) {
            pIo->m_dwDone = 1;
            pIo->m_dwError = 0;
            pIo->m_dwBytes = pSelf->m_dwWakeEvents;
        } else {
            pIo->m_dwError = dwResult;
            pIo->m_dwAbandoned = 1;
        }
    }
    errno = nSavedErrno;
    return static_cast<int>(dwResult);
}
