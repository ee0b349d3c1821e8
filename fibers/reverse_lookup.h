// core::LookUpAddressName: the reverse lookup of an IPv4 address for code that may run on a
// connection fiber.
//
// The lookup runs on the platform's lookup helper thread (platform::LookupHostByAddress) and the
// caller waits for it through core::WaitForLookup: a connection fiber parks, so its port thread
// serves the other connections meanwhile, a worker thread polls, and either gives up when its
// connection is told to stop (the lookup then finishes by itself). Its shape is that of the
// resolver functions the host-name tables take (config/host_name_cache.h, http/host_names.h).
// No state, no locks.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

namespace core {

// dwAddress in network order. TRUE with the name when the lookup found one within dwTimeoutMs.
BOOL LookUpAddressName(DWORD dwAddress, DWORD dwTimeoutMs, CString* pName);

}  // namespace core
