// core::PortThread: one completion-port thread and the fibers it runs.
//
// Each completion-port thread has its own scheduler state: its own fiber (the thread's native
// context, which never enters a ring), the ring of fibers ready to run, the pool of idle
// connection fibers, the ring of fibers that ended, the deadlines of its waiting fibers and its
// queue of the completion port. A connection fiber stays on the thread that created it for its
// whole life, and every completion meant for it is delivered to this thread's queue, so the
// thread-local state a fiber reads after a switch (errno, the last error, its heap, its token,
// whatever compiled code keeps of a thread-local's address) is always its own thread's, and
// a mutex a fiber owns is never released by another thread.
//
// The loop (Run): free the fibers that ended, wake the waits whose deadline passed, run the
// ready fibers, then dequeue completions, sleeping at most until the next deadline (or the
// thread's dequeue wait when no fiber waits with a deadline), and handle them: a socket notice
// or posted wake resumes the fiber whose wait it names (the wait's generation must match); a
// completed accept posts a new request in its place first and hands the connection to the
// thread whose turn it is, which starts it on an idle fiber of its own or a new one; an accept
// request from an instance is posted on its listener; the reaper's call deletes the fibers
// idle for longer than their lifetime; the stop's call ends the connections and the thread.
//
// Memory of waiting fibers: a fiber that has waited for longer than STACK_TRIM_AFTER (a kept-alive
// connection waiting for its next request, most often, or a fiber resting in the pool) gives
// back the stack pages below its stack pointer (platform::TrimFiberStack). When its wait is one
// that nothing outside the fiber points into its stack for (a PrivateStackWaits scope is open,
// or it rests in the pool), its stack is packed instead (platform::PackFiberStack): its live
// bytes, at most STACK_PACK_LIMIT, are kept aside and every page is given back, so an idle
// connection holds the bytes its frames use, not whole pages. The loop looks at most every
// STACK_TRIM_INTERVAL, and only at fibers that parked since: the list of waiters is newest first,
// the pool oldest first.
//
// The pool keeps at most POOL_RESERVE fibers: a connection fiber that finishes while the pool is
// full ends at once, so after a burst of connections the fibers (stacks, streams, heaps) go back
// to the system instead of waiting out their idle lifetime; every FIBERS_FREED_FOR_TRIM fibers
// freed, and when it has freed fibers and none of its fibers runs any more, the thread asks the
// scheduler to give the freed heap memory back to the system (fibers/fiber_reaper.h does it,
// off the port threads).
//
// Switching: a fiber that waits or parks saves its per-thread values (fibers/fiber_locals.h),
// goes to the ring it names (or to none while it waits), and switches to the next ready fiber,
// or to the thread's own fiber when none is ready (or after a run of direct switches, so that
// completions are never starved). A resumed fiber installs its values again. No lock is
// needed: one fiber runs on a thread at a time, and only this thread touches its rings.
#pragma once

#include <atomic>

#include "fibers/fiber_context.h"
#include "fibers/fiber_ring.h"
#include "fibers/fiber_timers.h"
#include "platform/iocp.h"
#include "platform/types.h"

namespace core {

class FiberScheduler;
struct PortAcceptRequest;

class PortThread {
  public:
    // Exit code of a thread whose port was closed under it.
    static constexpr DWORD EXIT_PORT_CLOSED = 13;
    // How many completions one dequeue takes at most.
    static constexpr int DEQUEUE_BATCH = 64;
    // How many fibers may follow each other before the thread's own fiber runs again.
    static constexpr int MAX_DIRECT_SWITCHES = 64;
    // How many waiting connections one thread accepts in a row when it posts a request.
    static constexpr int MAX_ACCEPTS_AT_ONCE = 64;
    // How long a fiber waits before its idle stack pages are given back, and how often the loop
    // looks (ms).
    static constexpr DWORD STACK_TRIM_AFTER = 1000;
    static constexpr DWORD STACK_TRIM_INTERVAL = 250;
    // The most live stack bytes a waiting fiber keeps aside when its stack is packed.
    static constexpr SIZE_T STACK_PACK_LIMIT = 16 * 1024;
    // The most connection fibers the pool keeps.
    static constexpr int POOL_RESERVE = 64;
    // How many fibers freed make the thread ask for freed heap memory to be given back.
    static constexpr int FIBERS_FREED_FOR_TRIM = 256;

    PortThread(FiberScheduler* pScheduler, int nIndex);
    ~PortThread();  // frees the fibers left (after the thread ended)
    PortThread(const PortThread&) = delete;
    PortThread& operator=(const PortThread&) = delete;

    // The calling thread's PortThread, or NULL off the completion-port threads.
    static PortThread* Current();

    int GetIndex() const { return m_nIndex; }
    FiberScheduler* GetScheduler() const { return m_pScheduler; }
    // The running connection or task fiber, NULL while the thread's own fiber runs.
    CFiberContext* GetRunning() const { return m_pRunning; }

    // The thread procedure's body; returns the thread's exit code.
    DWORD Run();
    // The start routine of every fiber of the model (its parameter: the CFiberContext).
    static void FiberEntry(LPVOID pParameter);

    // ---- for the running fiber ------------------------------------------------------------
    // Starts a wait of the running fiber and returns its generation.
    ULONGLONG BeginWait();
    // Switches away until the wait begun is woken (result 0), its time-out passes (ms,
    // INFINITE: none; WSAETIMEDOUT) or the thread stops (WSAECONNABORTED).
    DWORD Park(DWORD dwTimeout);
    // Ends a wait begun but not parked for.
    void CancelWait();
    // Parks the running connection fiber in the idle pool until it is given a new connection
    // (or told to quit).
    void ReturnToPool();
    // Ends the running fiber for good (it goes to the ring of ended fibers).
    [[noreturn]] void ExitFiber();

    // ---- on this thread (any of its fibers) ----------------------------------------------------
    // Ends pContext's wait nGeneration with dwResult; a wake for another generation is ignored.
    void Wake(CFiberContext* pContext, ULONGLONG nGeneration, DWORD dwResult, DWORD dwEvents = 0);

    // Counts for tests and diagnostics.
    int GetIdleCount() const { return m_IdleFibers.GetCount(); }
    int GetParkedCount() const;
    // How many times a waiting or pooled fiber's stack was packed.
    long GetStacksPacked() const { return m_nStacksPacked.load(std::memory_order_relaxed); }
    int GetLiveCount() const { return m_nLive; }
    int GetFiberCount() const { return m_nFibers; }

  private:
    void Handle(const platform::CompletionEntry& entry);
    void OnAcceptDone(PortAcceptRequest* pRequest, DWORD dwError);
    void StartConnection(PortAcceptRequest* pRequest);
    // Gives an accepted connection to the thread whose turn it is.
    void HandOver(PortAcceptRequest* pRequest);
    void PostAccept(PortAcceptRequest* pRequest);
    void StartTask(void (*pfnTask)(void*), void* pParameter);
    CFiberContext* TakeFiberForConnection();
    void FireTimers();
    void AbortStoppedWaits();
    void TrimWaitingStacks();
    // Packs the stack of a waiting or pooled fiber (else trims it).
    void GiveBackStack(CFiberContext* pContext);
    void ReapIdle(BOOL bAll);
    void BeginQuit();
    void FreeDeadFibers();
    void RunReady();
    // The switching step of a fiber: pSelf goes to pTarget (or to no ring) and the next fiber
    // runs; returns when pSelf is resumed.
    void SwitchAway(CFiberContext* pSelf, CFiberRing* pTarget);
    CFiberContext* NextReady();
    void Park(CFiberContext* pContext);
    void Unpark(CFiberContext* pContext);
    DWORD NextDequeueWait() const;
    void Shutdown();

    FiberScheduler* m_pScheduler;
    platform::CompletionPort* m_pPort;
    const int m_nIndex;
    LPVOID m_pNative = nullptr;  // the thread's own fiber
    FiberLocals m_NativeLocals;  // its per-thread values while a fiber runs
    HANDLE m_hActing = 0;        // the token the thread acts as now
    CFiberContext* m_pRunning = nullptr;
    int m_nDirectSwitches = 0;

    CFiberRing m_ReadyFibers;
    CFiberRing m_IdleFibers;
    CFiberRing m_DeadFibers;
    FiberTimerHeap m_Timers;
    CFiberContext* m_pParked = nullptr;  // every waiting fiber, newest first (through the contexts)
    ULONGLONG m_nNextTrim = 0;           // when TrimWaitingStacks looks next

    // Written by this thread only; atomic so that others may read them.
    std::atomic<int> m_nLive{0};    // fibers running a connection or a task
    std::atomic<int> m_nFibers{0};  // fibers of this thread, whatever their state
    int m_nFreedSinceTrim = 0;      // fibers freed since the thread last asked for a heap trim
    std::atomic<long> m_nStacksPacked{0};
    BOOL m_bQuitting = FALSE;
};

// While one is open on a connection fiber, the fiber's waits are private: nothing outside the
// fiber points into its stack (no waiter record, no buffer or result handed to another thread),
// so a long wait may pack the stack (see above). Nothing off the fibers. Scopes nest.
class PrivateStackWaits {
  public:
    PrivateStackWaits();
    ~PrivateStackWaits();
    PrivateStackWaits(const PrivateStackWaits&) = delete;
    PrivateStackWaits& operator=(const PrivateStackWaits&) = delete;

  private:
    CFiberContext* const m_pContext;
};

// The opposite, for a wait that hands a record on its own stack to other threads (a semaphore's
// waiter, which the releasing thread writes; the frame a helper thread runs a job in): while one
// is open the fiber's waits are not private, whatever PrivateStackWaits scopes its callers
// opened, so its stack is only trimmed, never packed, while it waits. Nothing off the fibers.
class SharedStackWait {
  public:
    SharedStackWait();
    ~SharedStackWait();
    SharedStackWait(const SharedStackWait&) = delete;
    SharedStackWait& operator=(const SharedStackWait&) = delete;

  private:
    CFiberContext* const m_pContext;
    int m_nSavedPrivateWaits = 0;
};

}  // namespace core
