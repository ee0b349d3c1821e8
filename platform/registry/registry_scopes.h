// The thread's open registry transactions and snapshots as a stack, and the other registries
// that take part in them (remote roots, platform/registry/remote_registry.h).
//
// RegistryTransaction and RegistrySnapshot push their level when they begin and pop it when they
// end. A participant that joined while levels were open is told of every level that ends (its
// index from 0, the outermost, and whether it was committed), innermost first, before the local
// database commits; a participant's failed commit makes the local commit fail too (rolled back).
// When the stack is empty again the participants are forgotten. Everything is per thread
// (thread-local); no locks.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/types.h"

namespace platform::registry_detail {

enum class ScopeKind { kTransaction, kSnapshot };

class ScopeParticipant {
  public:
    virtual ~ScopeParticipant() = default;
    // Level nLevel ends; bCommit for a committed transaction. The Win32 code of the far end.
    virtual LONG EndScopeLevel(size_t nLevel, bool bCommit) = 0;
};

// The thread's open levels, outermost first.
const std::vector<ScopeKind>& ThreadScopes();

void PushThreadScope(ScopeKind kind);

// Pops the innermost level, telling the participants; the first failure of theirs.
LONG PopThreadScope(bool bCommit);

// Joins a participant to the thread's open levels (once; joining again does nothing).
void JoinThreadScopes(const std::shared_ptr<ScopeParticipant>& participant);

}  // namespace platform::registry_detail
