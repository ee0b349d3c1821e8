// Events, mutexes and semaphores of this process, and the entry points for named mutexes.
#include "platform/sync.h"

#include <map>
#include <string>
#include <unordered_map>

#include "platform/heap.h"
#include "platform/named_mutex.h"
#include "platform/thread.h"

namespace platform {
namespace {

// While the mutex is owned, m_nRecursion is at least 1 and OwnedMutexes holds one entry for it,
// however often the owner has acquired it; while it is free, the owner is 0. AcquireLocked calls
// shared_from_this, so an instance must already belong to a shared_ptr, as the one from
// make_shared in CreateMutexA does.
class MutexObject : public KernelObject, public std::enable_shared_from_this<MutexObject> {
  public:
    // The owner sees its own mutex as signalled, so a second wait by the same thread goes on to
    // AcquireLocked instead of blocking on itself.
    bool IsSignalledLocked(DWORD dwThreadId) const override {
        return m_dwOwner == 0 || m_dwOwner == dwThreadId;
    }
    bool AcquireLocked(DWORD dwThreadId) override;

    // With the state lock: gives up one level of ownership. False when the thread is not the
    // owner. *ppFreed receives the ownership record's reference when the mutex became free.
    bool ReleaseLocked(DWORD dwThreadId, std::shared_ptr<MutexObject>* ppFreed);
    // With the state lock: the owner ended; the next waiter gets WAIT_ABANDONED.
    void AbandonLocked() {
        m_dwOwner = 0;
        m_nRecursion = 0;
        m_bAbandoned = true;
        WakeWaitersLocked();
    }

  private:
    DWORD m_dwOwner = 0;  // all three guarded by ObjectStateLock
    DWORD m_nRecursion = 0;
    bool m_bAbandoned = false;
};

// The count stays between 0 and m_lMaximum: CreateSemaphoreA checks the starting values, Release
// refuses to pass the maximum, and AcquireLocked may run only when IsSignalledLocked was true
// under the same hold of the state lock.
class SemaphoreObject : public KernelObject {
  public:
    SemaphoreObject(LONG lInitial, LONG lMaximum) : m_lCount(lInitial), m_lMaximum(lMaximum) {}

    bool IsSignalledLocked(DWORD) const override { return m_lCount > 0; }
    bool AcquireLocked(DWORD) override {
        --m_lCount;
        // False because a semaphore has no owner that could abandon it.
        return false;
    }

    BOOL Release(LONG lReleaseCount, LPLONG lpPrevious) {
        auto lock = ObjectStateLock();
        // The sum is taken in 64 bits, since a large release added to the count could overflow a
        // LONG and slip under the maximum. With a count of 3 and a maximum of 5, releasing 3 gives
        // 6 and fails, while releasing 2 gives 5 and passes.
        if (static_cast<int64_t>(m_lCount) + lReleaseCount > m_lMaximum) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        // The previous count is written only on success, and before the release is added.
        if (lpPrevious != nullptr) {
            *lpPrevious = m_lCount;
        }
        m_lCount += lReleaseCount;
        WakeWaitersLocked();
        return TRUE;
    }

  private:
    LONG m_lCount;  // guarded by ObjectStateLock
    const LONG m_lMaximum;
};

// Unnamed mutexes by owning thread, so that a thread's end can abandon them. The references
// keep an owned mutex alive after its last handle closed. Guarded by ObjectStateLock.
std::unordered_multimap<DWORD, std::shared_ptr<MutexObject>>& OwnedMutexes() {
    // Allocated once and never freed, so a thread that ends during process exit can still reach
    // it. The first call comes from code that already holds a ProcessHeapScope, which keeps the
    // map out of a thread's own heap.
    static auto* const s_pOwned = new std::unordered_multimap<DWORD, std::shared_ptr<MutexObject>>;
    return *s_pOwned;
}

// Returns true when the previous owner ended without releasing. The caller must have seen
// IsSignalledLocked true for this thread, since a mutex held by another thread would simply be
// taken over here.
bool MutexObject::AcquireLocked(DWORD dwThreadId) {
    if (m_dwOwner == dwThreadId) {
        // Only the count grows; the map keeps its single entry. A thread that acquires twice has a
        // count of 2 and must release twice.
        ++m_nRecursion;
        return false;
    }
    m_dwOwner = dwThreadId;
    m_nRecursion = 1;
    ProcessHeapScope heap;
    OwnedMutexes().emplace(dwThreadId, shared_from_this());
    // The flag is read and cleared in one step, so only the first acquirer after an abandonment is
    // told of it.
    const bool bAbandoned = m_bAbandoned;
    m_bAbandoned = false;
    return bAbandoned;
}

bool MutexObject::ReleaseLocked(DWORD dwThreadId, std::shared_ptr<MutexObject>* ppFreed) {
    // The test for a zero count keeps an id of 0 from matching a free mutex and wrapping the count
    // below zero.
    if (m_dwOwner != dwThreadId || m_nRecursion == 0) {
        return false;
    }
    if (--m_nRecursion == 0) {
        m_dwOwner = 0;
        auto range = OwnedMutexes().equal_range(dwThreadId);
        for (auto it = range.first; it != range.second; ++it) {
            // A thread may own several mutexes under the same key, so the entry is found by
            // address. Its reference goes to the caller, which can then drop it outside the state
            // lock. The loop must stop after the erase, because the iterator is no longer valid.
            if (it->second.get() == this) {
                *ppFreed = std::move(it->second);
                OwnedMutexes().erase(it);
                break;
            }
        }
        // The wake comes after the old entry is gone, so a new owner's entry never stands beside
        // it.
        WakeWaitersLocked();
    }
    return true;
}

// Events and semaphores shared by name within this process. Guarded by its own lock.
class LocalNames {
  public:
    // The live object of that name, or nullptr.
    KernelObjectPtr Find(const std::string& strName) {
        // The caller holds m_Lock. The map keeps weak references, so a name does not keep its
        // object alive; an expired entry is erased when a lookup meets it, and the name can then
        // be used for a new object.
        const auto it = m_Objects.find(strName);
        if (it == m_Objects.end()) {
            return nullptr;
        }
        KernelObjectPtr pObject = it->second.lock();
        if (!pObject) {
            m_Objects.erase(it);
        }
        return pObject;
    }
    void Add(const std::string& strName, const KernelObjectPtr& pObject) {
        m_Objects[strName] = pObject;
    }
    std::mutex m_Lock;

  private:
    std::map<std::string, std::weak_ptr<KernelObject>> m_Objects;
};

LocalNames& Names() {
    static auto* const s_pNames = new LocalNames;  // never destroyed, like the handle table
    return *s_pNames;
}

// Creates (or, when named and present, opens) an object of type T made by make().
template <class T, class Make>
HANDLE CreateLocalObject(LPCSTR lpName, Make make) {
    ProcessHeapScope heap;  // objects may outlive the thread heap of their creator
    // An empty name counts as no name: the object is not entered in LocalNames, and each call
    // makes a new one.
    if (lpName == nullptr || *lpName == '\0') {
        HANDLE h = RegisterObject(make());
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    KernelObjectPtr pObject;
    bool bExisted = false;
    {
        // One hold of the lock covers both the lookup and the insertion; otherwise two threads
        // creating the same name could each make an object.
        std::lock_guard<std::mutex> lock(Names().m_Lock);
        pObject = Names().Find(lpName);
        if (pObject) {
            // Events and semaphores share one set of names, so a name held by an event cannot be
            // used for a semaphore.
            if (!std::dynamic_pointer_cast<T>(pObject)) {
                SetLastError(ERROR_INVALID_HANDLE);  // the name belongs to another kind
                return nullptr;
            }
            // make() is not called for an existing object, so the initial state or counts passed
            // in this call have no effect on it.
            bExisted = true;
        } else {
            pObject = make();
            Names().Add(lpName, pObject);
        }
    }
    HANDLE h = RegisterObject(std::move(pObject));
    SetLastError(bExisted ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

}  // namespace

void EventObject::Set() {
    auto lock = ObjectStateLock();
    m_bSignalled = true;
    WakeWaitersLocked();
}

void EventObject::Reset() {
    auto lock = ObjectStateLock();
    m_bSignalled = false;
}

// Signal, wake and reset happen under one hold of the state lock, so a wait that begins later
// finds the event reset.
void EventObject::Pulse() {
    auto lock = ObjectStateLock();
    m_bSignalled = true;
    WakeWaitersLocked();
    m_bSignalled = false;
}

bool EventObject::IsSignalledLocked(DWORD) const {
    return m_bSignalled;
}

bool EventObject::AcquireLocked(DWORD) {
    // Taking an auto-reset event consumes its signal, which is what limits one Set to one waiter;
    // a manual-reset event is left as it is.
    if (!m_bManualReset) {
        m_bSignalled = false;
    }
    return false;
}

void AbandonMutexesOwnedBy(DWORD dwThreadId) {
    ProcessHeapScope heap;  // the thread's own heap may be gone by now
    // Declared before the lock, so it is destroyed after the lock is released, and a mutex whose
    // last reference this was is freed outside it.
    std::vector<std::shared_ptr<MutexObject>> abandoned;  // dropped after the lock
    auto lock = ObjectStateLock();
    auto& owned = OwnedMutexes();
    auto range = owned.equal_range(dwThreadId);
    for (auto it = range.first; it != range.second; ++it) {
        abandoned.push_back(std::move(it->second));
    }
    // The entries are removed before any mutex is abandoned. Abandoning wakes waiters, and a new
    // owner's AcquireLocked inserts into this same map, which could invalidate the iterators of a
    // loop still running over it.
    owned.erase(dwThreadId);
    for (const auto& pMutex : abandoned) {
        pMutex->AbandonLocked();
    }
}

}  // namespace platform

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    return platform::CreateLocalObject<platform::EventObject>(lpName, [&] {
        return std::make_shared<platform::EventObject>(bManualReset != FALSE,
                                                       bInitialState != FALSE);
    });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR lpName) {
    platform::ProcessHeapScope heap;
    if (lpName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    platform::KernelObjectPtr pObject;
    {
        std::lock_guard<std::mutex> lock(platform::Names().m_Lock);
        // An empty name passes the null check but is never registered by CreateLocalObject, so it
        // ends in ERROR_FILE_NOT_FOUND.
        pObject = platform::Names().Find(lpName);
    }
    if (!pObject || !std::dynamic_pointer_cast<platform::EventObject>(pObject)) {
        SetLastError(pObject ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return platform::RegisterObject(std::move(pObject));
}

namespace {

template <void (platform::EventObject::*Change)()>
BOOL ChangeEvent(HANDLE hEvent) {
    // The shared reference keeps the event alive during the change, even if another thread closes
    // the handle meanwhile.
    const std::shared_ptr<platform::EventObject> pEvent =
        platform::LookupObjectAs<platform::EventObject>(hEvent);
    if (!pEvent) {
        return FALSE;
    }
    ((*pEvent).*Change)();
    return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE hEvent) {
    return ChangeEvent<&platform::EventObject::Set>(hEvent);
}
BOOL ResetEvent(HANDLE hEvent) {
    return ChangeEvent<&platform::EventObject::Reset>(hEvent);
}
BOOL PulseEvent(HANDLE hEvent) {
    return ChangeEvent<&platform::EventObject::Pulse>(hEvent);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    platform::ProcessHeapScope heap;  // the mutex may outlive the thread heap of its creator
    if (lpName != nullptr && *lpName != '\0') {
        bool bExisted = false;
        platform::KernelObjectPtr pMutex =
            platform::OpenNamedMutex(lpName, true, bInitialOwner != FALSE, &bExisted);
        if (!pMutex) {
            return nullptr;
        }
        HANDLE h = platform::RegisterObject(std::move(pMutex));
        SetLastError(bExisted ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return h;
    }
    auto pMutex = std::make_shared<platform::MutexObject>();
    // Ownership is taken before the handle exists, so no other thread can get the mutex first. The
    // result is ignored because a new mutex cannot be abandoned.
    if (bInitialOwner) {
        auto lock = platform::ObjectStateLock();
        pMutex->AcquireLocked(GetCurrentThreadId());
    }
    HANDLE h = platform::RegisterObject(std::move(pMutex));
    SetLastError(ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR lpName) {
    platform::ProcessHeapScope heap;
    if (lpName == nullptr || *lpName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    platform::KernelObjectPtr pMutex = platform::OpenNamedMutex(lpName, false, false, nullptr);
    return pMutex ? platform::RegisterObject(std::move(pMutex)) : nullptr;
}

BOOL ReleaseMutex(HANDLE hMutex) {
    const platform::KernelObjectPtr pObject = platform::LookupObject(hMutex);
    if (!pObject) {
        return FALSE;
    }
    // Named mutexes are a different kind of object with their own release, so they are sorted out
    // before the cast to MutexObject.
    if (platform::IsNamedMutex(*pObject)) {
        return platform::ReleaseNamedMutex(*pObject);
    }
    auto* const pMutex = dynamic_cast<platform::MutexObject*>(pObject.get());
    if (pMutex == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<platform::MutexObject> pFreed;  // dropped after the lock
    auto lock = platform::ObjectStateLock();
    if (!pMutex->ReleaseLocked(GetCurrentThreadId(), &pFreed)) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount,
                        LPCSTR lpName) {
    // These checks set up the count's range and run even when the name turns out to exist already.
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return platform::CreateLocalObject<platform::SemaphoreObject>(lpName, [&] {
        return std::make_shared<platform::SemaphoreObject>(lInitialCount, lMaximumCount);
    });
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    // A zero or negative count is refused here because SemaphoreObject::Release checks only the
    // upper bound; a negative one would lower the count.
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::shared_ptr<platform::SemaphoreObject> pSemaphore =
        platform::LookupObjectAs<platform::SemaphoreObject>(hSemaphore);
    return pSemaphore ? pSemaphore->Release(lReleaseCount, lpPreviousCount) : FALSE;
}
