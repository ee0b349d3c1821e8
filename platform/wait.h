// Waiting on kernel objects: WaitForSingleObject, WaitForMultipleObjects and the stop hook.
//
// A wait first tries to take its objects at once; otherwise it puts a `platform::Waiter` on each
// object's list (under ObjectStateLock, platform/handles.h) and sleeps on its own condition
// variable until an object's state change hands it the result, its time-out passes on the
// monotonic clock, or, for alertable waits, the stop hook says the process is stopping. Waits
// hold their own references to the objects, so a handle closed meanwhile harms nothing.
//
// Objects with their own wait (cross-process mutexes) are waited on directly when alone; in a
// wait for any of several objects they are polled in short slices (at most 10 ms). Waiting for
// all of several objects works for every object that keeps its state in the shared lock.
//
// The stop hook is one process-wide predicate. Alertable waits (the ...Ex forms with bAlertable
// TRUE, and SleepEx) return WAIT_IO_COMPLETION as soon as it returns true; code that sets the
// flag behind it calls WakeAlertableWaits so that sleeping waits look again. Plain waits never
// consult it.
#pragma once

#include <condition_variable>
#include <vector>

#include "platform/handles.h"
#include "platform/types.h"

namespace platform {

// One blocked wait. Lives on the waiting thread's stack; guarded by ObjectStateLock.
struct Waiter {
    std::condition_variable m_Wake;
    std::vector<KernelObject*> m_Objects;  // in the caller's order
    DWORD m_dwThreadId = 0;
    bool m_bWaitAll = false;
    bool m_bDone = false;  // set, with m_dwResult, by the object that satisfied the wait
    DWORD m_dwResult = WAIT_FAILED;
};

// Sets the predicate that alertable waits consult (nullptr: none). It must be cheap and must
// not wait or take locks of its own; it runs with ObjectStateLock held.
void SetStopFlagHook(bool (*pfnStopRequested)());
// Whether the stop hook is set and says stop (for objects with their own alertable waits).
bool IsStopRequested();
// Wakes every alertable wait so that it consults the stop hook again.
void WakeAlertableWaits();
// Sleeps dwMilliseconds (INFINITE allowed) unless the stop hook ends it early: WAIT_TIMEOUT
// after the full time, WAIT_IO_COMPLETION when stopped.
DWORD WaitForStopOrTimeout(DWORD dwMilliseconds);

// How many waits are blocked on the object right now (for tests and diagnostics; 0 for a
// handle that names nothing).
size_t WaiterCount(HANDLE hObject);

}  // namespace platform

DWORD WaitForSingleObject(HANDLE hObject, DWORD dwMilliseconds);
DWORD WaitForSingleObjectEx(HANDLE hObject, DWORD dwMilliseconds, BOOL bAlertable);

// Waits for any (bWaitAll FALSE) or all of nCount objects, 1 <= nCount <= MAXIMUM_WAIT_OBJECTS.
// Returns WAIT_OBJECT_0 + i (the lowest signalled index), WAIT_ABANDONED_0 + i, WAIT_TIMEOUT,
// WAIT_IO_COMPLETION (alertable only) or WAIT_FAILED with the last error set.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);
DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                               DWORD dwMilliseconds, BOOL bAlertable);
