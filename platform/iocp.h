// platform::CompletionPort: our completion port, over epoll plus queues of posted completions.
//
// The server's completion-port model needs four things from the system: completions posted by
// one thread and dequeued by another (with a time-out), a notice when a socket can go on with a
// request, accepts posted ahead on listening sockets, and a close that wakes every waiting
// thread. This object gives them in a form that keeps each connection on one thread:
//
//  - A port has a fixed number of queues, one per thread that dequeues (Create(nQueues)); a
//    thread always dequeues from its own queue, by its index. Each queue has its own epoll
//    instance and its own list of posted completions. Post puts a completion on one queue (the
//    thread that owns the fiber it is meant for), or on the shared list (ANY_QUEUE) that every
//    queue also serves; a sleeping thread is woken through its queue's eventfd.
//  - WaitForSocket arms a one-shot notice on the calling thread's own queue: the next time the
//    socket is ready for the asked events (a hang-up or an error counts as ready, so that the
//    request itself then reports it), one completion {key, overlapped, ready events as the byte
//    count, error 0, the caller's tag} arrives there. The tag lets the caller tell a notice of
//    the wait it is in from one of a wait it gave up (a generation count). CancelSocketWait
//    drops an armed notice. Socket waits must be made by the thread that dequeues the queue.
//  - AssociateListener puts a listening socket (made non-blocking) into every queue's epoll
//    (exclusive wake-ups, edge-triggered). AcceptEx posts an accept request on it: the request
//    completes as soon as a connection is accepted (at once, when one is already waiting),
//    never waiting for the client's first bytes. An accept belongs to no thread, so its
//    completion goes to the shared list: the accepting thread takes it at once when it is in
//    its dequeue, and otherwise any free thread does, so a thread that is busy (or held by a
//    fiber in a blocking wait) never sits on a new connection. A connection that died in the
//    listener's queue is
//    skipped; a passing shortage of descriptors or memory pauses that listener's accepts for
//    100 ms instead of failing requests; a listener that fails for good fails its requests.
//    CloseListener takes the listener out of every epoll and completes its pending requests
//    with ERROR_OPERATION_ABORTED on the shared list; after it returns no thread accepts on it.
//  - Dequeue returns up to nMax completions, waiting up to dwTimeout ms: the count, 0 with
//    WAIT_TIMEOUT as the last error after the time-out, or -1 with ERROR_ABANDONED_WAIT_0 once
//    the port is closed. Close wakes every thread in Dequeue at once; it fails from then on.
//
// The concurrency value is kept but does not limit the threads: each runs its own connections.
//
// Ownership: the caller owns the OVERLAPPED records and accept requests; the port only keeps
// pointers to them until they complete (or until the port goes). Share the port through the
// std::shared_ptr that Create returns; it closes its descriptors when the last owner lets go.
// Locks: each queue's list has a mutex, the shared list one, the listener table a reader/writer
// lock (shared for the lookup at each listener notice), each listener a mutex (held while
// accepting on it); none is held while another thread is waited for.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/socket.h"
#include "platform/types.h"

// Dequeue on a port that was closed.
constexpr DWORD ERROR_ABANDONED_WAIT_0 = 735;

namespace platform {

struct CompletionEntry {
    ULONG_PTR key = 0;
    LPOVERLAPPED pOverlapped = nullptr;
    DWORD dwBytes = 0;   // bytes, or the ready poll events of a socket wait
    DWORD dwError = 0;   // 0, or the error the request ended with
    ULONGLONG nTag = 0;  // the tag of a socket wait or a post
};

// One accept request: the caller's record, filled by the port when it completes.
struct AcceptRequest {
    OVERLAPPED overlapped{};  // named by the completion
    SOCKET acceptedSocket = INVALID_SOCKET;
    sockaddr_in localAddress{};
    sockaddr_in remoteAddress{};
};

class PortListener;
class PortQueue;

class CompletionPort {
  public:
    static constexpr int ANY_QUEUE = -1;
    // How long a listener pauses after a passing shortage.
    static constexpr DWORD SHORTAGE_PAUSE = 100;

    // A port with nQueues queues (at least 1); nullptr with the last error when the system
    // refuses the descriptors.
    static std::shared_ptr<CompletionPort> Create(int nQueues, DWORD dwConcurrency);
    ~CompletionPort();
    CompletionPort(const CompletionPort&) = delete;
    CompletionPort& operator=(const CompletionPort&) = delete;

    int GetQueueCount() const { return static_cast<int>(m_Queues.size()); }
    // TRUE while queue nQueue's thread sleeps in its dequeue (for tests and diagnostics).
    BOOL IsQueueSleeping(int nQueue) const;
    DWORD GetConcurrency() const { return m_dwConcurrency; }

    // Posts a completion to queue nQueue (ANY_QUEUE: the shared list). FALSE once closed.
    BOOL Post(DWORD dwBytes, ULONG_PTR key, LPOVERLAPPED pOverlapped, DWORD dwError = 0,
              int nQueue = ANY_QUEUE, ULONGLONG nTag = 0);

    // Arms the one-shot notice for s on the caller's queue nQueue (see above). FALSE with the
    // WinSock error when s cannot be watched.
    BOOL WaitForSocket(int nQueue, SOCKET s, short nEvents, ULONG_PTR key, LPOVERLAPPED pOverlapped,
                       ULONGLONG nTag);
    void CancelSocketWait(int nQueue, SOCKET s);

    // Listeners: see above. AssociateListener returns nullptr with the WinSock error.
    std::shared_ptr<PortListener> AssociateListener(SOCKET s, ULONG_PTR key);
    // FALSE (ERROR_OPERATION_ABORTED) when the listener was closed or failed: the request is
    // the caller's again. With pbAccepted, a connection that is waiting already is accepted
    // into the request at once and *pbAccepted set: no completion comes for it then (the
    // caller, a port thread that would only dequeue it again, goes on with it directly).
    BOOL AcceptEx(PortListener* pListener, AcceptRequest* pRequest, bool* pbAccepted = nullptr);
    void CloseListener(PortListener* pListener);
    // Requests waiting on the listener (for tests and diagnostics).
    int GetPendingAccepts(PortListener* pListener);

    int Dequeue(int nQueue, CompletionEntry* pEntries, int nMax, DWORD dwTimeout);
    void Close();
    BOOL IsClosed() const { return m_bClosed.load(std::memory_order_acquire); }

  private:
    explicit CompletionPort(DWORD dwConcurrency);

    void PushCompletion(int nQueue, const CompletionEntry& entry);
    void WakeOne();
    // Accepts for the waiting requests of pListener (its lock held). The completions go to
    // the shared list; bWake wakes a sleeping thread for them (the dequeuing thread that
    // accepts takes them itself).
    void AcceptPendingLocked(PortListener* pListener, bool bWake);
    void PushAccepted(const CompletionEntry& entry, bool bWake);
    void RetryPausedListeners(ULONGLONG nNow, ULONGLONG* pnNextRetry);
    std::shared_ptr<PortListener> FindListener(uint32_t nId, uint32_t nSequence);
    int TakePosted(PortQueue& queue, CompletionEntry* pEntries, int nMax);

    const DWORD m_dwConcurrency;
    std::vector<std::unique_ptr<PortQueue>> m_Queues;
    std::atomic<bool> m_bClosed{false};

    std::mutex m_SharedLock;  // the shared list
    std::vector<CompletionEntry> m_Shared;
    size_t m_nSharedHead = 0;
    std::atomic<unsigned> m_nNextWake{0};

    std::shared_mutex m_ListenerLock;  // the listener table (looked up shared, at every accept)
    std::vector<std::shared_ptr<PortListener>> m_Listeners;
    uint32_t m_nListenerSequence = 0;
    std::atomic<int> m_nPausedListeners{0};
};

}  // namespace platform
