// A sleep that parks a fiber instead of its thread.
#include "fibers/parking_sleep.h"

#include "fibers/fiber_semaphore.h"
#include "fibers/helper_threads.h"
#include "fibers/stop_flag.h"

namespace core {
namespace {

bool ParkBeforeTheNextTry() {
    return ParkingSleep(kFileLockRetryMs);
}

}  // namespace

bool ParkingSleep(DWORD dwMilliseconds) {
    if (IsStopRequested()) {
        return false;
    }
    // Nobody ever releases this semaphore, so the acquire is a timed park.
    FiberSemaphore never(0, 1);
    never.Acquire(dwMilliseconds);
    return !IsStopRequested();
}

platform::FileLockPause FileLockPauseForCaller() {
    return OnPortFiber() ? &ParkBeforeTheNextTry : nullptr;
}

}  // namespace core
