// core::YieldFiber: lets the other fibers of a completion-port thread run once.
//
// The running fiber posts a wake for a wait of its own to its thread's queue and parks for it;
// the thread runs its ready fibers and handles its completions (the wake among them), then
// resumes the fiber. A fiber that finds a lock taken (base/read_write_lock.h) yields this way
// instead of blocking the thread, so the holder, which may be another fiber of the same thread,
// can go on. The completion-port scheduler installs it as the lock-wait yield while it runs.
//
// No locks; only the calling fiber's own wait is touched.
#pragma once

#include "platform/types.h"

namespace core {

// TRUE after the other fibers of the caller's thread had their turn; FALSE when the caller is
// not a fiber of a port thread, or when its thread is ending or its connection was told to stop
// (nothing waits then).
BOOL YieldFiber();

}  // namespace core
