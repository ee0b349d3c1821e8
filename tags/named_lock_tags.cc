/*
 * Serializes page bodies that name the same lock. CNamedLockTag::Emit gets the name's lock from a
 * shared table, waits for it up to a process-wide time-out and expands the body while a holder
 * keeps it. The table mutex covers only the lookup, so a long body holds up no other name.
 */
#include "tags/named_lock_tags.h"

#include <atomic>
#include <cstring>

#include "base/thread_heap.h"
#include "platform/string.h"
#include "tags/module_registrars.h"
#include "templates/reference_values.h"
#include "templates/tag_error.h"
#include "templates/tag_names.h"
#include "templates/variable_scope.h"

std::unordered_map<std::string, std::unique_ptr<core::ConnectionLock>> g_NamedLocks;
std::mutex g_hNamedLockMutex;

namespace templates {
namespace {

constexpr DWORD kDefaultTimeout = 60000;
constexpr int kTimeoutCode = 1460;  // ERROR_TIMEOUT
constexpr char kLockFailed[] = "lock: the named lock could not be taken";

std::atomic<DWORD> g_dwTimeout{kDefaultTimeout};

// The lock of a name, made on first use. The table keeps it until CloseNamedLocks.
core::ConnectionLock* FindOrAddLock(LPCSTR name) {
    // Declared first so that it is destroyed last: the key and the table entry are made, and the
    // key freed, while heap 0 is selected.
    CThreadHeapScope heap(0);  // the table outlives the request's heap
    const std::string key(platform::Lowered(name));
    std::lock_guard<std::mutex> lock(g_hNamedLockMutex);
    auto& pLock = g_NamedLocks[key];
    if (!pLock) {
        pLock = std::make_unique<core::ConnectionLock>();
    }
    // The pointer is used after the mutex is released. Growth of the map does not move the lock,
    // which sits behind a unique_ptr, but CloseNamedLocks destroys it, so that must not run while
    // a lock tag is working.
    return pLock.get();
}

}  // namespace

DWORD NamedLockTimeout() {
    return g_dwTimeout.load(std::memory_order_relaxed);
}

void SetNamedLockTimeout(DWORD dwMilliseconds) {
    g_dwTimeout.store(dwMilliseconds, std::memory_order_relaxed);
}

}  // namespace templates

void CNamedLockTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (argv == nullptr || argv[0] == nullptr || argv[1] == nullptr) {
        return;
    }
    core::ConnectionLock* pLock = templates::FindOrAddLock(argv[0]);
    // The holder lives until Emit returns, so the lock spans the whole expansion, also when the
    // body throws.
    core::ConnectionLockHolder holder(*pLock, templates::NamedLockTimeout());
    if (!holder.IsAcquired()) {
        ReportTagError(pOut, pScope, templates::kLockFailed, templates::kTimeoutCode, argv[0]);
        return;
    }
    pScope->Expand(pOut, argv[1], static_cast<int>(std::strlen(argv[1])));
}

void RegisterNamedLockTags(CVariableScope* pHandlers) {
    CloseNamedLocks();
    namespace names = templates::names;
    pHandlers->SetValue(names::kLock, new CNamedLockTag);
    // The body must reach Emit unexpanded; expanded earlier, it would run without the lock.
    pHandlers->SetValue(names::kLockMode, new CStringPtrValue(names::kModeFirstExpanded));
}

void CloseNamedLocks() {
    // Entries were allocated with heap 0 selected, so they are freed under the same selection.
    CThreadHeapScope heap(0);
    std::lock_guard<std::mutex> lock(g_hNamedLockMutex);
    g_NamedLocks.clear();
}
