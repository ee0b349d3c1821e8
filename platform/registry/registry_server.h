// The far side of a remote registry root: "portolan-reg --stdio" reads framed requests
// (platform/registry/registry_protocol.h) on one descriptor and writes the answers on another,
// running each as the same registry call would run here, on this process's registry.
//
// Only this registry's HKEY_LOCAL_MACHINE is reachable: handle 0 is that hive, every other
// handle number is one this server gave out for the connection. Names and types are checked by
// the registry calls themselves, exactly as for a local caller. Transactions and snapshots the
// peer begins nest as they do here and belong to the connection: when it ends, however it ends,
// whatever is still open is rolled back, so a broken channel leaves the registry unchanged.
// Secrets are sealed and opened here, with this registry's key (platform/secret_seal.h); their
// plain texts are wiped once answered and never written anywhere else.
//
// A malformed frame, an unknown request or a frame that does not arrive whole within 30 s (once
// its first byte came; between requests the wait is unbounded) ends
// the connection. Nothing is logged. One connection per call, on the calling thread; no locks of
// its own.
#pragma once

#include "platform/registry/registry_protocol.h"

namespace platform {

// Serves until the input ends (0) or the connection is ended for a fault (1). nRequestTimeoutMs:
// how long a frame may take to arrive whole once it began (tests shorten it).
int ServeRegistryRequests(int fdIn, int fdOut,
                          int nRequestTimeoutMs = registry_protocol::kRequestTimeoutMs);

}  // namespace platform
