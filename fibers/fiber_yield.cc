// The yield of a fiber that finds a lock taken.
#include "fibers/fiber_yield.h"

#include "fibers/fiber_context.h"
#include "fibers/fiber_scheduler.h"
#include "fibers/port_thread.h"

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
