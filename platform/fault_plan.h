// The fault plan: failures a test asks the platform calls to make on demand.
//
// Code that handles a failed send, accept, file write or allocation is only tested when the
// failure can be made to happen. A test arms rules here; the platform calls of each kind ask
// InjectedFault before they do their work, and a call that a rule picks fails with the rule's
// error, given as an errno value, exactly as if the system had returned it: the call maps it
// onto its own vocabulary (a WinSock code for sockets, a Win32 code for files and the registry,
// NULL or the memory exception for the heap) and does nothing else.
//
// A rule picks calls of one kind, optionally only those on one descriptor (a socket or a file
// descriptor), of a path that contains a given text (file opens and text-file writes), or of
// the thread that armed it. Of the calls it picks it fails the nFirst-th (1: the next one) and
// the nTimes - 1 after it (kEvery: all from there on). Rules are counted separately; the first
// rule that fails a call wins.
//
// Off unless a test arms a rule: every hook is one relaxed atomic load and a branch that is
// not taken. Armed, a call takes the plan's mutex for a few comparisons. The plan allocates
// nothing (fixed slots), so the heap's own hook may consult it. tests/support/fault_scope.h
// arms a rule for a scope and disarms the plan at its end; tests use that.
//
// Locks: one process-wide mutex guards the rules and their counts; it is never held across a
// call out of this file.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

enum class FaultKind : int {
    kSend,           // platform::send
    kReceive,        // platform::recv
    kAccept,         // platform::accept and the completion port's accepts (the listener)
    kFileOpen,       // CreateFileA, CStdioFile::Open (the path)
    kFileWrite,      // WriteFile (the descriptor), CStdioFile's writes and flush (both)
    kAllocation,     // every heap block: HeapAlloc, HeapReAlloc, the global operator new
    kRegistryWrite,  // every registry call that writes (set, create, delete), before it writes
};
inline constexpr int kFaultKindCount = 7;

struct FaultRule {
    static constexpr int kAnyDescriptor = -1;
    static constexpr uint64_t kEvery = UINT64_MAX;

    FaultKind kind = FaultKind::kSend;
    int nErrno = 0;  // what the call fails with (ENOMEM, EMFILE, ENOSPC, ...)
    uint64_t nFirst = 1;
    uint64_t nTimes = 1;
    int nDescriptor = kAnyDescriptor;
    const char* pszPathPart = nullptr;  // copied; at most 255 characters
    bool bThisThreadOnly = false;
};

// Adds a rule (at most eight at once; FALSE when the plan is full or the rule is unusable).
bool ArmFault(const FaultRule& rule);
// Removes every rule and clears the counts.
void DisarmFaults();
// How many calls of the kind the armed rules have failed since they were armed.
uint64_t InjectedFaultCount(FaultKind kind);
// How many calls of the kind some armed rule picked, failed or not (a rule whose nFirst is
// kEvery counts the calls of a run and fails none).
uint64_t PickedCallCount(FaultKind kind);

namespace fault_detail {
extern std::atomic<bool> g_bArmed;
int Check(FaultKind kind, int nDescriptor, const char* pszPath);
}  // namespace fault_detail

// 0 when the call goes ahead; otherwise the errno it must fail with.
inline int InjectedFault(FaultKind kind, int nDescriptor = FaultRule::kAnyDescriptor,
                         const char* pszPath = nullptr) {
    if (!fault_detail::g_bArmed.load(std::memory_order_relaxed)) [[likely]] {
        return 0;
    }
    return fault_detail::Check(kind, nDescriptor, pszPath);
}

}  // namespace platform
