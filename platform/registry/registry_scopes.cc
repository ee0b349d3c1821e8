/*
 * Keeps the calling thread's stack of open registry levels and tells the joined participants when
 * a level ends. Participants are held weakly, so joining does not keep one alive, and the list is
 * dropped once the stack is empty.
 */
#include "platform/registry/registry_scopes.h"

#include <algorithm>

namespace platform::registry_detail {
namespace {

struct ThreadState {
    std::vector<ScopeKind> levels;
    std::vector<std::weak_ptr<ScopeParticipant>> participants;
};

ThreadState& State() {
    thread_local ThreadState state;
    return state;
}

}  // namespace

const std::vector<ScopeKind>& ThreadScopes() {
    return State().levels;
}

void PushThreadScope(ScopeKind kind) {
    State().levels.push_back(kind);
}

LONG PopThreadScope(bool bCommit) {
    ThreadState& state = State();
    if (state.levels.empty()) {
        return ERROR_SUCCESS;
    }
    // The index is taken before the pop: with two levels open the first pop reports 1, the next 0.
    // A snapshot is reported as not committed even when bCommit is set.
    const size_t nLevel = state.levels.size() - 1;
    const bool bCommitLevel = bCommit && state.levels.back() == ScopeKind::kTransaction;
    state.levels.pop_back();
    LONG rc = ERROR_SUCCESS;
    // A copy: a participant may end (and so drop out) while it is told.
    const auto participants = state.participants;
    for (const auto& weak : participants) {
        if (const auto participant = weak.lock()) {
            const LONG rcOne = participant->EndScopeLevel(nLevel, bCommitLevel);
            // The first failure is kept, but the remaining participants are still told.
            rc = rc != ERROR_SUCCESS ? rc : rcOne;
        }
    }
    if (state.levels.empty()) {
        state.participants.clear();
    }
    return rc;
}

void JoinThreadScopes(const std::shared_ptr<ScopeParticipant>& participant) {
    auto& participants = State().participants;
    const bool bKnown = std::any_of(participants.begin(), participants.end(),
                                    [&](const auto& weak) { return weak.lock() == participant; });
    if (!bKnown) {
        participants.push_back(participant);
    }
}

}  // namespace platform::registry_detail
