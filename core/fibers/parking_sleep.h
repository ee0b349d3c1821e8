// core::ParkingSleep: a pause that never blocks a completion-port thread.
//
// Code that must wait a little before trying again (a file locked by another writer) calls
// this instead of sleeping the thread: on a connection fiber the fiber parks and its port
// thread runs the other fibers meanwhile; elsewhere the calling thread sleeps. The pause ends
// early, returning false, when the calling connection is told to stop.
#pragma once

#include "platform/types.h"

namespace core {

// Waits dwMilliseconds; false when the connection's stop ended the wait first.
bool ParkingSleep(DWORD dwMilliseconds);

}  // namespace core
