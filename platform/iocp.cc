// The completion port: per-queue epoll instances, posted completions, listeners and accepts.
#include "platform/iocp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "platform/fault_plan.h"
#include "platform/heap.h"
#include "platform/time.h"

namespace platform {
namespace {

// What an epoll event names (the top two bits of its data word).
enum class Watched : uint64_t { kWake = 0, kSocket = 1, kListener = 2 };

constexpr uint64_t Encode(Watched what, uint32_t nId, uint32_t nSequence) {
    return (static_cast<uint64_t>(what) << 62) |
           (static_cast<uint64_t>(nSequence & 0x3FFFFFFFu) << 32) | nId;
}
constexpr Watched KindOf(uint64_t nData) {
    return static_cast<Watched>(nData >> 62);
}
constexpr uint32_t IdOf(uint64_t nData) {
    return static_cast<uint32_t>(nData);
}
constexpr uint32_t SequenceOf(uint64_t nData) {
    return static_cast<uint32_t>(nData >> 32) & 0x3FFFFFFFu;
}

constexpr int kEventBatch = 64;

// accept4 on a listener, or the failure the fault plan asks for (in errno).
int AcceptOn(int listener, sockaddr_in* pRemote, socklen_t* pnLength) {
    if (const int nFault = InjectedFault(FaultKind::kAccept, listener)) {
        errno = nFault;
        return -1;
    }
    return accept4(listener, reinterpret_cast<sockaddr*>(pRemote), pnLength, SOCK_CLOEXEC);
}

DWORD PollEventsOf(uint32_t nEpoll) {
    DWORD dwEvents = 0;
    if (nEpoll & EPOLLIN)
        dwEvents |= POLLIN;
    if (nEpoll & EPOLLOUT)
        dwEvents |= POLLOUT;
    if (nEpoll & EPOLLERR)
        dwEvents |= POLLERR;
    if (nEpoll & EPOLLHUP)
        dwEvents |= POLLHUP;
    if (nEpoll & EPOLLRDHUP)
        dwEvents |= POLLRDHUP;
    return dwEvents;
}

// A connection that died while it waited in the listener's queue: skip it.
bool IsDeadConnection(int nErrno) {
    switch (nErrno) {
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EINTR:
            return true;
        default:
            return false;
    }
}

bool IsPassingShortage(int nErrno) {
    return nErrno == EMFILE || nErrno == ENFILE || nErrno == ENOBUFS || nErrno == ENOMEM;
}

}  // namespace

// The wait of one socket on a queue, while it is armed; touched only by the queue's own
// thread. Each wait has a sequence number of its own, so a notice of an earlier wait (of the
// same socket, or of a closed number given out again) is never taken for it.
struct SocketSlot {
    uint32_t nSequence = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED pOverlapped = nullptr;
    ULONGLONG nTag = 0;
};

class PortQueue {
  public:
    int m_epoll = -1;
    int m_wake = -1;
    std::mutex m_Lock;  // m_Posted
    std::deque<CompletionEntry> m_Posted;
    std::atomic<bool> m_bSleeping{false};
    // The armed waits by descriptor, and the last sequence number given; the queue's thread
    // only. Only armed waits are kept, so the table follows the waits, not the highest
    // descriptor ever watched.
    std::unordered_map<SOCKET, SocketSlot> m_Armed;
    uint32_t m_nSequence = 0;

    // Ends the armed wait at it (process heap: its node came from there).
    void Disarm(std::unordered_map<SOCKET, SocketSlot>::iterator it) {
        ProcessHeapScope heap;
        m_Armed.erase(it);
        if (m_Armed.bucket_count() > 1024 && m_Armed.size() < m_Armed.bucket_count() / 16) {
            m_Armed.rehash(0);  // after a burst of waits: the buckets shrink again
        }
    }

    ~PortQueue() {
        if (m_epoll >= 0)
            close(m_epoll);
        if (m_wake >= 0)
            close(m_wake);
    }
    void Wake() {
        const uint64_t nOne = 1;
        ssize_t n = write(m_wake, &nOne, sizeof(nOne));
        (void)n;
    }
};

class PortListener {
  public:
    SOCKET m_socket = INVALID_SOCKET;
    ULONG_PTR m_key = 0;
    uint32_t m_nId = 0;
    uint32_t m_nSequence = 0;
    std::mutex m_Lock;  // everything below, and the accepting itself
    std::deque<AcceptRequest*> m_Pending;
    bool m_bClosed = false;        // closed by CloseListener or failed for good
    ULONGLONG m_nPausedUntil = 0;  // a shortage pause (0: none)
    // The address the listener is bound to, when it is one address (not any): then every
    // connection it accepts has it as its own, and no call asks for it.
    sockaddr_in m_BoundAddress{};
    bool m_bBoundToOne = false;

    // The local address of accepted socket s.
    void FillLocalAddress(int s, sockaddr_in* pAddress) const {
        if (m_bBoundToOne) {
            *pAddress = m_BoundAddress;
            return;
        }
        socklen_t nLocal = sizeof(*pAddress);
        if (getsockname(s, reinterpret_cast<sockaddr*>(pAddress), &nLocal) != 0) {
            std::memset(pAddress, 0, sizeof(*pAddress));
        }
    }
};

std::shared_ptr<CompletionPort> CompletionPort::Create(int nQueues, DWORD dwConcurrency) {
    ProcessHeapScope heap;
    std::shared_ptr<CompletionPort> pPort(new CompletionPort(dwConcurrency));
    nQueues = std::max(1, nQueues);
    for (int i = 0; i < nQueues; ++i) {
        auto pQueue = std::make_unique<PortQueue>();
        pQueue->m_epoll = epoll_create1(EPOLL_CLOEXEC);
        pQueue->m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (pQueue->m_epoll < 0 || pQueue->m_wake < 0) {
            SetWsaErrorFromErrno(errno);
            return nullptr;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = Encode(Watched::kWake, 0, 0);
        if (epoll_ctl(pQueue->m_epoll, EPOLL_CTL_ADD, pQueue->m_wake, &event) != 0) {
            SetWsaErrorFromErrno(errno);
            return nullptr;
        }
        pPort->m_Queues.push_back(std::move(pQueue));
    }
    return pPort;
}

CompletionPort::CompletionPort(DWORD dwConcurrency) : m_dwConcurrency(dwConcurrency) {}

CompletionPort::~CompletionPort() {
    Close();
}

void CompletionPort::Close() {
    if (m_bClosed.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    for (const std::unique_ptr<PortQueue>& pQueue : m_Queues) {
        pQueue->Wake();
    }
}

// ---- posted completions --------------------------------------------------------------------

void CompletionPort::WakeOne() {
    // A thread that is about to sleep has published m_bSleeping before it looked at the shared
    // list, so either it sees the entry or we see it sleeping.
    const unsigned nCount = static_cast<unsigned>(m_Queues.size());
    const unsigned nStart = m_nNextWake.fetch_add(1, std::memory_order_relaxed);
    for (unsigned i = 0; i < nCount; ++i) {
        PortQueue& queue = *m_Queues[(nStart + i) % nCount];
        if (queue.m_bSleeping.load(std::memory_order_seq_cst)) {
            queue.Wake();
            return;
        }
    }
}

void CompletionPort::PushCompletion(int nQueue, const CompletionEntry& entry) {
    ProcessHeapScope heap;  // the lists outlive whichever heap the caller has installed
    if (nQueue < 0 || nQueue >= GetQueueCount()) {
        {
            std::lock_guard<std::mutex> lock(m_SharedLock);
            m_Shared.push_back(entry);
        }
        WakeOne();
        return;
    }
    PortQueue& queue = *m_Queues[static_cast<size_t>(nQueue)];
    {
        std::lock_guard<std::mutex> lock(queue.m_Lock);
        queue.m_Posted.push_back(entry);
    }
    if (queue.m_bSleeping.load(std::memory_order_seq_cst)) {
        queue.Wake();
    }
}

void CompletionPort::PushAccepted(const CompletionEntry& entry, bool bWake) {
    ProcessHeapScope heap;
    {
        std::lock_guard<std::mutex> lock(m_SharedLock);
        m_Shared.push_back(entry);
    }
    if (bWake) {
        WakeOne();
    }
}

BOOL CompletionPort::IsQueueSleeping(int nQueue) const {
    if (nQueue < 0 || nQueue >= GetQueueCount()) {
        return FALSE;
    }
    return m_Queues[static_cast<size_t>(nQueue)]->m_bSleeping.load(std::memory_order_seq_cst);
}

BOOL CompletionPort::Post(DWORD dwBytes, ULONG_PTR key, LPOVERLAPPED pOverlapped, DWORD dwError,
                          int nQueue, ULONGLONG nTag) {
    if (IsClosed()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    PushCompletion(nQueue, CompletionEntry{key, pOverlapped, dwBytes, dwError, nTag});
    return TRUE;
}

int CompletionPort::TakePosted(PortQueue& queue, CompletionEntry* pEntries, int nMax) {
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(queue.m_Lock);
        while (n < nMax && !queue.m_Posted.empty()) {
            pEntries[n++] = queue.m_Posted.front();
            queue.m_Posted.pop_front();
        }
    }
    if (n < nMax) {
        std::lock_guard<std::mutex> lock(m_SharedLock);
        while (n < nMax && m_nSharedHead < m_Shared.size()) {
            pEntries[n++] = m_Shared[m_nSharedHead++];
        }
        if (m_nSharedHead == m_Shared.size()) {
            m_Shared.clear();
            m_nSharedHead = 0;
        }
    }
    return n;
}

// ---- socket waits --------------------------------------------------------------------------

BOOL CompletionPort::WaitForSocket(int nQueue, SOCKET s, short nEvents, ULONG_PTR key,
                                   LPOVERLAPPED pOverlapped, ULONGLONG nTag) {
    if (nQueue < 0 || nQueue >= GetQueueCount() || s < 0) {
        WSASetLastError(WSAEINVAL);
        return FALSE;
    }
    PortQueue& queue = *m_Queues[static_cast<size_t>(nQueue)];
    const uint32_t nSequence = queue.m_nSequence = (queue.m_nSequence + 1) & 0x3FFFFFFFu;
    epoll_event event{};
    event.events = EPOLLONESHOT;
    if (nEvents & POLLIN)
        event.events |= EPOLLIN;
    if (nEvents & POLLOUT)
        event.events |= EPOLLOUT;
    if (nEvents & POLLRDHUP)
        event.events |= EPOLLRDHUP;
    event.data.u64 = Encode(Watched::kSocket, static_cast<uint32_t>(s), nSequence);
    // Re-arm the registration; a socket the epoll does not know (new, or a closed number that
    // was given out again) is added afresh.
    if (epoll_ctl(queue.m_epoll, EPOLL_CTL_MOD, s, &event) != 0) {
        if (errno != ENOENT || epoll_ctl(queue.m_epoll, EPOLL_CTL_ADD, s, &event) != 0) {
            SetWsaErrorFromErrno(errno);
            const auto it = queue.m_Armed.find(s);
            if (it != queue.m_Armed.end()) {
                queue.Disarm(it);
            }
            return FALSE;
        }
    }
    ProcessHeapScope heap;
    queue.m_Armed[s] = SocketSlot{nSequence, key, pOverlapped, nTag};
    return TRUE;
}

void CompletionPort::CancelSocketWait(int nQueue, SOCKET s) {
    if (nQueue < 0 || nQueue >= GetQueueCount() || s < 0) {
        return;
    }
    PortQueue& queue = *m_Queues[static_cast<size_t>(nQueue)];
    const auto it = queue.m_Armed.find(s);
    if (it != queue.m_Armed.end()) {
        queue.Disarm(it);
    }
}

// ---- listeners and accepts -----------------------------------------------------------------

std::shared_ptr<PortListener> CompletionPort::AssociateListener(SOCKET s, ULONG_PTR key) {
    ULONG ulNonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &ulNonBlocking) != 0) {
        return nullptr;
    }
    ProcessHeapScope heap;
    auto pListener = std::make_shared<PortListener>();
    pListener->m_socket = s;
    pListener->m_key = key;
    socklen_t nBound = sizeof(pListener->m_BoundAddress);
    pListener->m_bBoundToOne =
        getsockname(s, reinterpret_cast<sockaddr*>(&pListener->m_BoundAddress), &nBound) == 0 &&
        pListener->m_BoundAddress.sin_family == AF_INET &&
        pListener->m_BoundAddress.sin_addr.s_addr != htonl(INADDR_ANY) &&
        pListener->m_BoundAddress.sin_port != 0;
    {
        std::unique_lock<std::shared_mutex> lock(m_ListenerLock);
        size_t nSlot = 0;
        while (nSlot < m_Listeners.size() && m_Listeners[nSlot]) {
            ++nSlot;
        }
        if (nSlot == m_Listeners.size()) {
            m_Listeners.emplace_back();
        }
        m_Listeners[nSlot] = pListener;
        pListener->m_nId = static_cast<uint32_t>(nSlot);
        pListener->m_nSequence = ++m_nListenerSequence & 0x3FFFFFFFu;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
    event.data.u64 = Encode(Watched::kListener, pListener->m_nId, pListener->m_nSequence);
    for (const std::unique_ptr<PortQueue>& pQueue : m_Queues) {
        if (epoll_ctl(pQueue->m_epoll, EPOLL_CTL_ADD, s, &event) != 0) {
            const int nError = errno;
            CloseListener(pListener.get());
            SetWsaErrorFromErrno(nError);
            return nullptr;
        }
    }
    return pListener;
}

std::shared_ptr<PortListener> CompletionPort::FindListener(uint32_t nId, uint32_t nSequence) {
    std::shared_lock<std::shared_mutex> lock(m_ListenerLock);
    if (nId < m_Listeners.size() && m_Listeners[nId] &&
        m_Listeners[nId]->m_nSequence == nSequence) {
        return m_Listeners[nId];
    }
    return nullptr;
}

void CompletionPort::AcceptPendingLocked(PortListener* pListener, bool bWake) {
    while (!pListener->m_Pending.empty() && !pListener->m_bClosed) {
        AcceptRequest* pRequest = pListener->m_Pending.front();
        sockaddr_in remote{};
        socklen_t nLength = sizeof(remote);
        const int s = AcceptOn(pListener->m_socket, &remote, &nLength);
        if (s >= 0) {
            pListener->m_Pending.pop_front();
            pRequest->acceptedSocket = s;
            pRequest->remoteAddress = remote;
            pListener->FillLocalAddress(s, &pRequest->localAddress);
            PushAccepted(CompletionEntry{pListener->m_key, &pRequest->overlapped, 0, 0, 0}, bWake);
            continue;
        }
        const int nErrno = errno;
        if (nErrno == EAGAIN || nErrno == EWOULDBLOCK) {
            return;  // the next connection brings a new edge
        }
        if (IsDeadConnection(nErrno)) {
            continue;
        }
        if (IsPassingShortage(nErrno)) {
            if (pListener->m_nPausedUntil == 0) {
                m_nPausedListeners.fetch_add(1, std::memory_order_relaxed);
            }
            pListener->m_nPausedUntil = GetTickCount64() + SHORTAGE_PAUSE;
            return;
        }
        // The listener itself failed: its requests fail, and no more are taken.
        pListener->m_bClosed = true;
        const DWORD dwError = static_cast<DWORD>(WsaErrorFromErrno(nErrno));
        while (!pListener->m_Pending.empty()) {
            AcceptRequest* pFailed = pListener->m_Pending.front();
            pListener->m_Pending.pop_front();
            PushAccepted(CompletionEntry{pListener->m_key, &pFailed->overlapped, 0, dwError, 0},
                         bWake);
        }
    }
}

BOOL CompletionPort::AcceptEx(PortListener* pListener, AcceptRequest* pRequest, bool* pbAccepted) {
    if (pListener == nullptr || pRequest == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pRequest->acceptedSocket = INVALID_SOCKET;
    if (pbAccepted != nullptr) {
        *pbAccepted = false;
    }
    std::lock_guard<std::mutex> lock(pListener->m_Lock);
    if (pListener->m_bClosed || IsClosed()) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    bool bFoundNone = false;  // the listener's queue was seen empty just now, under its lock
    if (pbAccepted != nullptr && pListener->m_nPausedUntil == 0 && pListener->m_Pending.empty()) {
        // A connection that waits already is taken now and reported to the caller itself.
        for (;;) {
            socklen_t nLength = sizeof(pRequest->remoteAddress);
            const int s = AcceptOn(pListener->m_socket, &pRequest->remoteAddress, &nLength);
            if (s >= 0) {
                pRequest->acceptedSocket = s;
                pListener->FillLocalAddress(s, &pRequest->localAddress);
                *pbAccepted = true;
                return TRUE;
            }
            const int nErrno = errno;
            if (!IsDeadConnection(nErrno)) {
                bFoundNone = nErrno == EAGAIN || nErrno == EWOULDBLOCK;
                break;  // nothing waiting (or a failure the pending path reports)
            }
        }
    }
    {
        ProcessHeapScope heap;
        pListener->m_Pending.push_back(pRequest);
    }
    // A connection may be waiting (or have come). Not when the queue was just seen empty: one
    // that comes after that brings a new edge, and the thread that takes it accepts into this
    // request, since it needs the listener's lock, which is held here until the request is in.
    if (pListener->m_nPausedUntil == 0 && !bFoundNone) {
        AcceptPendingLocked(pListener, true);
    }
    return TRUE;
}

void CompletionPort::RetryPausedListeners(ULONGLONG nNow, ULONGLONG* pnNextRetry) {
    if (m_nPausedListeners.load(std::memory_order_relaxed) == 0) {
        return;
    }
    std::vector<std::shared_ptr<PortListener>> listeners;
    {
        ProcessHeapScope heap;
        std::shared_lock<std::shared_mutex> lock(m_ListenerLock);
        for (const std::shared_ptr<PortListener>& pListener : m_Listeners) {
            if (pListener) {
                listeners.push_back(pListener);
            }
        }
    }
    for (const std::shared_ptr<PortListener>& pListener : listeners) {
        std::lock_guard<std::mutex> lock(pListener->m_Lock);
        if (pListener->m_nPausedUntil == 0) {
            continue;
        }
        if (pListener->m_nPausedUntil > nNow) {
            *pnNextRetry = std::min(*pnNextRetry, pListener->m_nPausedUntil);
            continue;
        }
        pListener->m_nPausedUntil = 0;
        m_nPausedListeners.fetch_sub(1, std::memory_order_relaxed);
        AcceptPendingLocked(pListener.get(), false);
        if (pListener->m_nPausedUntil != 0) {
            *pnNextRetry = std::min(*pnNextRetry, pListener->m_nPausedUntil);
        }
    }
}

void CompletionPort::CloseListener(PortListener* pListener) {
    if (pListener == nullptr) {
        return;
    }
    {
        std::unique_lock<std::shared_mutex> lock(m_ListenerLock);
        if (pListener->m_nId < m_Listeners.size() &&
            m_Listeners[pListener->m_nId].get() == pListener) {
            m_Listeners[pListener->m_nId].reset();
        }
    }
    for (const std::unique_ptr<PortQueue>& pQueue : m_Queues) {
        epoll_ctl(pQueue->m_epoll, EPOLL_CTL_DEL, pListener->m_socket, nullptr);
    }
    std::lock_guard<std::mutex> lock(pListener->m_Lock);  // waits for a thread accepting on it
    pListener->m_bClosed = true;
    if (pListener->m_nPausedUntil != 0) {
        pListener->m_nPausedUntil = 0;
        m_nPausedListeners.fetch_sub(1, std::memory_order_relaxed);
    }
    while (!pListener->m_Pending.empty()) {
        AcceptRequest* pRequest = pListener->m_Pending.front();
        pListener->m_Pending.pop_front();
        PushCompletion(ANY_QUEUE, CompletionEntry{pListener->m_key, &pRequest->overlapped, 0,
                                                  ERROR_OPERATION_ABORTED, 0});
    }
}

int CompletionPort::GetPendingAccepts(PortListener* pListener) {
    std::lock_guard<std::mutex> lock(pListener->m_Lock);
    return static_cast<int>(pListener->m_Pending.size());
}

// ---- dequeue -------------------------------------------------------------------------------

int CompletionPort::Dequeue(int nQueue, CompletionEntry* pEntries, int nMax, DWORD dwTimeout) {
    if (nQueue < 0 || nQueue >= GetQueueCount() || nMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    PortQueue& queue = *m_Queues[static_cast<size_t>(nQueue)];
    const ULONGLONG nStart = GetTickCount64();
    epoll_event events[kEventBatch];
    for (;;) {
        if (IsClosed()) {
            SetLastError(ERROR_ABANDONED_WAIT_0);
            return -1;
        }
        const ULONGLONG nNow = GetTickCount64();
        ULONGLONG nNextRetry = ~0ULL;
        RetryPausedListeners(nNow, &nNextRetry);
        int n = TakePosted(queue, pEntries, nMax);

        int nWait = 0;
        if (n == 0) {
            queue.m_bSleeping.store(true, std::memory_order_seq_cst);
            n = TakePosted(queue, pEntries, nMax);  // what came before we said we sleep
            if (n == 0) {
                ULONGLONG nLeft = ~0ULL;
                if (dwTimeout != INFINITE) {
                    const ULONGLONG nElapsed = nNow - nStart;
                    nLeft = nElapsed >= dwTimeout ? 0 : dwTimeout - nElapsed;
                }
                if (nNextRetry != ~0ULL) {
                    nLeft = std::min(nLeft, nNextRetry > nNow ? nNextRetry - nNow : 0);
                }
                nWait =
                    nLeft == ~0ULL ? -1 : static_cast<int>(std::min<ULONGLONG>(nLeft, 1u << 30));
            }
        }
        if (n >= nMax) {
            return n;
        }
        const int nReady =
            epoll_wait(queue.m_epoll, events, std::min(kEventBatch, nMax - n), nWait);
        queue.m_bSleeping.store(false, std::memory_order_relaxed);
        if (IsClosed()) {
            SetLastError(ERROR_ABANDONED_WAIT_0);
            return -1;
        }
        for (int i = 0; i < nReady; ++i) {
            const uint64_t nData = events[i].data.u64;
            switch (KindOf(nData)) {
                case Watched::kWake: {
                    uint64_t nCount = 0;
                    ssize_t nRead = read(queue.m_wake, &nCount, sizeof(nCount));
                    (void)nRead;
                    break;
                }
                case Watched::kSocket: {
                    const auto it = queue.m_Armed.find(static_cast<SOCKET>(IdOf(nData)));
                    if (it == queue.m_Armed.end() || it->second.nSequence != SequenceOf(nData)) {
                        break;  // a notice nobody waits for any more
                    }
                    const SocketSlot slot = it->second;
                    queue.Disarm(it);
                    pEntries[n++] = CompletionEntry{slot.key, slot.pOverlapped,
                                                    PollEventsOf(events[i].events), 0, slot.nTag};
                    break;
                }
                case Watched::kListener: {
                    const std::shared_ptr<PortListener> pListener =
                        FindListener(IdOf(nData), SequenceOf(nData));
                    if (pListener) {
                        std::lock_guard<std::mutex> lock(pListener->m_Lock);
                        if (pListener->m_nPausedUntil == 0) {
                            AcceptPendingLocked(pListener.get(), false);
                        }
                    }
                    break;
                }
            }
        }
        if (n < nMax) {
            n += TakePosted(queue, pEntries + n, nMax - n);  // accepts completed just now
        }
        bool bLeft = false;
        {
            std::lock_guard<std::mutex> lock(m_SharedLock);
            bLeft = m_nSharedHead < m_Shared.size();
        }
        if (bLeft) {
            WakeOne();  // more than this thread takes now: another one takes the rest
        }
        if (n > 0) {
            return n;
        }
        if (dwTimeout != INFINITE && GetTickCount64() - nStart >= dwTimeout) {
            SetLastError(WAIT_TIMEOUT);
            return 0;
        }
    }
}

}  // namespace platform
