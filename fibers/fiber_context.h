// CFiberContext: one fiber of the completion-port model, and what it carries between switches.
//
// A connection fiber lives on the completion-port thread that created it (its owner) for its
// whole life: it serves one accepted connection after another with its stream and job, rests
// in its thread's pool in between, and is deleted by that thread (after 60 seconds idle, at the
// stop, or after it ended with an exception). A task fiber (core::RunOnFiber) runs one function
// and ends.
//
// States (m_dwState): 0 a thread's own fiber, 1 running a connection or task, 2 starting (made
// for an accepted connection, not yet run), 3 idle in the pool, 4 dead.
//
// Waiting: a fiber waits for one thing at a time. BeginWait gives the wait a new generation;
// whatever ends the wait (a socket notice, a posted wake, the deadline, the stop) names that
// generation, and a wake for an older one is ignored, so a late completion of a wait that was
// given up never ends a later wait. m_Wait is the record that socket notices and posted wakes
// name; m_nPendingWakes counts posted wakes still on their way, and the context is not freed
// before they have arrived.
//
// Ownership: the context, its stream and job are allocated from the process heap and belong
// to the owner thread; m_hHeap is the fiber's private heap, made by the connection procedure
// and destroyed with the fiber. No locks: only the owner thread touches the context, except
// m_nPendingWakes (atomic), which a releasing thread raises before it posts a wake.
#pragma once

#include <atomic>

#include "base/connection_context.h"
#include "fibers/fiber_locals.h"
#include "fibers/fiber_timers.h"
#include "platform/types.h"

class CConnectionJob;
class CConnectionStream;
class CFiberContext;

namespace core {
class PortThread;
}

// The record that socket notices and posted wakes name (an OVERLAPPED first).
struct CFiberWaitRecord {
    OVERLAPPED m_Overlapped;
    CFiberContext* m_pContext;
};

class CFiberContext {
  public:
    enum : DWORD {
        STATE_THREAD = 0,
        STATE_RUNNING = 1,
        STATE_STARTING = 2,
        STATE_IDLE = 3,
        STATE_DEAD = 4,
    };

    DWORD m_dwState = STATE_STARTING;
    LPVOID m_pFiber = nullptr;
    ULONGLONG m_dwTick = 0;  // idle: the deadline after which the fiber may be deleted
    CConnectionJob* m_pJob = nullptr;
    CConnectionStream* m_pStream = nullptr;
    CFiberWaitRecord m_Wait{};

    core::PortThread* m_pThread = nullptr;  // the owner
    HANDLE m_hHeap = 0;                     // the fiber's private heap, or 0
    core::FiberLocals m_Locals;             // the per-thread values while switched out
    core::ConnectionContext m_Connection;
    core::FiberTimer m_Timer;

    // The wait in progress (see above).
    ULONGLONG m_nWaitGeneration = 0;
    BOOL m_bWaiting = FALSE;
    DWORD m_dwWakeResult = 0;      // 0, WSAETIMEDOUT or WSAECONNABORTED
    DWORD m_dwWakeEvents = 0;      // the ready poll events of a socket notice
    BOOL m_bParked = FALSE;        // switched away for the wait (on the thread's list of waiters)
    ULONGLONG m_nParkedAt = 0;     // when it parked (the list of waiters is in this order)
    BOOL m_bStackTrimmed = FALSE;  // its idle stack pages were given back during this wait
    // Nothing outside the fiber points into its stack during this wait, so the stack may be
    // packed (core::PrivateStackWaits); else only the pages below it are given back.
    BOOL m_bStackPackable = FALSE;
    int m_nPrivateStackWaits = 0;  // the PrivateStackWaits scopes open on the fiber
    CFiberContext* m_pNextParked = nullptr;
    CFiberContext* m_pPrevParked = nullptr;
    std::atomic<int> m_nPendingWakes{0};

    BOOL m_bQuit = FALSE;  // leave the connection loop and end (reaper, stop)
    void (*m_pfnTask)(void*) = nullptr;
    void* m_pTaskParameter = nullptr;
    ULONGLONG m_nResumes = 0;  // how often the fiber was switched in (diagnostics, tests)
};
