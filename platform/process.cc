// Child processes: a vfork-style child that sets up and execs; the reaper thread; pipes and
// descriptor sets.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/errno_codes.h"
#include "platform/heap.h"

#ifndef CLOSE_RANGE_UNSHARE
#define CLOSE_RANGE_UNSHARE 2
#endif

extern char** environ;

namespace platform {
namespace {

constexpr size_t kChildStackSize = 64 * 1024;

// The C-level arguments of one start, made before the child exists so that the child itself
// needs no allocation.
struct ChildPlan {
    std::vector<char*> argv;
    std::vector<char*> envp;
    const char* pszDirectory = nullptr;
    int anSource[3] = {-1, -1, -1};
    bool bAccount = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    // What the child reads, as plain pointers: it calls no library code, not even a vector's.
    char* const* ppArgv = nullptr;
    char* const* ppEnvp = nullptr;
    const gid_t* pGroups = nullptr;
    long nGroups = 0;
    volatile int nError = 0;  // written by the child when it fails before exec
};

std::vector<char*> PointersTo(const std::vector<CString>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const CString& text : texts) {
        pointers.push_back(const_cast<char*>(static_cast<LPCSTR>(text)));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The kernel's sigaction record (x86-64 and the other 64-bit ABIs the server builds for).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// The child shares the parent's memory, its thread-local storage included, until it execs: no
// sanitizer may record anything there, or the parent would find its own records changed.
#define PORTOLAN_CHILD_CODE __attribute__((no_sanitize("address", "undefined", "thread")))

PORTOLAN_CHILD_CODE long Raw(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    return ::syscall(number, a, b, c, d);
}

// The child between clone and exec: raw system calls only, no allocation, no locks.
PORTOLAN_CHILD_CODE int ChildMain(void* pArgument) {
    ChildPlan* pPlan = static_cast<ChildPlan*>(pArgument);
    KernelSigaction action{};
    action.handler = SIG_DFL;
    for (int nSignal = 1; nSignal < 65; ++nSignal) {
        if (nSignal != SIGKILL && nSignal != SIGSTOP) {
            Raw(SYS_rt_sigaction, nSignal, reinterpret_cast<long>(&action), 0, 8);
        }
    }
    if (Raw(SYS_setpgid, 0, 0) != 0) {
        goto failed;
    }
    if (pPlan->bAccount) {
        // A thread that impersonates has root as its real and saved user: take it back first so
        // the groups may be set, then give every id away for good.
        Raw(SYS_setresuid, -1, 0, -1);
        if (Raw(SYS_setgroups, pPlan->nGroups, reinterpret_cast<long>(pPlan->pGroups)) != 0 ||
            Raw(SYS_setresgid, pPlan->gid, pPlan->gid, pPlan->gid) != 0 ||
            Raw(SYS_setresuid, pPlan->uid, pPlan->uid, pPlan->uid) != 0) {
            goto failed;
        }
    }
    if (pPlan->pszDirectory != nullptr &&
        Raw(SYS_chdir, reinterpret_cast<long>(pPlan->pszDirectory)) != 0) {
        goto failed;
    }
    {
        // Move the sources clear of 0..2 first, so that no dup overwrites another's source.
        int anHigh[3];
        for (int i = 0; i < 3; ++i) {
            anHigh[i] = static_cast<int>(Raw(SYS_fcntl, pPlan->anSource[i], F_DUPFD_CLOEXEC, 3));
            if (anHigh[i] < 0) {
                goto failed;
            }
        }
        for (int i = 0; i < 3; ++i) {
            if (Raw(SYS_dup3, anHigh[i], i, 0) < 0) {
                goto failed;
            }
        }
    }
    Raw(SYS_close_range, 3, ~0U, 0);
    {
        sigset_t empty;
        __builtin_memset(&empty, 0, sizeof empty);
        Raw(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&empty), 0, 8);
    }
    Raw(SYS_execve, reinterpret_cast<long>(pPlan->ppArgv[0]), reinterpret_cast<long>(pPlan->ppArgv),
        reinterpret_cast<long>(pPlan->ppEnvp));
failed:
    pPlan->nError = errno != 0 ? errno : EINVAL;
    Raw(SYS_exit, 127);
    return 127;
}

// The C library's clone. ThreadSanitizer's run-time catches clone to tidy its records in a
// forked child, and it does so from inside the child: with CLONE_VM that child is the parent's
// own memory, so the tidying would mark the parent as a process that forked while threaded (it
// then refuses to start threads) and stop the calling thread's synchronisation being recorded.
// The library's other name for the same entry point is not caught.
#if defined(__SANITIZE_THREAD__) || defined(PORTOLAN_TSAN)
extern "C" int __clone(int (*pfn)(void*), void* pStack, int nFlags, void* pArgument, ...);
int CloneChild(int (*pfn)(void*), void* pStack, int nFlags, void* pArgument) {
    return __clone(pfn, pStack, nFlags, pArgument);
}
#else
int CloneChild(int (*pfn)(void*), void* pStack, int nFlags, void* pArgument) {
    return ::clone(pfn, pStack, nFlags, pArgument);
}
#endif

DWORD StartChild(ChildPlan& plan, pid_t* pPid) {
    plan.ppArgv = plan.argv.data();
    plan.ppEnvp = plan.envp.data();
    plan.pGroups = plan.groups.data();
    plan.nGroups = static_cast<long>(plan.groups.size());
    void* pStack = ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (pStack == MAP_FAILED) {
        return Win32ErrorFromErrno(errno);
    }
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = CloneChild(&ChildMain, static_cast<char*>(pStack) + kChildStackSize,
                                 CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int nCloneError = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::munmap(pStack, kChildStackSize);
    if (pid < 0) {
        return Win32ErrorFromErrno(nCloneError);
    }
    if (plan.nError != 0) {
        ::waitpid(pid, nullptr, 0);  // it has already exited
        return Win32ErrorFromErrno(plan.nError);
    }
    *pPid = pid;
    return ERROR_SUCCESS;
}

// ---- the reaper ---------------------------------------------------------------------------

struct Orphan {
    pid_t pid;
    int pidfd;
};

std::mutex g_ReaperLock;
std::vector<Orphan>* g_pOrphans = nullptr;  // allocated once on the process heap, never freed

void ReaperThread() {
    DropInheritedIdentity();
    ProcessHeapScope heap;
    std::vector<pollfd> polls;
    for (;;) {
        std::vector<Orphan> orphans;
        {
            std::lock_guard<std::mutex> lock(g_ReaperLock);
            orphans = *g_pOrphans;
        }
        polls.clear();
        for (const Orphan& orphan : orphans) {
            polls.push_back({orphan.pidfd, POLLIN, 0});
        }
        if (polls.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        ::poll(polls.data(), polls.size(), 200);
        for (const Orphan& orphan : orphans) {
            if (::waitpid(orphan.pid, nullptr, WNOHANG) == orphan.pid) {
                ::close(orphan.pidfd);
                std::lock_guard<std::mutex> lock(g_ReaperLock);
                std::erase_if(*g_pOrphans, [&](const Orphan& o) { return o.pid == orphan.pid; });
            }
        }
    }
}

void HandToReaper(pid_t pid, int pidfd) {
    ProcessHeapScope heap;
    std::lock_guard<std::mutex> lock(g_ReaperLock);
    if (g_pOrphans == nullptr) {
        g_pOrphans = new std::vector<Orphan>();
        std::thread(&ReaperThread).detach();
    }
    g_pOrphans->push_back({pid, pidfd});
}

}  // namespace

// ---- ChildProcess ---------------------------------------------------------------------------

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        KillGroup();
        ReapLater();
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_pidfd(std::exchange(other.m_pidfd, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (m_pid > 0) {
            KillGroup();
            ReapLater();
        }
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
    }
    return *this;
}

void ChildProcess::KillGroup() const {
    if (m_pid > 0) {
        // The unreaped leader keeps the group's number from being given out again.
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
    }
}

BOOL ChildProcess::TryReap(int* pnStatus) {
    if (m_pid <= 0) {
        return FALSE;
    }
    int nStatus = 0;
    if (::waitpid(m_pid, &nStatus, WNOHANG) != m_pid) {
        return FALSE;
    }
    if (pnStatus != nullptr) {
        *pnStatus = nStatus;
    }
    Forget();
    return TRUE;
}

void ChildProcess::ReapLater() {
    if (m_pid <= 0) {
        return;
    }
    if (TryReap()) {
        return;
    }
    HandToReaper(m_pid, m_pidfd);
    m_pid = -1;
    m_pidfd = -1;
}

void ChildProcess::Forget() {
    if (m_pidfd >= 0) {
        ::close(m_pidfd);
    }
    m_pid = -1;
    m_pidfd = -1;
}

DWORD StartProcess(const ProcessStart& start, ChildProcess* pChild) {
    if (start.arguments.empty() || start.arguments[0].IsEmpty() || pChild == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    UniqueDescriptor nullDevice;
    ChildPlan plan;
    plan.argv = PointersTo(start.arguments);
    plan.envp = PointersTo(start.environment);
    if (!start.strDirectory.IsEmpty()) {
        plan.pszDirectory = start.strDirectory;
    }
    const int anGiven[3] = {start.nStdin, start.nStdout, start.nStderr};
    for (int i = 0; i < 3; ++i) {
        if (anGiven[i] < 0 && !nullDevice.IsOpen()) {
            nullDevice.Reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
            if (!nullDevice.IsOpen()) {
                return Win32ErrorFromErrno(errno);
            }
        }
        plan.anSource[i] = anGiven[i] >= 0 ? anGiven[i] : nullDevice.Get();
    }
    if (start.pAccount != nullptr) {
        plan.bAccount = true;
        plan.uid = start.pAccount->dwUserId;
        plan.gid = start.pAccount->dwGroupId;
        for (DWORD group : start.pAccount->groups) {
            plan.groups.push_back(group);
        }
        if (plan.groups.empty()) {
            plan.groups.push_back(plan.gid);
        }
    }
    pid_t pid = -1;
    const DWORD dwError = StartChild(plan, &pid);
    if (dwError != ERROR_SUCCESS) {
        return dwError;
    }
    ChildProcess child;
    child.m_pid = pid;
    child.m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (child.m_pidfd < 0) {
        const DWORD dwPidfdError = Win32ErrorFromErrno(errno);
        child.KillGroup();
        ::waitpid(pid, nullptr, 0);
        child.m_pid = -1;
        return dwPidfdError;
    }
    *pChild = std::move(child);
    return ERROR_SUCCESS;
}

BOOL GetServerIdentity(TokenIdentity* pIdentity) {
    const uid_t uid = ::geteuid();
    pIdentity->dwUserId = uid;
    pIdentity->dwGroupId = ::getegid();
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd* pResult = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &pResult) != 0 || pResult == nullptr) {
        SetLastError(ERROR_LOGON_FAILURE);
        return FALSE;
    }
    pIdentity->strUser = pw.pw_name;
    pIdentity->strHome = pw.pw_dir;
    return TRUE;
}

std::vector<CString> GetServerEnvironment() {
    std::vector<CString> entries;
    for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
        entries.emplace_back(*p);
    }
    return entries;
}

// ---- pipes and descriptors --------------------------------------------------------------------

CString FindProgramOnPath(const CString& word, const CString& pathList) {
    if (word.IsEmpty() || word.Find('/') >= 0) {
        return word;
    }
    LPCSTR p = pathList;
    for (;;) {
        LPCSTR pEnd = std::strchr(p, ':');
        const int nLength =
            pEnd != nullptr ? static_cast<int>(pEnd - p) : static_cast<int>(std::strlen(p));
        if (nLength > 0) {
            const CString candidate = CString(p, nLength) + "/" + word;
            struct stat info;
            if (::stat(candidate, &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate, X_OK) == 0) {
                return candidate;
            }
        }
        if (pEnd == nullptr) {
            return CString();
        }
        p = pEnd + 1;
    }
}

BOOL CreatePipeDescriptors(int* pnRead, int* pnWrite) {
    // A write to a pipe whose reader has gone fails with EPIPE instead of ending the server.
    static std::once_flag s_once;
    std::call_once(s_once, [] { ::signal(SIGPIPE, SIG_IGN); });
    int anFds[2];
    if (::pipe2(anFds, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    *pnRead = anFds[0];
    *pnWrite = anFds[1];
    return TRUE;
}

namespace {

// One read or write on a pipe (transfer: a call returning the system call's result), repeated
// while a signal interrupts it: the byte count, or -1 with the last error set and *pbWouldBlock
// TRUE when the pipe is empty or full.
template <class Transfer>
int TransferOnPipe(const Transfer& transfer, BOOL* pbWouldBlock) {
    *pbWouldBlock = FALSE;
    for (;;) {
        const ssize_t n = transfer();
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        *pbWouldBlock = errno == EAGAIN || errno == EWOULDBLOCK;
        SetLastErrorFromErrno(errno);
        return -1;
    }
}

}  // namespace

int ReadPipe(int fd, void* pBuffer, int nMax, BOOL* pbWouldBlock) {
    return TransferOnPipe([&] { return ::read(fd, pBuffer, static_cast<size_t>(nMax)); },
                          pbWouldBlock);
}

int WritePipe(int fd, const void* pData, int nLength, BOOL* pbWouldBlock) {
    return TransferOnPipe([&] { return ::write(fd, pData, static_cast<size_t>(nLength)); },
                          pbWouldBlock);
}

BOOL SetNonBlocking(int fd) {
    const int nFlags = ::fcntl(fd, F_GETFL);
    if (nFlags < 0 || ::fcntl(fd, F_SETFL, nFlags | O_NONBLOCK) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

UniqueDescriptor& UniqueDescriptor::operator=(UniqueDescriptor&& other) noexcept {
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

int UniqueDescriptor::Release() {
    return std::exchange(m_fd, -1);
}

void UniqueDescriptor::Close() {
    Reset(-1);
}

void UniqueDescriptor::Reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

DescriptorSet::DescriptorSet() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {}

BOOL DescriptorSet::Watch(int fd, DWORD dwEvents) {
    epoll_event event{};
    event.data.fd = fd;
    if (dwEvents & kReadable) {
        event.events |= EPOLLIN;
    }
    if (dwEvents & kWritable) {
        event.events |= EPOLLOUT;
    }
    const bool bMember = std::find(m_Members.begin(), m_Members.end(), fd) != m_Members.end();
    if (::epoll_ctl(m_epoll.Get(), bMember ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    if (!bMember) {
        m_Members.push_back(fd);
    }
    return TRUE;
}

void DescriptorSet::Remove(int fd) {
    const auto it = std::find(m_Members.begin(), m_Members.end(), fd);
    if (it != m_Members.end()) {
        ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
        m_Members.erase(it);
    }
}

int DescriptorSet::ReadyNow(int* pFds, DWORD* pdwEvents, int nMax) {
    epoll_event events[8];
    const int nReady = ::epoll_wait(m_epoll.Get(), events, std::min(nMax, 8), 0);
    if (nReady < 0) {
        SetLastErrorFromErrno(errno);
        return -1;
    }
    for (int i = 0; i < nReady; ++i) {
        pFds[i] = events[i].data.fd;
        DWORD dwEvents = 0;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            dwEvents |= kReadable;
        }
        if (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
            dwEvents |= kWritable;
        }
        pdwEvents[i] = dwEvents;
    }
    return nReady;
}

}  // namespace platform

DWORD CreateProcessAsUserA(HANDLE hToken, const platform::ProcessStart& start,
                           platform::ChildProcess* pChild) {
    if (!platform::IsLogonSupported()) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    platform::TokenIdentity identity;
    if (!platform::GetTokenIdentity(hToken, &identity)) {
        return ERROR_INVALID_HANDLE;
    }
    platform::ProcessStart asUser = start;
    asUser.pAccount = &identity;
    return platform::StartProcess(asUser, pChild);
}
