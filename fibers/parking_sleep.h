// core::ParkingSleep: a pause that never blocks a completion-port thread.
//
// Code that must wait a little before trying again (a file locked by another writer) calls
// this instead of sleeping the thread: on a connection fiber the fiber parks and its port
// thread runs the other fibers meanwhile; elsewhere the calling thread sleeps. The pause ends
// early, returning false, when the calling connection is told to stop.
//
// FileLockPauseForCaller is the same pause for the file locks of the profile calls
// (platform/profile.h): on a connection fiber, a function that parks the fiber between tries of
// a lock held by another; elsewhere NULL, so that a thread simply blocks in the lock.
#pragma once

#include "platform/profile.h"
#include "platform/types.h"

namespace core {

// How long a fiber waits between two tries of a file lock held by another (ms).
inline constexpr DWORD kFileLockRetryMs = 10;

// Waits dwMilliseconds; false when the connection's stop ended the wait first.
bool ParkingSleep(DWORD dwMilliseconds);

platform::FileLockPause FileLockPauseForCaller();

}  // namespace core
