// The fiber reaper: the low-priority thread that keeps the idle fiber pools small.
//
// Every 60 seconds (the reaper interval) it asks each completion-port thread to delete the
// fibers that have been idle in its pool for longer than their lifetime (fibers/fiber_pool.h).
// The deleting itself happens on the owner thread, because a fiber's stack may only be
// unwound on the thread that runs it: each old fiber is resumed once with its quit mark set,
// leaves its loop, destroys its private heap and ends, and its thread frees it. The reaper
// ends when the scheduler's stop event is set.
//
// It also gives freed heap memory back to the system (platform::ReleaseFreeHeapMemory) when a
// port thread asks for it after freeing many fibers (a burst of connections that ended): it
// looks every HEAP_TRIM_LOOK ms, so the port threads never wait for the trim.
//
// The thread holds a reference to the scheduler (its parameter is a heap-allocated
// std::shared_ptr, which it frees). No locks of its own.
#pragma once

#include "platform/types.h"

// The reaper's thread procedure.
DWORD FiberReaperThreadProc(LPVOID pParameter);

namespace core {

constexpr DWORD FIBER_REAPER_INTERVAL = 60000;
constexpr DWORD HEAP_TRIM_LOOK = 1000;

// The interval (FIBER_REAPER_INTERVAL unless changed: tests make it short). A change reaches
// a running reaper after its current wait.
DWORD GetFiberReaperInterval();
void SetFiberReaperInterval(DWORD dwInterval);

}  // namespace core
