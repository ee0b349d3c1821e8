// Robust process-shared mutexes in named shared memory.
#include "platform/named_mutex.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/heap.h"
#include "platform/shm.h"
#include "platform/wait.h"

#if defined(__SANITIZE_THREAD__)
#define PORTOLAN_NAMED_MUTEX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PORTOLAN_NAMED_MUTEX_TSAN 1
#endif
#endif
#if defined(PORTOLAN_NAMED_MUTEX_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace {

constexpr uint32_t kMagic = 0x584D4450u;  // "PDMX"
constexpr uint32_t kLayoutVersion = 1;
constexpr long kAlertableSliceMs = 50;

// The bytes inside the shared object. Laid out by this build only.
struct SharedMutexBlock {
    uint32_t nMagic;
    uint32_t nVersion;
    uint32_t nMutexSize;
    uint32_t nReserved;
    pthread_mutex_t mutex;
};

void PrepareBlock(void* pData, size_t) {
    auto* const pBlock = static_cast<SharedMutexBlock*>(pData);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&pBlock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    pBlock->nVersion = kLayoutVersion;
    pBlock->nMutexSize = sizeof(pthread_mutex_t);
    pBlock->nMagic = kMagic;
}

bool CheckBlock(const void* pData, size_t nSize) {
    const auto* const pBlock = static_cast<const SharedMutexBlock*>(pData);
    return nSize >= sizeof(SharedMutexBlock) && pBlock->nMagic == kMagic &&
           pBlock->nVersion == kLayoutVersion && pBlock->nMutexSize == sizeof(pthread_mutex_t);
}

timespec MonotonicDeadline(long nMilliseconds) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += nMilliseconds / 1000;
    ts.tv_nsec += (nMilliseconds % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// pthread_mutex_clocklock. ThreadSanitizer builds tell the sanitizer about the lock themselves:
// its run-time does not see this call (it sees timedlock, which waits on the wall clock), and
// would otherwise take the matching unlock for one of a mutex nobody holds.
int ClockLock(pthread_mutex_t* pMutex, const timespec& until) {
#if defined(PORTOLAN_NAMED_MUTEX_TSAN)
    __tsan_mutex_pre_lock(pMutex, __tsan_mutex_try_lock);
    const int rc = pthread_mutex_clocklock(pMutex, CLOCK_MONOTONIC, &until);
    const bool bLocked = rc == 0 || rc == EOWNERDEAD;
    __tsan_mutex_post_lock(
        pMutex, __tsan_mutex_try_lock | (bLocked ? 0u : __tsan_mutex_try_lock_failed), 0);
    return rc;
#else
    return pthread_mutex_clocklock(pMutex, CLOCK_MONOTONIC, &until);
#endif
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

class NamedMutexObject : public KernelObject {
  public:
    explicit NamedMutexObject(std::unique_ptr<SharedMemory> pMemory)
        : m_pMemory(std::move(pMemory)) {}

    ~NamedMutexObject() override;

    bool HasOwnWait() const override { return true; }

    DWORD WaitOwn(DWORD dwMilliseconds, bool bAlertable) override {
        int rc;
        if (dwMilliseconds == 0) {
            rc = pthread_mutex_trylock(Mutex());
        } else if (dwMilliseconds == INFINITE && !bAlertable) {
            rc = pthread_mutex_lock(Mutex());
        } else {
            rc = TimedLock(dwMilliseconds, bAlertable);
        }
        switch (rc) {
            case 0:
                m_nHeldHere.fetch_add(1);
                return WAIT_OBJECT_0;
            case EOWNERDEAD:
                pthread_mutex_consistent(Mutex());
                m_nHeldHere.fetch_add(1);
                return WAIT_ABANDONED;
            case EBUSY:
            case ETIMEDOUT:
                return WAIT_TIMEOUT;
            case ECANCELED:
                return WAIT_IO_COMPLETION;
            default:
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
        }
    }

    BOOL Release() {
        const int rc = pthread_mutex_unlock(Mutex());
        if (rc != 0) {
            SetLastError(rc == EPERM ? ERROR_NOT_OWNER : ERROR_INVALID_HANDLE);
            return FALSE;
        }
        m_nHeldHere.fetch_sub(1);
        return TRUE;
    }

  private:
    pthread_mutex_t* Mutex() const {
        return &static_cast<SharedMutexBlock*>(m_pMemory->Data())->mutex;
    }

    // A time-out, or an alertable wait in slices that look at the stop hook (ECANCELED).
    int TimedLock(DWORD dwMilliseconds, bool bAlertable) {
        const bool bInfinite = dwMilliseconds == INFINITE;
        const timespec deadline = MonotonicDeadline(bInfinite ? 0 : dwMilliseconds);
        for (;;) {
            if (bAlertable && IsStopRequested()) {
                return ECANCELED;
            }
            timespec until = deadline;
            if (bAlertable) {
                const timespec slice = MonotonicDeadline(kAlertableSliceMs);
                if (bInfinite || Before(slice, deadline)) {
                    until = slice;
                }
            }
            const int rc = ClockLock(Mutex(), until);
            if (rc != ETIMEDOUT) {
                return rc;
            }
            const timespec now = MonotonicDeadline(0);
            if (!bInfinite && !Before(now, deadline)) {
                return ETIMEDOUT;
            }
        }
    }

    std::unique_ptr<SharedMemory> m_pMemory;
    std::atomic<long> m_nHeldHere{0};  // locks taken here minus releases made here
};

NamedMutexObject::~NamedMutexObject() {
    if (m_nHeldHere.load() != 0) {
        // Still held here (or by a thread of ours that ended holding it): the system's list of
        // a live thread's robust mutexes may name it, so its page stays mapped; the name goes.
        m_pMemory->ReleaseKeepingMapping();
    }
}

// One object per name within the process.
std::mutex& CacheLock() {
    static auto* const s_pLock = new std::mutex;  // never destroyed, like the handle table
    return *s_pLock;
}

std::map<std::string, std::weak_ptr<NamedMutexObject>>& Cache() {
    static auto* const s_pCache = new std::map<std::string, std::weak_ptr<NamedMutexObject>>;
    return *s_pCache;
}

}  // namespace

KernelObjectPtr OpenNamedMutex(LPCSTR lpName, bool bCreate, bool bInitialOwner, bool* pbExisted) {
    ProcessHeapScope heap;  // the object and the name cache outlive every thread heap
    const std::string strName(lpName);
    std::shared_ptr<NamedMutexObject> pMutex;
    bool bCreated = false;
    {
        std::lock_guard<std::mutex> lock(CacheLock());
        pMutex = Cache()[strName].lock();
        if (!pMutex) {
            std::unique_ptr<SharedMemory> pMemory = SharedMemory::Open(
                "mutex", strName, sizeof(SharedMutexBlock), bCreate, CheckBlock, PrepareBlock);
            if (!pMemory) {
                Cache().erase(strName);
                return nullptr;
            }
            bCreated = pMemory->Created();
            pMutex = std::make_shared<NamedMutexObject>(std::move(pMemory));
            Cache()[strName] = pMutex;
        }
        // Drop names whose objects are gone, so the map does not grow without end.
        for (auto it = Cache().begin(); it != Cache().end();) {
            it = it->second.expired() ? Cache().erase(it) : std::next(it);
        }
    }
    if (bCreated && bInitialOwner) {
        pMutex->WaitOwn(INFINITE, false);
    }
    if (pbExisted != nullptr) {
        *pbExisted = !bCreated;
    }
    return pMutex;
}

bool IsNamedMutex(const KernelObject& object) {
    return dynamic_cast<const NamedMutexObject*>(&object) != nullptr;
}

BOOL ReleaseNamedMutex(KernelObject& object) {
    auto* const pMutex = dynamic_cast<NamedMutexObject*>(&object);
    if (pMutex == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return pMutex->Release();
}

}  // namespace platform
