// The fiber reaper thread.
#include "fibers/fiber_reaper.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/event_log.h"
#include "base/thread_heap.h"
#include "fibers/fiber_scheduler.h"
#include "platform/heap.h"
#include "platform/time.h"
#include "platform/wait.h"

namespace core {
namespace {

// The reaper sleeps on the stop event in steps of at most HEAP_TRIM_LOOK ms and answers a pending
// trim request after each step. Once the reap time has come it posts KEY_REAP to the port threads
// and sets the next time. The interval is an atomic, so its setter needs no lock.
std::atomic<DWORD> g_dwReaperInterval{FIBER_REAPER_INTERVAL};

}  // namespace

DWORD GetFiberReaperInterval() {
    return g_dwReaperInterval.load(std::memory_order_relaxed);
}

void SetFiberReaperInterval(DWORD dwInterval) {
    g_dwReaperInterval.store(dwInterval, std::memory_order_relaxed);
}

}  // namespace core

DWORD FiberReaperThreadProc(LPVOID pParameter) {
    CThreadHeapScope heap(0);
    // Declared after the heap scope, so this reference is dropped while the process heap is still
    // installed, even if it is the last one.
    std::shared_ptr<core::FiberScheduler> pScheduler;
    {
        std::unique_ptr<std::shared_ptr<core::FiberScheduler>> pOwn(
            static_cast<std::shared_ptr<core::FiberScheduler>*>(pParameter));
        pScheduler = *pOwn;
    }
    ULONGLONG nNextReap = GetTickCount64() + core::GetFiberReaperInterval();
    for (;;) {
        const ULONGLONG nNow = GetTickCount64();
        // The test keeps the unsigned difference from wrapping when the time has passed; with 2500
        // ms left, the waits are about 1000, 1000 and 500.
        const ULONGLONG nLeft = nNextReap > nNow ? nNextReap - nNow : 0;
        if (WaitForSingleObject(pScheduler->StopEvent(), static_cast<DWORD>(std::min<ULONGLONG>(
                                                             nLeft, core::HEAP_TRIM_LOOK))) !=
            WAIT_TIMEOUT) {
            break;
        }
        if (pScheduler->TakeHeapTrimRequest()) {
            platform::ReleaseFreeHeapMemory();
        }
        if (GetTickCount64() < nNextReap) {
            continue;
        }
        nNextReap = GetTickCount64() + core::GetFiberReaperInterval();
        try {
            pScheduler->PostToAll(core::KEY_REAP);
        } catch (...) {
            LogEvent(2, platform::kEventWarning,
                     "the fiber reaper could not call the completion-port threads");
        }
    }
    return 0;
}
