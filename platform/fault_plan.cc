// The armed fault rules and their counts, in fixed slots behind one mutex.
#include "platform/fault_plan.h"

#include <pthread.h>

#include <cstring>
#include <mutex>

namespace platform {

namespace {

constexpr int kSlots = 8;
constexpr size_t kPathPartSize = 256;

struct Slot {
    bool bUsed = false;
    FaultRule rule;
    // The slot's own copy of the rule's text; empty means the rule does not look at the path.
    char szPathPart[kPathPartSize] = {};
    pthread_t thread{};
    uint64_t nSeen = 0;  // calls this rule picked so far
};

struct Plan {
    std::mutex lock;
    Slot slots[kSlots];
    uint64_t nInjected[kFaultKindCount] = {};
    uint64_t nPicked[kFaultKindCount] = {};
};

// Constant-initialised, so no hook (the heap's runs before main) ever sees it unmade.
constinit Plan g_plan;

Plan& ThePlan() {
    return g_plan;
}

bool Picks(const Slot& slot, FaultKind kind, int nDescriptor, const char* pszPath) {
    const FaultRule& rule = slot.rule;
    if (rule.kind != kind) {
        return false;
    }
    if (rule.nDescriptor != FaultRule::kAnyDescriptor && rule.nDescriptor != nDescriptor) {
        return false;
    }
    // A rule with a path text passes over a call that gives no path, so it cannot pick calls that
    // know only a descriptor.
    if (slot.szPathPart[0] != '\0' &&
        (pszPath == nullptr || std::strstr(pszPath, slot.szPathPart) == nullptr)) {
        return false;
    }
    return !rule.bThisThreadOnly || pthread_equal(slot.thread, pthread_self()) != 0;
}

}  // namespace

namespace fault_detail {

std::atomic<bool> g_bArmed{false};

// Goes through every slot even after one has failed the call, because each rule that picks a call
// must count it. Returns the errno of the earliest armed rule that fails it, or 0.
int Check(FaultKind kind, int nDescriptor, const char* pszPath) {
    Plan& plan = ThePlan();
    const std::lock_guard<std::mutex> lock(plan.lock);
    int nErrno = 0;
    bool bPicked = false;
    for (Slot& slot : plan.slots) {
        if (!slot.bUsed || !Picks(slot, kind, nDescriptor, pszPath)) {
            continue;
        }
        bPicked = true;
        const uint64_t nCall = ++slot.nSeen;
        const FaultRule& rule = slot.rule;
        // With nFirst 3 and nTimes 2, calls 3 and 4 fail (4 - 3 = 1 is below 2) and call 5 goes
        // ahead. Subtracting after the first test cannot wrap, whereas nFirst + nTimes could.
        const bool bFails = nCall >= rule.nFirst &&
                            (rule.nTimes == FaultRule::kEvery || nCall - rule.nFirst < rule.nTimes);
        // A later rule that would also fail this call loses that turn: its nSeen has already moved
        // on.
        if (bFails && nErrno == 0) {
            nErrno = rule.nErrno;
            ++plan.nInjected[static_cast<int>(kind)];
        }
    }
    // Counted once per call, however many rules picked it.
    if (bPicked) {
        ++plan.nPicked[static_cast<int>(kind)];
    }
    return nErrno;
}

}  // namespace fault_detail

bool ArmFault(const FaultRule& rule) {
    const int nKind = static_cast<int>(rule.kind);
    // An nErrno of 0 is refused because Check returns 0 for a call that goes ahead. The length
    // test leaves room for the terminator: 255 characters fit, 256 do not.
    if (nKind < 0 || nKind >= kFaultKindCount || rule.nErrno == 0 || rule.nFirst == 0 ||
        rule.nTimes == 0 ||
        (rule.pszPathPart != nullptr && std::strlen(rule.pszPathPart) >= kPathPartSize)) {
        return false;
    }
    Plan& plan = ThePlan();
    const std::lock_guard<std::mutex> lock(plan.lock);
    for (Slot& slot : plan.slots) {
        if (slot.bUsed) {
            continue;
        }
        slot = Slot{};
        slot.bUsed = true;
        slot.rule = rule;
        // The caller's text may be gone by the time a call is checked, so only the copy is kept.
        slot.rule.pszPathPart = nullptr;
        if (rule.pszPathPart != nullptr) {
            std::strcpy(slot.szPathPart, rule.pszPathPart);
        }
        slot.thread = pthread_self();
        // Relaxed is enough: the flag only sends callers to Check, and the mutex there makes the
        // slot's contents visible.
        fault_detail::g_bArmed.store(true, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void DisarmFaults() {
    Plan& plan = ThePlan();
    const std::lock_guard<std::mutex> lock(plan.lock);
    // A call that saw the flag just before this waits in Check for the mutex, then finds no used
    // slot and goes ahead.
    fault_detail::g_bArmed.store(false, std::memory_order_relaxed);
    for (Slot& slot : plan.slots) {
        slot = Slot{};
    }
    for (int i = 0; i < kFaultKindCount; ++i) {
        plan.nInjected[i] = 0;
        plan.nPicked[i] = 0;
    }
}

namespace {

// The member pointer chooses the array, so both counts share one range check and one lock.
uint64_t ReadCount(const uint64_t (Plan::*pCounts)[kFaultKindCount], FaultKind kind) {
    const int nKind = static_cast<int>(kind);
    if (nKind < 0 || nKind >= kFaultKindCount) {
        return 0;
    }
    Plan& plan = ThePlan();
    const std::lock_guard<std::mutex> lock(plan.lock);
    return (plan.*pCounts)[nKind];
}

}  // namespace

uint64_t InjectedFaultCount(FaultKind kind) {
    return ReadCount(&Plan::nInjected, kind);
}

uint64_t PickedCallCount(FaultKind kind) {
    return ReadCount(&Plan::nPicked, kind);
}

}  // namespace platform
