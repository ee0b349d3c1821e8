// The pool of registry connections that no thread is using.
//
// SQLite keeps a SHARED lock on a database in WAL mode for as long as a connection is open, and
// closing a descriptor would drop every POSIX lock the process holds on that file; so a
// connection closed while any other of the process is open leaves its descriptor behind, to be
// reused only by a later open. Threads that open a connection each and end (a burst of pooled
// workers) would leave one descriptor, and the memory of a connection, per thread. Instead:
//  - an ordinary thread holds a connection only while it makes a registry call or keeps a
//    transaction or snapshot open, and gives it back to this pool afterwards
//    (Connection::ReleaseForThisThread); the next thread that needs one takes it from here;
//  - a thread that runs fibers (a completion-port thread) keeps its own connection, which its
//    fibers share, and never waits here; it gives the connection to the pool when it ends;
//  - at most kMaxPooledConnections connections are counted here (idle or lent out). A thread
//    that finds them all lent out waits up to kPoolWaitMs for one to come back and then opens
//    one more of its own, so that no wait on the pool can dead-lock.
// A connection of another registry path (epoch) or from before a fork is closed instead of
// reused; SetRegistryPath empties the pool.
//
// Locks: one mutex over the idle list and the count, never held while a connection is opened or
// closed. Everything here allocates from the process heap.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"

namespace platform::registry_detail {

class Connection;

// The most connections the pool counts, idle and lent out.
inline constexpr int kMaxPooledConnections = 8;
// The longest a thread waits for a connection to come back when all are lent out.
inline constexpr DWORD kPoolWaitMs = 100;

class ConnectionPool {
  public:
    // The process's pool (made on first use, never destroyed: threads may end after the
    // process's static objects are gone).
    static ConnectionPool& Instance();

    // How the caller holds the connection it takes.
    enum class Use {
        kLend,  // an ordinary thread: for one call or transaction; may wait for one
        kKeep,  // a thread that runs fibers: for the thread's life; never waits, never counted
    };

    // An idle connection for this registry epoch and fork count, or null: then the caller
    // opens one and hands it to Adopt with *pbCounted (or calls Abandon with it when the open
    // fails). *pbCounted: a place among the counted connections was kept for the new one.
    std::shared_ptr<Connection> Take(unsigned long long epoch, unsigned long long forks, Use use,
                                     bool* pbCounted);
    // The connection the caller opened after Take returned null.
    void Adopt(Connection& connection, bool bCounted);
    // Gives back the place Take kept for a connection that could not be opened.
    void Abandon(bool bCounted);
    // Takes connection back for the next thread, or closes it (another epoch, a fork, a
    // transaction still open, or no room).
    void Give(std::shared_ptr<Connection> connection);
    // Closes every idle connection (the registry moved to another file).
    void Clear();

    // Connections counted now (idle or lent out), and idle ones; for the tests.
    int CountedConnections();
    int IdleConnections();

  private:
    ConnectionPool() = default;
    // Under m_mutex: a place for a connection to come back into the count.
    void ReleaseCountLocked();

    std::mutex m_mutex;
    std::condition_variable m_returned;  // a connection came back, or a place became free
    std::vector<std::shared_ptr<Connection>> m_idle;
    int m_nCounted = 0;
};

}  // namespace platform::registry_detail
