// core::RunBlocking and core::PostToHelperThread: blocking work kept off the port threads.
//
// A connection fiber must never block its completion-port thread, yet some work can only be
// done by blocking (a database call, a driver that talks to a server). RunBlocking runs such a
// job where blocking is allowed: called on a connection fiber, it hands the job to a helper
// thread that runs it with the caller's per-thread values (fibers/caller_locals.h) while
// the fiber parks, and rethrows on the fiber whatever the job threw; called anywhere else (a
// pooled worker, the database thread, a test), it simply runs the job on the calling thread.
// While the fiber waits it looks at its connection's stop flag and, once the connection is to
// stop, calls onStop (once, on the fiber: it should only start something, e.g. post a cancel
// to a helper thread), then goes on waiting: the job uses the caller's memory until it ends.
//
// PostToHelperThread queues a job and returns at once. Helper threads are made on demand
// (no idle one is waiting), take jobs in order and end after 30 seconds without work. The pool
// lives for the whole process (it is never destroyed, so a helper thread never outlives it).
// Locks: the pool's mutex guards its queue and its counts, never held while a job runs.
#pragma once

#include <functional>

namespace core {

// The job is copied with the process heap installed: a lambda's captures are allocated on the
// caller's heap at the call, and a queued job may outlive that heap (a worker that ends).
void PostToHelperThread(const std::function<void()>& job);

void RunBlocking(const std::function<void()>& job, const std::function<void()>& onStop = {});

// TRUE on a connection or task fiber of a completion-port thread.
bool OnPortFiber();

// The slice in which a waiting caller looks at its stop flag (ms).
inline constexpr unsigned kBlockingStopSlice = 100;

}  // namespace core
