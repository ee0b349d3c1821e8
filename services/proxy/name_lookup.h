// proxy::LookupHost: a host-name lookup that never blocks a completion-port thread.
//
// The lookup itself (platform::LookupHostByName, which blocks its caller) runs on a helper
// thread of its own; the caller waits for it on a core::FiberSemaphore, so a connection fiber
// parks and its thread runs other fibers, and a worker thread simply waits. A caller that
// gives up (time-out, stop) leaves the helper to finish by itself: the helper and the caller
// share the job record, which goes with the last of them. At most kMaxLookups helpers run at
// once; beyond that a lookup fails at once with WSATRY_AGAIN. A dotted address needs no
// helper, and the job lives on the process heap, since it may outlive the caller's wait.
// RunOnHelperThread is the road for other blocking calls.
#pragma once

#include <functional>

#include "platform/string.h"
#include "platform/types.h"

namespace proxy {

inline constexpr int kMaxLookups = 64;

// 0 with the first IPv4 address in dotted form, or the WinSock code (WSAETIMEDOUT after
// dwTimeout ms, WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSAECONNABORTED when the connection stopped).
int LookupHost(LPCSTR host, DWORD dwTimeout, CString& address);

// Runs work where it may block and waits until it has finished (core::RunBlocking: on a
// connection fiber a helper thread runs it while the fiber parks; a stop does not end the
// wait early, since work may use the caller's objects; what work throws is thrown here). For
// blocking calls that bound themselves. TRUE once work has run.
BOOL RunOnHelperThread(const std::function<void()>& work);

}  // namespace proxy
