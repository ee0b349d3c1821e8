// The handle table and the base of kernel objects.
#include "platform/handles.h"

#include <atomic>
#include <shared_mutex>
#include <unordered_map>

#include "platform/heap.h"
#include "platform/thread.h"

namespace platform {
namespace {

constexpr uintptr_t kFirstHandleValue = 0x40000000u;
constexpr uintptr_t kHandleStep = 4;

const HANDLE kCurrentProcessPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// The table is split into shards by handle value (handles are given out in sequence, so the
// handles in use at one time spread over all of them): threads that open, look up and close
// handles at the same time mostly take different locks.
class HandleTable {
  public:
    HANDLE Add(KernelObjectPtr pObject) {
        const uintptr_t value = m_NextValue.fetch_add(kHandleStep, std::memory_order_relaxed);
        ProcessHeapScope heap;  // the table outlives every thread heap
        Shard& shard = ShardOf(value);
        std::unique_lock<std::shared_mutex> lock(shard.m_Lock);
        shard.m_Objects.emplace(value, std::move(pObject));
        return reinterpret_cast<HANDLE>(value);
    }

    KernelObjectPtr Find(HANDLE hObject) const {
        const uintptr_t value = reinterpret_cast<uintptr_t>(hObject);
        const Shard& shard = ShardOf(value);
        std::shared_lock<std::shared_mutex> lock(shard.m_Lock);
        const auto it = shard.m_Objects.find(value);
        return it == shard.m_Objects.end() ? nullptr : it->second;
    }

    // Takes the entry out; the caller drops the reference after the table lock is released,
    // so that an object's destructor never runs under it.
    KernelObjectPtr Remove(HANDLE hObject) {
        const uintptr_t value = reinterpret_cast<uintptr_t>(hObject);
        Shard& shard = ShardOf(value);
        std::unique_lock<std::shared_mutex> lock(shard.m_Lock);
        const auto it = shard.m_Objects.find(value);
        if (it == shard.m_Objects.end()) {
            return nullptr;
        }
        KernelObjectPtr pObject = std::move(it->second);
        shard.m_Objects.erase(it);
        return pObject;
    }

    size_t Count() const {
        size_t nCount = 0;
        for (const Shard& shard : m_Shards) {
            std::shared_lock<std::shared_mutex> lock(shard.m_Lock);
            nCount += shard.m_Objects.size();
        }
        return nCount;
    }

  private:
    static constexpr size_t kShards = 16;

    struct alignas(64) Shard {
        mutable std::shared_mutex m_Lock;  // m_Objects
        std::unordered_map<uintptr_t, KernelObjectPtr> m_Objects;
    };

    Shard& ShardOf(uintptr_t value) { return m_Shards[(value / kHandleStep) % kShards]; }
    const Shard& ShardOf(uintptr_t value) const {
        return m_Shards[(value / kHandleStep) % kShards];
    }

    Shard m_Shards[kShards];
    std::atomic<uintptr_t> m_NextValue{kFirstHandleValue};
};

// Never destroyed: detached threads may still close handles while the process exits.
HandleTable& Table() {
    static HandleTable* const s_pTable = new HandleTable;
    return *s_pTable;
}

}  // namespace

std::unique_lock<std::mutex> ObjectStateLock() {
    static std::mutex* const s_pStateMutex = new std::mutex;  // never destroyed, as above
    return std::unique_lock<std::mutex>(*s_pStateMutex);
}

KernelObject::~KernelObject() = default;

DWORD KernelObject::WaitOwn(DWORD, bool) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

bool KernelObject::IsSignalledLocked(DWORD) const {
    return false;
}

bool KernelObject::AcquireLocked(DWORD) {
    return false;
}

HANDLE RegisterObject(KernelObjectPtr pObject) {
    return Table().Add(std::move(pObject));
}

KernelObjectPtr LookupObject(HANDLE hObject) {
    if (hObject == kCurrentThreadPseudoHandle) {
        return CurrentThreadObject();
    }
    KernelObjectPtr pObject = Table().Find(hObject);
    if (!pObject) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return pObject;
}

size_t HandleCount() {
    return Table().Count();
}

}  // namespace platform

HANDLE GetCurrentProcess() {
    return platform::kCurrentProcessPseudoHandle;
}

BOOL CloseHandle(HANDLE hObject) {
    if (hObject == platform::kCurrentProcessPseudoHandle ||
        hObject == platform::kCurrentThreadPseudoHandle) {
        return TRUE;
    }
    platform::KernelObjectPtr pObject = platform::Table().Remove(hObject);
    if (!pObject) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DuplicateHandle(HANDLE hSourceProcess, HANDLE hSource, HANDLE hTargetProcess,
                     LPHANDLE lpTarget, DWORD, BOOL, DWORD dwOptions) {
    if (hSourceProcess != platform::kCurrentProcessPseudoHandle ||
        hTargetProcess != platform::kCurrentProcessPseudoHandle || lpTarget == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::KernelObjectPtr pObject = platform::LookupObject(hSource);
    if (!pObject) {
        return FALSE;
    }
    *lpTarget = platform::RegisterObject(std::move(pObject));
    if ((dwOptions & DUPLICATE_CLOSE_SOURCE) != 0) {
        CloseHandle(hSource);
    }
    return TRUE;
}
