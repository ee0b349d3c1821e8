// Named shared memory of this user in /dev/shm.
#include "platform/shm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/errno_codes.h"
#include "platform/heap.h"

namespace platform {
namespace {

constexpr const char* kDirectory = "/dev/shm/";
constexpr size_t kMaxNameLength = 200;  // leaves room for the temporary suffix in NAME_MAX
// Bounds the open-or-create rounds in SharedMemory::Open, since other processes may keep making
// and removing the same name.
constexpr int kMaxAttempts = 8;

std::atomic<void (*)(const char*)> g_pfnReplacedHook{nullptr};
// Together with the process id it keeps the temporary names of concurrent creators apart, also
// between threads of one process.
std::atomic<unsigned> g_nTemporaryCounter{0};

// '%' is not in the set, so an escape cannot be confused with a name's own text, and '/' is not
// either, which keeps a name from reaching into another directory. The ranges are written out so
// that the locale has no say.
bool IsPlainNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

void ReportReplaced(const std::string& strPath) {
    void (*const pfnHook)(const char*) = g_pfnReplacedHook.load(std::memory_order_acquire);
    if (pfnHook != nullptr) {
        pfnHook(strPath.c_str());
    }
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name still refers to the file open on fd.
bool PathNamesDescriptor(const std::string& strPath, int fd) {
    struct stat byPath {};
    struct stat byFd {};
    return stat(strPath.c_str(), &byPath) == 0 && fstat(fd, &byFd) == 0 && SameFile(byPath, byFd);
}

// Another process may already have removed the name and linked a new object under it. Comparing
// device and inode first keeps that newer object from being unlinked in place of ours.
void UnlinkIfSame(const std::string& strPath, int fd) {
    if (PathNamesDescriptor(strPath, fd)) {
        unlink(strPath.c_str());
    }
}

void* MapWhole(int fd, size_t nSize) {
    void* const pData = mmap(nullptr, nSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return pData == MAP_FAILED ? nullptr : pData;
}

int LockShared(int fd) {
    int rc;
    do {
        rc = flock(fd, LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// kRetry means that the name changed or was cleared and Open should go round again; kFailed means
// that the last error is set and Open gives up.
enum class Outcome { kDone, kRetry, kFailed };

// Makes a new object under a temporary name and links it into place.
Outcome CreateNew(const std::string& strPath, size_t nSize, const SharedMemory::Prepare& prepare,
                  int* pfd, void** ppData) {
    char szSuffix[48];
    snprintf(szSuffix, sizeof szSuffix, ".new-%ld-%u", static_cast<long>(getpid()),
             g_nTemporaryCounter.fetch_add(1));
    const std::string strTemporary = strPath + szSuffix;
    const int fd =
        open(strTemporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return Outcome::kFailed;
    }
    void* pData = nullptr;
    int nErrno = 0;
    // fchmod is needed because the umask may have taken bits from the mode given to open, while
    // OpenExisting accepts 0600 and nothing else. ftruncate extends the empty file with zero
    // bytes.
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(nSize)) != 0 ||
        (pData = MapWhole(fd, nSize)) == nullptr) {
        nErrno = errno;
    } else {
        if (prepare) {
            prepare(pData, nSize);
        }
        // The shared lock is taken before the link: OpenExisting counts a file that nobody locks
        // as dead and would remove a new object it saw unlocked. link fails with EEXIST instead of
        // replacing, so of several creators one wins.
        if (LockShared(fd) != 0 || link(strTemporary.c_str(), strPath.c_str()) != 0) {
            nErrno = errno;
        }
    }
    unlink(strTemporary.c_str());
    if (nErrno != 0) {
        if (pData != nullptr) {
            munmap(pData, nSize);
        }
        close(fd);
        if (nErrno == EEXIST) {
            return Outcome::kRetry;  // another opener made it first: open theirs
        }
        SetLastErrorFromErrno(nErrno);
        return Outcome::kFailed;
    }
    *pfd = fd;
    *ppData = pData;
    return Outcome::kDone;
}

// Opens the existing object at strPath. kRetry when it vanished or was replaced meanwhile.
Outcome OpenExisting(const std::string& strPath, size_t nSize, bool bCreate,
                     const SharedMemory::Check& check, int* pfd, void** ppData, size_t* pnSize) {
    const int fd = open(strPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            if (!bCreate) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return Outcome::kFailed;
            }
            return Outcome::kRetry;
        }
        if (errno == ELOOP || errno == EACCES) {
            // A link, or a file we may not open: not an object of ours.
            if (unlink(strPath.c_str()) != 0 && errno != ENOENT) {
                SetLastErrorFromErrno(errno);
                return Outcome::kFailed;
            }
            ReportReplaced(strPath);
            return Outcome::kRetry;
        }
        SetLastErrorFromErrno(errno);
        return Outcome::kFailed;
    }
    // Nobody holds it: its last holder died without removing it, so it is gone.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        UnlinkIfSame(strPath, fd);
        close(fd);
        if (!bCreate) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return Outcome::kFailed;
        }
        return Outcome::kRetry;
    }
    if (LockShared(fd) != 0) {
        SetLastErrorFromErrno(errno);
        close(fd);
        return Outcome::kFailed;
    }
    struct stat st {};
    // The name may have been unlinked or given to another file between the open and the lock.
    // Without this second look the caller could share memory that no later opener would find.
    if (fstat(fd, &st) != 0 || !PathNamesDescriptor(strPath, fd)) {
        close(fd);  // its last holder removed it meanwhile
        return Outcome::kRetry;
    }
    const size_t nActual = static_cast<size_t>(st.st_size);
    // The maximum with 1 turns a request of 0 into "any non-empty file". With nSize 4096 a file of
    // 8192 bytes is accepted and mapped whole, while one of 100 bytes is replaced.
    const bool bSound = S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                        (st.st_mode & 07777) == 0600 && nActual >= std::max<size_t>(nSize, 1);
    void* pData = bSound ? MapWhole(fd, nActual) : nullptr;
    if (pData == nullptr || (check && !check(pData, nActual))) {
        if (pData != nullptr) {
            munmap(pData, nActual);
        }
        // This must come before the close, as the comparison needs the descriptor. Processes that
        // still map the removed file keep that memory but do not share it with users of the new
        // object.
        UnlinkIfSame(strPath, fd);
        close(fd);
        ReportReplaced(strPath);
        return Outcome::kRetry;
    }
    *pfd = fd;
    *ppData = pData;
    *pnSize = nActual;
    return Outcome::kDone;
}

}  // namespace

// For user 1000, kind "map" and name "a/b" the path is /dev/shm/portolan-1000-map-a%2Fb. The kind
// is copied without escaping, so callers must pass plain name bytes there.
std::string SharedObjectPath(std::string_view kind, std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) {
        return std::string();
    }
    std::string strPath = kDirectory;
    strPath += "portolan-" + std::to_string(static_cast<unsigned long>(geteuid())) + "-";
    strPath.append(kind);
    strPath += '-';
    for (const char ch : name) {
        // As unsigned char the byte 0xE9 prints as %E9; a negative char would widen to FFFFFFE9
        // and be cut short by the buffer.
        const auto c = static_cast<unsigned char>(ch);
        if (IsPlainNameByte(c)) {
            strPath += ch;
        } else {
            char szEscape[4];
            snprintf(szEscape, sizeof szEscape, "%%%02X", c);
            strPath += szEscape;
        }
    }
    return strPath;
}

std::unique_ptr<SharedMemory> SharedMemory::Open(std::string_view kind, std::string_view name,
                                                 size_t nSize, bool bCreate, const Check& check,
                                                 const Prepare& prepare) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    const std::string strPath = SharedObjectPath(kind, name);
    if (strPath.empty()) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    if (bCreate && nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ProcessHeapScope heap;  // the object and the table of live ones outlive thread heaps
    // Each round tries the existing object first and creates one only after kRetry. When the
    // creation loses to another process, the next round opens the winner's object.
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        int fd = -1;
        void* pData = nullptr;
        // Starts as nSize because CreateNew reports no size; OpenExisting overwrites it only when
        // it succeeds.
        size_t nActual = nSize;
        Outcome outcome = OpenExisting(strPath, nSize, bCreate, check, &fd, &pData, &nActual);
        if (outcome == Outcome::kFailed) {
            return nullptr;
        }
        bool bCreated = false;
        if (outcome == Outcome::kRetry) {
            if (!bCreate) {
                continue;
            }
            outcome = CreateNew(strPath, nSize, prepare, &fd, &pData);
            if (outcome == Outcome::kFailed) {
                return nullptr;
            }
            if (outcome == Outcome::kRetry) {
                continue;
            }
            bCreated = true;
        }
        SetLastError(ERROR_SUCCESS);
        return std::unique_ptr<SharedMemory>(
            new SharedMemory(strPath, fd, pData, nActual, bCreated));
    }
    SetLastError(ERROR_SHARING_VIOLATION);  // the name kept changing under us
    return nullptr;
}

namespace {

// The last holder removes the name (our own shared lock converts when nobody else holds).
void CloseHolding(const std::string& strPath, int fd) {
    // The name goes while the exclusive lock is held, so an opener waiting for its lock sees the
    // change afterwards. A failed conversion may lose the shared lock, which does no harm as the
    // descriptor is closed next.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        UnlinkIfSame(strPath, fd);
    }
    close(fd);
}

}  // namespace

// Every open object of the process, so that a normal exit lets go of their names as closing
// them would (a crash leaves the files, which the next opener finds unheld and replaces).
// Never destroyed: objects may close after the exit handler ran.
struct SharedMemory::LiveObjects {
    // Guards the set and also the closing of the objects' descriptors, so the exit handler and a
    // destructor cannot both close the same one.
    std::mutex m_Lock;
    std::set<SharedMemory*> m_Objects;

    static LiveObjects& Get() {
        static auto* const s_pLive = new LiveObjects;
        // The initialiser of the static runs once, which registers the exit handler a single time;
        // the comma expression only supplies a value to store.
        static const bool s_bRegistered = (std::atexit(&ReleaseAllAtExit), true);
        (void)s_bRegistered;
        return *s_pLive;
    }
    static void ReleaseAllAtExit() {
        LiveObjects& live = Get();
        std::lock_guard<std::mutex> lock(live.m_Lock);
        for (SharedMemory* pObject : live.m_Objects) {
            pObject->ReleaseNameLocked();  // the memory stays mapped for late users
        }
    }
};

SharedMemory::SharedMemory(std::string strPath, int fd, void* pData, size_t nSize, bool bCreated)
    : m_strPath(std::move(strPath)),
      m_fd(fd),
      m_pData(pData),
      m_nSize(nSize),
      m_bCreated(bCreated) {
    LiveObjects& live = LiveObjects::Get();
    std::lock_guard<std::mutex> lock(live.m_Lock);
    live.m_Objects.insert(this);
}

void SharedMemory::ReleaseNameLocked() {
    // Setting m_fd to -1 makes a second release do nothing, as when the destructor runs after the
    // exit handler or after ReleaseKeepingMapping.
    if (m_fd >= 0) {
        CloseHolding(m_strPath, m_fd);
        m_fd = -1;
    }
}

void SharedMemory::ReleaseKeepingMapping() {
    LiveObjects& live = LiveObjects::Get();
    std::lock_guard<std::mutex> lock(live.m_Lock);
    ReleaseNameLocked();
    m_pData = nullptr;  // deliberately left mapped
}

SharedMemory::~SharedMemory() {
    {
        // The object leaves the set under the lock before it dies, so the exit handler cannot meet
        // a dangling pointer. The unmapping touches nothing shared and is done outside the lock.
        LiveObjects& live = LiveObjects::Get();
        std::lock_guard<std::mutex> lock(live.m_Lock);
        live.m_Objects.erase(this);
        ReleaseNameLocked();
    }
    if (m_pData != nullptr) {
        munmap(m_pData, m_nSize);
    }
}

// The release store pairs with the acquire load in ReportReplaced, so data the caller set up
// before this call is visible to the hook.
void SetSharedObjectReplacedHook(void (*pfnReport)(const char* pszPath)) {
    g_pfnReplacedHook.store(pfnReport, std::memory_order_release);
}

}  // namespace platform
