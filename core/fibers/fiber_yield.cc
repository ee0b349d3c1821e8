// The yield of a fiber that finds a lock taken.
#include "core/fibers/fiber_yield.h"

#include "core/fibers/fiber_context.h"
#include "core/fibers/fiber_scheduler.h"
#include "core/fibers/port_thread.h"

namespace core {

BOOL YieldFiber() {
    PortThread* pThread = PortThread::Current();
    CFiberContext* pSelf = pThread != nullptr ? pThread->GetRunning() : nullptr;
    if (pSelf == nullptr) {
        return FALSE;
    }
    const ULONGLONG nGeneration = pThread->BeginWait();
    pThread->GetScheduler()->PostWake(pSelf, nGeneration);
    return pThread->Park(INFINITE) == 0 ? TRUE : FALSE;
}

}  // namespace core
