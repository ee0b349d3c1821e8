// FibersAvailable: whether this build runs the completion-port model (fibers and the port).
//
// Resolves the fiber and completion-port functions, as the program does at start, and tells
// whether both exist; a test of that model skips itself when they do not. No state of its own.
#pragma once

#include "fibers/completion_port.h"

namespace test_support {

inline bool FibersAvailable() {
    ResolveFiberFunctions();
    ResolveCompletionPortFunctions();
    return g_bFibersAvailable && g_bCompletionPortAvailable;
}

}  // namespace test_support
