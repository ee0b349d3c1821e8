// core::FiberScheduler: the running completion-port model as one object.
//
// StartFiberScheduler (fibers/completion_port.h) makes one: the completion port with one queue
// per completion-port thread, the threads (core::PortThread), the fiber reaper and its stop
// event, and the list of accept requests that are posted on the listeners. StopFiberScheduler
// asks every thread to finish its fibers and end, then closes the port. The port threads and
// the reaper hold references to the object, so a thread that is slow to end never finds it
// gone.
//
// Completion keys are the kinds themselves (never pointers, so a late completion never
// reaches a freed key): a fiber's socket notice (1), an accept request posted by an instance's
// Start (5), a completed accept on a listener (6), a posted wake of a fiber (7), the reaper's
// call (8), the stop's call (9), a task to run on a fiber (10) and an accepted connection
// handed to the thread that is to run it (11).
//
// Accept requests: each instance listener keeps m_nPendingAccepts requests posted. When one
// completes, the completing thread posts a new request in its place at once, before it looks
// at the new connection, so the number of requests per listener stays constant. The completed
// record then carries the connection to the thread whose turn it is (the threads take the
// connections in turn, whichever thread accepted them), which starts it on one of its fibers
// and frees the record. Every live record is on the scheduler's list, so the last ones are
// freed at the stop whatever state they were in.
//
// Locks: m_RequestLock guards the request list (short, never held while waiting). The rest is
// set up by Start and torn down by Stop, both on the window thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/holders.h"
#include "platform/iocp.h"
#include "platform/types.h"
#include "server/connection_job.h"

class CFiberContext;
class CServerInstance;

typedef void (*FiberProcedure)(CFiberContext* pContext);

namespace core {

class PortThread;

enum CompletionKind : ULONG_PTR {
    KEY_SOCKET_READY = 1,
    KEY_ACCEPT_REQUEST = 5,
    KEY_ACCEPT_DONE = 6,
    KEY_WAKE = 7,
    KEY_REAP = 8,
    KEY_QUIT = 9,
    KEY_TASK = 10,
    KEY_START_CONNECTION = 11,
};

// The completion key record of an instance's listener in this model (kept by the instance).
struct PortListenerKey {
    DWORD m_dwKind = KEY_ACCEPT_DONE;
    CServerInstance* m_pInstance = nullptr;
    BOOL m_bSecure = FALSE;
    SOCKET m_ListenSocket = INVALID_SOCKET;
    std::shared_ptr<platform::PortListener> m_pListener;
};

struct PortAcceptRequest {
    platform::AcceptRequest m_Request;  // first: completions name its OVERLAPPED
    InstanceRef m_pInstance;
    BOOL m_bSecure = FALSE;
    SOCKET m_ListenSocket = INVALID_SOCKET;
    std::shared_ptr<platform::PortListener> m_pListener;
    PortAcceptRequest* m_pNext = nullptr;  // the scheduler's list
    PortAcceptRequest* m_pPrev = nullptr;
};

// A function to run on a fiber of a port thread (core::RunOnFiber).
struct FiberTask {
    OVERLAPPED m_Overlapped;  // first: the completion names it
    void (*m_pfnTask)(void*);
    void* m_pParameter;
};

class FiberScheduler {
  public:
    // The dequeue wait of each thread: nThreads x 15000 ms.
    static constexpr DWORD WAIT_PER_THREAD = 15000;

    static std::shared_ptr<FiberScheduler> Start(int nThreads, int nConcurrency,
                                                 FiberProcedure pfnProc);
    ~FiberScheduler();
    FiberScheduler(const FiberScheduler&) = delete;
    FiberScheduler& operator=(const FiberScheduler&) = delete;

    // Asks every thread to end, waits for them (ending what still runs), closes the port.
    void Stop();

    platform::CompletionPort& Port() { return *m_pPort; }
    platform::CompletionPort* PortPointer() const { return m_pPort.get(); }
    FiberProcedure GetFiberProc() const { return m_pfnProc; }
    DWORD GetDequeueWait() const { return m_dwWait; }
    int GetThreadCount() const { return static_cast<int>(m_Threads.size()); }
    PortThread* GetThread(int nIndex) const { return m_Threads[static_cast<size_t>(nIndex)].get(); }

    // Accept requests (see above). NewAcceptRequest returns a listed record for key (or for
    // the same listener as another request).
    PortAcceptRequest* NewAcceptRequest(const PortListenerKey& key);
    PortAcceptRequest* NewAcceptRequest(const PortAcceptRequest& sameListener);
    void FreeAcceptRequest(PortAcceptRequest* pRequest);
    // The thread that runs the next accepted connection (in turn).
    int NextConnectionThread();

    // Posts a wake of pContext's wait nGeneration to its owner's queue (any thread).
    void PostWake(CFiberContext* pContext, ULONGLONG nGeneration);
    // Posts key to every thread's queue.
    void PostToAll(ULONG_PTR key);
    // The reaper's stop event (manual-reset).
    HANDLE StopEvent() const { return m_hStop; }
    // Asks the reaper to give the heap memory freed since back to the system (any thread;
    // never waits). TakeHeapTrimRequest: whether one was asked for since the last call.
    void RequestHeapTrim() { m_bTrimRequested.store(true, std::memory_order_release); }
    bool TakeHeapTrimRequest() {
        return m_bTrimRequested.exchange(false, std::memory_order_acq_rel);
    }

  private:
    FiberScheduler() = default;

    std::shared_ptr<platform::CompletionPort> m_pPort;
    std::vector<std::unique_ptr<PortThread>> m_Threads;
    std::vector<CHandleHolder> m_hThreads;
    CHandleHolder m_hReaper;
    CEventHandle m_hStop;  // manual-reset: ends the reaper
    FiberProcedure m_pfnProc = nullptr;
    DWORD m_dwWait = 0;

    std::mutex m_RequestLock;
    PortAcceptRequest* m_pRequests = nullptr;
    std::atomic<unsigned> m_nNextThread{0};
    std::atomic<bool> m_bTrimRequested{false};
};

// The scheduler that runs now, or nullptr.
std::shared_ptr<FiberScheduler> GetFiberScheduler();

}  // namespace core
