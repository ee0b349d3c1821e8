/*
 * Gives callers WinSock-style calls over BSD sockets: a call goes to the kernel, a failure is
 * translated from errno to a WSA code through one table, and the outcome is left in the last
 * error, which success sets to 0. Waits with a time-out go through PollSockets, which resumes
 * after signals until a deadline. Name lookups block inside the C library, so each is packed into
 * a reference-counted LookupJob that RunWithTimeout runs on the calling thread or on a detached
 * helper; a caller that gives up leaves the job to the helper, and the last side to let go frees
 * it.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/fault_plan.h"

namespace {

struct ErrnoMapping {
    int nErrno;
    int nWsaError;
};

// WsaErrorFromErrno searches this from the top and takes the first match. Several errno values may
// share one WSA code (EACCES and EPERM, ENOBUFS and ENOMEM), so the mapping cannot be turned
// round.
constexpr ErrnoMapping kErrnoMap[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},  // a closed or foreign socket value, as WinSock reports it
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, WSAEWOULDBLOCK},
#endif
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {EPIPE, WSAESHUTDOWN},  // MSG_NOSIGNAL send after the sending side was shut down
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

// Reads errno, so it must follow the failed system call directly, with no other call between that
// could change it.
int Fail() {
    platform::SetWsaErrorFromErrno(errno);
    return SOCKET_ERROR;
}

int FailWith(int nWsaError) {
    WSASetLastError(nWsaError);
    return SOCKET_ERROR;
}

// Clears the last error as well, so a caller that looks at it after a success does not find the
// code of an earlier failure.
int Succeed(int nResult) {
    WSASetLastError(0);
    return nResult;
}

// A blocking socket whose SO_RCVTIMEO / SO_SNDTIMEO ran out fails with EAGAIN on Linux and with
// WSAETIMEDOUT in WinSock; only a non-blocking call reports "would block".
int FailIo(SOCKET s, int flags) {
    // errno is saved first because the fcntl below may overwrite it.
    const int nErrno = errno;
    // A would-block error becomes a time-out only when neither MSG_DONTWAIT nor O_NONBLOCK asked
    // for a non-blocking call. If the flags cannot be read, it stays WSAEWOULDBLOCK.
    if ((nErrno == EAGAIN || nErrno == EWOULDBLOCK) && (flags & MSG_DONTWAIT) == 0) {
        int nFileFlags = ::fcntl(s, F_GETFL);
        if (nFileFlags >= 0 && (nFileFlags & O_NONBLOCK) == 0) {
            return FailWith(WSAETIMEDOUT);
        }
    }
    platform::SetWsaErrorFromErrno(nErrno);
    return SOCKET_ERROR;
}

// Errors that Linux's accept passes on from a connection that died while it was queued. A
// WinSock accept never reports them: the next connection is taken instead.
bool IsPendingNetworkError(int nErrno) {
    switch (nErrno) {
        case ECONNABORTED:
        case EPROTO:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
            return true;
        default:
            return false;
    }
}

using Clock = std::chrono::steady_clock;

// Works out the time left anew on each call, so an interrupted wait does not start over. A
// deadline already passed gives 0, which makes poll look once without waiting; INFINITE becomes
// poll's -1 and leaves the deadline unused.
int PollOnce(pollfd* pfd, DWORD dwTimeout, Clock::time_point deadline, nfds_t nCount = 1) {
    int nWait = -1;
    if (dwTimeout != INFINITE) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        long long ms = left.count() < 0 ? 0 : left.count();
        // poll takes an int. A time-out of 3000000000 ms first waits 2147483647 ms, and
        // PollSockets goes round again for the remaining 852516353.
        nWait = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    return ::poll(pfd, nCount, nWait);
}

bool IsTimeoutOption(int level, int optname) {
    return level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO);
}

// ---- name lookups ---------------------------------------------------------------------------

constexpr int kMaxAddresses = 32;
constexpr size_t kMaxName = 1025;  // NI_MAXHOST
// Bounds the helper threads alive at one time, including those whose caller has given up but whose
// lookup still runs.
constexpr int kMaxLookupThreads = 64;

std::atomic<int> g_nLookupThreads{0};

// nErrno counts only for EAI_SYSTEM, where the resolver leaves the real reason in errno; the
// callers therefore clear errno before the lookup and pass it on at once.
int WsaErrorFromGai(int nGai, int nErrno) {
    switch (nGai) {
        case 0:
            return 0;
        case EAI_NONAME:
            return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
        case EAI_NODATA:
            return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
            return WSANO_DATA;
#endif
        case EAI_AGAIN:
            return WSATRY_AGAIN;
        case EAI_MEMORY:
            return WSAENOBUFS;
        case EAI_SYSTEM:
            return platform::WsaErrorFromErrno(nErrno);
        default:
            return WSANO_RECOVERY;
    }
}

// One lookup, shared by the caller and the helper thread that runs it. It lives in plain
// malloc memory (never in a thread heap, which may end before the helper does) and is freed
// by whichever side lets go of it last.
struct LookupJob {
    // One reference for the caller and one for the helper thread. Where no helper runs,
    // RunWithTimeout sets it to 1 before the job is run or released.
    std::atomic<int> nRefs{2};
    std::mutex lock;
    std::condition_variable doneSignal;
    bool bDone = false;  // guarded by lock
    int nDoneFd = -1;    // an eventfd written when done, for a caller with a wait function

    bool bReverse = false;
    char szName[kMaxName] = {};  // the name to resolve, then the name found
    DWORD dwAddress = 0;         // the address to resolve (reverse)

    // The fields from here on are written by the side that runs the job, before bDone is set under
    // the lock. The caller may read them only once it has seen bDone, or after running the job
    // itself.
    int nResult = WSANO_RECOVERY;
    DWORD addresses[kMaxAddresses] = {};
    int nAddresses = 0;
};

LookupJob* NewJob() {
    void* storage = malloc(sizeof(LookupJob));
    return storage != nullptr ? new (storage) LookupJob : nullptr;
}

void ReleaseJob(LookupJob* job) {
    // The acquire-release order makes the other side's last writes to the job visible before it is
    // destroyed. The value returned is the one before the subtraction, so 1 marks the last holder.
    if (job->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (job->nDoneFd >= 0) {
            ::close(job->nDoneFd);
        }
        job->~LookupJob();
        free(job);
    }
}

void RunForward(LookupJob* job) {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    // With one socket type asked for, the resolver does not repeat an address for stream, datagram
    // and raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    errno = 0;
    int nGai = ::getaddrinfo(job->szName, nullptr, &hints, &result);
    job->nResult = WsaErrorFromGai(nGai, errno);
    if (nGai != 0) {
        return;
    }
    for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) {
            continue;
        }
        DWORD addr = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
        bool bSeen = false;
        // Drops repeated addresses and keeps the resolver's order. Addresses beyond the first
        // kMaxAddresses different ones are ignored without an error.
        for (int i = 0; i < job->nAddresses && !bSeen; ++i) {
            bSeen = job->addresses[i] == addr;
        }
        if (!bSeen && job->nAddresses < kMaxAddresses) {
            job->addresses[job->nAddresses++] = addr;
        }
    }
    // The canonical name, which the resolver puts in the first entry, overwrites the name asked
    // for. That is possible only now that getaddrinfo is done with szName; without one the
    // original name stays.
    if (result != nullptr && result->ai_canonname != nullptr) {
        snprintf(job->szName, sizeof(job->szName), "%s", result->ai_canonname);
    }
    ::freeaddrinfo(result);
    if (job->nAddresses == 0) {
        job->nResult = WSANO_DATA;
    }
}

std::atomic<platform::ReverseLookupFunction> g_pfnReverseForTesting{nullptr};

void RunReverse(LookupJob* job) {
    // The replacement is loaded once per job, so the pointer tested is the one called. It runs
    // where the real lookup would, which may be a helper thread.
    if (const platform::ReverseLookupFunction pfnLookup = g_pfnReverseForTesting.load()) {
        std::string name;
        job->nResult = pfnLookup(job->dwAddress, &name);
        snprintf(job->szName, sizeof(job->szName), "%s", job->nResult == 0 ? name.c_str() : "");
        return;
    }
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = job->dwAddress;
    errno = 0;
    // NI_NAMEREQD makes an address without a name an error; otherwise getnameinfo would return the
    // address as digits and it would pass for a host name.
    int nGai = ::getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof(sin), job->szName,
                             sizeof(job->szName), nullptr, 0, NI_NAMEREQD);
    job->nResult = WsaErrorFromGai(nGai, errno);
    if (nGai != 0) {
        job->szName[0] = '\0';
    }
}

void RunJob(LookupJob* job) {
    if (job->bReverse) {
        RunReverse(job);
    } else {
        RunForward(job);
    }
    // The result was stored before this lock is taken, so whoever sees bDone under the lock sees
    // the result too. The eventfd is written after bDone is set, so a caller woken by it finds the
    // job done.
    std::lock_guard<std::mutex> guard(job->lock);
    job->bDone = true;
    job->doneSignal.notify_all();
    if (job->nDoneFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(job->nDoneFd, &one, sizeof one);
    }
}

void* LookupThreadProc(void* pParam) {
    auto* job = static_cast<LookupJob*>(pParam);
    // The job may be freed by the release, so nothing may touch it afterwards. The thread count is
    // global and goes down last.
    RunJob(job);
    ReleaseJob(job);
    g_nLookupThreads.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
}

// Runs the job with the caller's time-out. Returns 0 when the job finished (its nResult then
// holds the outcome), else the WinSock code of giving up. The caller's reference is released
// in every case except a finished job, which the caller releases after copying the result.
// A caller with a wait function gets a helper thread even without a time-out: it must not
// block.
int RunWithTimeout(LookupJob* job, DWORD dwTimeout, platform::LookupWaitFunction pfnWait) {
    // The eventfd must exist before the thread starts, since RunJob looks at nDoneFd without being
    // told of later changes.
    if (pfnWait != nullptr) {
        job->nDoneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (job->nDoneFd < 0) {
            pfnWait = nullptr;  // the thread waits instead
        }
    }
    // With no time limit and no wait function there is nothing a second thread could help with, so
    // the job runs here. The count drops to 1 because only the caller will release it.
    if (dwTimeout == INFINITE && pfnWait == nullptr) {
        job->nRefs.store(1, std::memory_order_relaxed);
        RunJob(job);
        return 0;
    }
    // Counts itself in first and tests the value before the addition: with 63 running the lookup
    // goes ahead, with 64 it is undone and refused. Adding first keeps two callers from taking the
    // last place together.
    if (g_nLookupThreads.fetch_add(1, std::memory_order_relaxed) >= kMaxLookupThreads) {
        g_nLookupThreads.fetch_sub(1, std::memory_order_relaxed);
        job->nRefs.store(1, std::memory_order_relaxed);
        ReleaseJob(job);
        return WSATRY_AGAIN;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the helper, as the caller may be gone when it ends; the reference count takes
    // the place of a join.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int nError = pthread_create(&thread, &attr, LookupThreadProc, job);
    pthread_attr_destroy(&attr);
    if (nError != 0) {
        g_nLookupThreads.fetch_sub(1, std::memory_order_relaxed);
        // No thread was started, so its reference must be dropped here too, or the job would never
        // be freed.
        job->nRefs.store(1, std::memory_order_relaxed);
        ReleaseJob(job);
        return WSATRY_AGAIN;
    }
    bool bDone;
    int nWaitError = WSAETIMEDOUT;
    if (pfnWait != nullptr) {
        const int nWait = pfnWait(job->nDoneFd, dwTimeout);
        if (nWait != 0) {
            nWaitError = nWait;
        }
        // bDone decides, not the result of the wait function: a lookup that finished just as the
        // wait ended still counts. A wait that returned 0 with the job unfinished is reported as
        // WSAETIMEDOUT.
        std::lock_guard<std::mutex> guard(job->lock);
        bDone = job->bDone;
    } else {
        std::unique_lock<std::mutex> guard(job->lock);
        bDone = job->doneSignal.wait_for(guard, std::chrono::milliseconds(dwTimeout),
                                         [job] { return job->bDone; });
    }
    if (!bDone) {
        // Only the caller's reference goes. The helper finishes the lookup on its own and then
        // frees the job, so the caller must not touch it after this return.
        ReleaseJob(job);
        return nWaitError;
    }
    return 0;
}

}  // namespace

// ---- WinSock names --------------------------------------------------------------------------

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    // The low byte is the major version, so any 0.x request is refused. The code is returned
    // directly and not stored as the last error.
    if (LOBYTE(wVersionRequested) < 1) {
        return WSAVERNOTSUPPORTED;
    }
    platform::IgnoreBrokenPipeSignal();
    if (lpWSAData != nullptr) {
        memset(lpWSAData, 0, sizeof(*lpWSAData));
        WORD wHighest = MAKEWORD(2, 2);
        // A request above 2.2 is answered with 2.2 and a lower one with itself: 1.1 gives 1.1, 2.0
        // gives 2.0, and both 2.3 and 3.0 give 2.2.
        bool bAbove = LOBYTE(wVersionRequested) > 2 ||
                      (LOBYTE(wVersionRequested) == 2 && HIBYTE(wVersionRequested) > 2);
        lpWSAData->wVersion = bAbove ? wHighest : wVersionRequested;
        lpWSAData->wHighVersion = wHighest;
        snprintf(lpWSAData->szDescription, sizeof(lpWSAData->szDescription), "BSD sockets");
        snprintf(lpWSAData->szSystemStatus, sizeof(lpWSAData->szSystemStatus), "Running");
        lpWSAData->iMaxSockets = 0xFFFF;
        lpWSAData->iMaxUdpDg = 0xFFFF;
    }
    return 0;
}

// Does nothing, since WSAStartup keeps no count and sockets stay open until they are closed one by
// one.
int WSACleanup() {
    return 0;
}

// Shares its storage with GetLastError, so a Win32-style call made between a socket failure and
// this one can replace the code.
int WSAGetLastError() {
    return static_cast<int>(GetLastError());
}

void WSASetLastError(int iError) {
    SetLastError(static_cast<DWORD>(iError));
}

int closesocket(SOCKET s) {
    if (::close(s) != 0 && errno != EINTR) {  // after EINTR the descriptor is gone anyway
        return Fail();
    }
    return Succeed(0);
}

int ioctlsocket(SOCKET s, long cmd, ULONG* argp) {
    if (argp == nullptr) {
        return FailWith(WSAEFAULT);
    }
    if (cmd == static_cast<long>(FIONBIO)) {
        int nFlags = ::fcntl(s, F_GETFL);
        if (nFlags < 0) {
            return Fail();
        }
        // Changes O_NONBLOCK alone and keeps the other file flags. FailIo reads this same flag
        // later to tell a time-out from a would-block.
        nFlags = *argp != 0 ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK);
        if (::fcntl(s, F_SETFL, nFlags) != 0) {
            return Fail();
        }
        return Succeed(0);
    }
    if (cmd == static_cast<long>(FIONREAD)) {
        // The kernel writes an int, so it gets a variable of that type and the value is widened
        // afterwards.
        int nBytes = 0;
        if (::ioctl(s, FIONREAD, &nBytes) != 0) {
            return Fail();
        }
        *argp = static_cast<ULONG>(nBytes);
        return Succeed(0);
    }
    return FailWith(WSAEINVAL);
}

namespace platform {

int WsaErrorFromErrno(int nErrno) {
    if (nErrno == 0) {
        return 0;
    }
    for (const ErrnoMapping& m : kErrnoMap) {
        if (m.nErrno == nErrno) {
            return m.nWsaError;
        }
    }
    // Reached for an errno the table lacks, so a failure never turns into code 0.
    return WSASYSCALLFAILURE;
}

int SetWsaErrorFromErrno(int nErrno) {
    int nError = WsaErrorFromErrno(nErrno);
    WSASetLastError(nError);
    return nError;
}

void IgnoreBrokenPipeSignal() {
    // Runs once per process, so later calls do not overwrite a SIGPIPE handler that the program
    // has installed since.
    static std::once_flag s_once;
    std::call_once(s_once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

SOCKET socket(int af, int type, int protocol) {
    // SOCK_CLOEXEC, here and in accept, keeps programs the process starts from inheriting the
    // socket and holding the connection open.
    SOCKET s = ::socket(af, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        Fail();
        return INVALID_SOCKET;
    }
    return Succeed(s);
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    if (namelen < 0) {
        return FailWith(WSAEFAULT);
    }
    if (::bind(s, name, static_cast<socklen_t>(namelen)) != 0) {
        return Fail();
    }
    return Succeed(0);
}

int listen(SOCKET s, int backlog) {
    if (::listen(s, backlog) != 0) {
        return Fail();
    }
    return Succeed(0);
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
    // An injected fault stands in for the system call: its errno value is translated as a real one
    // would be, and the kernel is not asked. recv and send do the same.
    if (const int nFault = InjectedFault(FaultKind::kAccept, s)) {
        SetWsaErrorFromErrno(nFault);
        return INVALID_SOCKET;
    }
    for (;;) {
        // Set again in each round, because accept4 changes the length it is given and the next try
        // needs the caller's full buffer size.
        socklen_t len = addrlen != nullptr ? static_cast<socklen_t>(*addrlen) : 0;
        SOCKET client = ::accept4(s, addr, addrlen != nullptr ? &len : nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            if (addrlen != nullptr) {
                *addrlen = static_cast<int>(len);
            }
            return Succeed(client);
        }
        if (errno != EINTR && !IsPendingNetworkError(errno)) {
            // A blocking listener with a receive time-out ends here with EAGAIN, which FailIo
            // reports as WSAETIMEDOUT.
            FailIo(s, 0);
            return INVALID_SOCKET;
        }
    }
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
    if (namelen < 0) {
        return FailWith(WSAEFAULT);
    }
    if (::connect(s, name, static_cast<socklen_t>(namelen)) == 0) {
        return Succeed(0);
    }
    if (errno == EINPROGRESS) {
        return FailWith(WSAEWOULDBLOCK);  // a non-blocking connect under way
    }
    if (errno != EINTR) {
        return Fail();
    }
    // An interrupted blocking connect goes on in the background: wait for its outcome.
    if (WaitWritable(s, INFINITE) == SOCKET_ERROR) {
        return SOCKET_ERROR;
    }
    // Being writable only says that the attempt is over. SO_ERROR tells how it ended, and the
    // plain system call is used so that the value is still an errno when it is translated below.
    int nError = 0;
    socklen_t len = sizeof(nError);
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &nError, &len) != 0) {
        return Fail();
    }
    if (nError != 0) {
        SetWsaErrorFromErrno(nError);
        return SOCKET_ERROR;
    }
    return Succeed(0);
}

int recv(SOCKET s, char* buf, int len, int flags) {
    // A negative length would become a huge size_t in the cast below.
    if (len < 0) {
        return FailWith(WSAEINVAL);
    }
    if (const int nFault = InjectedFault(FaultKind::kReceive, s)) {
        return FailWith(WsaErrorFromErrno(nFault));
    }
    for (;;) {
        ssize_t n = ::recv(s, buf, static_cast<size_t>(len), flags);
        // 0 is a success too: on a stream socket it means that the peer has finished sending.
        if (n >= 0) {
            return Succeed(static_cast<int>(n));
        }
        if (errno != EINTR) {
            return FailIo(s, flags);
        }
    }
}

int send(SOCKET s, const char* buf, int len, int flags) {
    if (len < 0) {
        return FailWith(WSAEINVAL);
    }
    if (const int nFault = InjectedFault(FaultKind::kSend, s)) {
        return FailWith(WsaErrorFromErrno(nFault));
    }
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, reported as WSAESHUTDOWN,
        // without a SIGPIPE. The count returned may be less than len, and sending the rest is up
        // to the caller.
        ssize_t n = ::send(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
        if (n >= 0) {
            return Succeed(static_cast<int>(n));
        }
        if (errno != EINTR) {
            return FailIo(s, flags);
        }
    }
}

int shutdown(SOCKET s, int how) {
    // how is passed to the kernel as it stands, which is right only while both sets of constants
    // have the same values.
    static_assert(SD_RECEIVE == SHUT_RD && SD_SEND == SHUT_WR && SD_BOTH == SHUT_RDWR,
                  "shutdown directions keep their numbers");
    if (::shutdown(s, how) != 0) {
        return Fail();
    }
    return Succeed(0);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    if (optlen < 0) {
        return FailWith(WSAEFAULT);
    }
    if (level == SOL_SOCKET) {
        // Both are accepted without reaching the kernel, so closing a socket keeps the system's
        // default linger behaviour.
        if (optname == SO_LINGER || optname == SO_UPDATE_ACCEPT_CONTEXT) {
            return Succeed(0);
        }
        if (optname == SO_SNDBUF && optval != nullptr && optlen >= static_cast<int>(sizeof(int))) {
            int nValue;
            memcpy(&nValue, optval, sizeof(nValue));
            // In WinSock a send buffer of 0 means sending without a buffer. Linux would take it as
            // a wish for the smallest buffer, so the request is accepted and the size left alone.
            if (nValue == 0) {
                return Succeed(0);
            }
        }
    }
    // The length tells the two forms apart: 4 bytes are milliseconds, anything else, such as a
    // timeval, goes to the kernel unchanged. 1500 ms become 1 s and 500000 us; 0 means no time-out
    // on both sides.
    if (IsTimeoutOption(level, optname) && optval != nullptr && optlen == sizeof(DWORD)) {
        // WinSock takes the time-out as DWORD milliseconds, Linux as a timeval.
        DWORD dwMs;
        memcpy(&dwMs, optval, sizeof(dwMs));
        timeval tv = {static_cast<time_t>(dwMs / 1000),
                      static_cast<suseconds_t>(dwMs % 1000) * 1000};
        if (::setsockopt(s, level, optname, &tv, sizeof(tv)) != 0) {
            return Fail();
        }
        return Succeed(0);
    }
    if (::setsockopt(s, level, optname, optval, static_cast<socklen_t>(optlen)) != 0) {
        return Fail();
    }
    return Succeed(0);
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    if (optlen == nullptr || *optlen < 0) {
        return FailWith(WSAEFAULT);
    }
    if (IsTimeoutOption(level, optname) && optval != nullptr && *optlen == sizeof(DWORD)) {
        timeval tv = {};
        socklen_t len = sizeof(tv);
        if (::getsockopt(s, level, optname, &tv, &len) != 0) {
            return Fail();
        }
        // The reverse of setsockopt: 1 s and 500000 us give 1500. Fractions of a millisecond are
        // cut off, and *optlen already has the right size.
        DWORD dwMs = static_cast<DWORD>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        memcpy(optval, &dwMs, sizeof(dwMs));
        return Succeed(0);
    }
    socklen_t len = static_cast<socklen_t>(*optlen);
    if (::getsockopt(s, level, optname, optval, &len) != 0) {
        return Fail();
    }
    *optlen = static_cast<int>(len);
    if (level == SOL_SOCKET && optname == SO_ERROR && optval != nullptr && len >= sizeof(int)) {
        // A pending error is reported as the WinSock code, as callers compare it with those.
        int nErrno;
        memcpy(&nErrno, optval, sizeof(nErrno));
        int nWsa = WsaErrorFromErrno(nErrno);
        memcpy(optval, &nWsa, sizeof(nWsa));
    }
    return Succeed(0);
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    if (namelen == nullptr || *namelen < 0) {
        return FailWith(WSAEFAULT);
    }
    socklen_t len = static_cast<socklen_t>(*namelen);
    if (::getsockname(s, name, &len) != 0) {
        return Fail();
    }
    *namelen = static_cast<int>(len);
    return Succeed(0);
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
    if (namelen == nullptr || *namelen < 0) {
        return FailWith(WSAEFAULT);
    }
    socklen_t len = static_cast<socklen_t>(*namelen);
    if (::getpeername(s, name, &len) != 0) {
        return Fail();
    }
    *namelen = static_cast<int>(len);
    return Succeed(0);
}

namespace {

// poll over nCount descriptors until one is ready (1), the time-out (0) or a failure
// (SOCKET_ERROR); an interrupted poll resumes with the time left.
int PollSockets(pollfd* pfds, nfds_t nCount, DWORD dwTimeout) {
    // For INFINITE the deadline is worked out but not used.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(dwTimeout);
    for (;;) {
        const int n = PollOnce(pfds, dwTimeout, deadline, nCount);
        if (n > 0) {
            for (nfds_t i = 0; i < nCount; ++i) {
                // poll counts a descriptor that is not open as ready, so without this test a
                // closed socket would look like one with data. One bad entry fails the whole call.
                if ((pfds[i].revents & POLLNVAL) != 0) {
                    return FailWith(WSAENOTSOCK);
                }
            }
            return Succeed(1);
        }
        if (n == 0) {
            // poll waits at most INT_MAX ms at a time; longer waits go round again.
            if (dwTimeout != INFINITE && Clock::now() >= deadline) {
                return Succeed(0);
            }
            continue;
        }
        if (errno != EINTR) {
            return Fail();
        }
    }
}

}  // namespace

int WaitForSocket(SOCKET s, short nEvents, DWORD dwTimeout, short* pReady) {
    // poll may also report POLLERR or POLLHUP without being asked, so a result of 1 can mean an
    // error or a hang-up. *pReady shows which it was and is left alone on a time-out or failure.
    pollfd pfd = {s, nEvents, 0};
    const int nResult = PollSockets(&pfd, 1, dwTimeout);
    if (nResult > 0 && pReady != nullptr) {
        *pReady = pfd.revents;
    }
    return nResult;
}

int WaitForEitherSocket(SOCKET a, short nEventsA, SOCKET b, short nEventsB, DWORD dwTimeout) {
    // The result does not say which of the two is ready; the caller has to look at both.
    pollfd pfds[2] = {{a, nEventsA, 0}, {b, nEventsB, 0}};
    return PollSockets(pfds, 2, dwTimeout);
}

int WaitReadable(SOCKET s, DWORD dwTimeout) {
    // POLLRDHUP wakes the caller also when the peer has only shut down its sending side, and
    // POLLPRI when urgent data arrives.
    return WaitForSocket(s, POLLIN | POLLPRI | POLLRDHUP, dwTimeout);
}

int WaitWritable(SOCKET s, DWORD dwTimeout) {
    return WaitForSocket(s, POLLOUT, dwTimeout);
}

int LookupHostByName(LPCSTR pszName, DWORD dwTimeout, HostEntry* pEntry,
                     LookupWaitFunction pfnWait) {
    if (pszName == nullptr || pEntry == nullptr) {
        WSASetLastError(WSAEFAULT);
        return WSAEFAULT;
    }
    in_addr numeric;
    if (::inet_pton(AF_INET, pszName, &numeric) == 1) {
        pEntry->strName = pszName;
        pEntry->addresses.assign(1, numeric.s_addr);
        WSASetLastError(0);
        return 0;
    }
    size_t nLength = strlen(pszName);
    // The job's buffer has kMaxName bytes with the NUL, so 1024 characters is the longest name
    // that fits. An empty name is reported as not found.
    if (nLength == 0 || nLength >= kMaxName) {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return WSAHOST_NOT_FOUND;
    }
    LookupJob* job = NewJob();
    if (job == nullptr) {
        WSASetLastError(WSAENOBUFS);
        return WSAENOBUFS;
    }
    memcpy(job->szName, pszName, nLength + 1);
    int nError = RunWithTimeout(job, dwTimeout, pfnWait);
    // Only a return of 0 leaves the caller's reference in place. After any other code the job may
    // be freed already, so it is neither read nor released here. *pEntry is filled only when the
    // lookup itself succeeded too.
    if (nError == 0) {
        nError = job->nResult;
        if (nError == 0) {
            pEntry->strName = job->szName;
            pEntry->addresses.assign(job->addresses, job->addresses + job->nAddresses);
        }
        ReleaseJob(job);
    }
    WSASetLastError(nError);
    return nError;
}

int LookupHostByAddress(DWORD dwAddress, DWORD dwTimeout, std::string* pName,
                        LookupWaitFunction pfnWait) {
    if (pName == nullptr) {
        WSASetLastError(WSAEFAULT);
        return WSAEFAULT;
    }
    LookupJob* job = NewJob();
    if (job == nullptr) {
        WSASetLastError(WSAENOBUFS);
        return WSAENOBUFS;
    }
    job->bReverse = true;
    // The address is in network byte order, the form sin_addr holds, and goes to the resolver
    // without conversion.
    job->dwAddress = dwAddress;
    // The same ownership rule as in LookupHostByName: the job is still ours only after a return of
    // 0.
    int nError = RunWithTimeout(job, dwTimeout, pfnWait);
    if (nError == 0) {
        nError = job->nResult;
        if (nError == 0) {
            *pName = job->szName;
        }
        ReleaseJob(job);
    }
    WSASetLastError(nError);
    return nError;
}

void SetReverseLookupForTesting(ReverseLookupFunction pfnLookup) {
    // Affects jobs that start their reverse lookup after this; nullptr brings back the system's
    // resolver.
    g_pfnReverseForTesting.store(pfnLookup);
}

std::string FormatIPv4(DWORD dwAddress) {
    in_addr addr;
    addr.s_addr = dwAddress;
    char szText[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &addr, szText, sizeof(szText)) == nullptr) {
        return std::string();
    }
    return szText;
}

}  // namespace platform
