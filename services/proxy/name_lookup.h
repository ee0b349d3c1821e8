// proxy::LookupHost: a host-name lookup that never blocks a completion-port thread.
//
// The lookup itself (platform::LookupHostByName, which blocks its caller) runs on a helper
// thread of its own; the caller waits for it on a core::FiberSemaphore, so a connection fiber
// parks and its thread runs other fibers, and a worker thread simply waits. A caller that
// gives up (time-out, stop) leaves the helper to finish by itself: the helper and the caller
// share the job record, which goes with the last of them. At most kMaxLookups helpers run at
// once; beyond that a lookup fails at once with WSATRY_AGAIN. A dotted address needs no
// helper.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

namespace proxy {

inline constexpr int kMaxLookups = 64;

// 0 with the first IPv4 address in dotted form, or the WinSock code (WSAETIMEDOUT after
// dwTimeout ms, WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSAECONNABORTED when the connection stopped).
int LookupHost(LPCSTR host, DWORD dwTimeout, CString& address);

}  // namespace proxy
