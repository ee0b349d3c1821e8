#include "platform/registry/registry_pool.h"

#include <chrono>

#include "platform/heap.h"
#include "platform/registry/registry_store.h"

namespace platform::registry_detail {

namespace {

// At the end of the program (after the main thread handed its connection over) the idle
// connections are closed, so the last close folds the write-ahead log into the database as
// before. Threads still running keep what they hold; the pool itself stays.
struct CloseIdleAtExit {
    ~CloseIdleAtExit() { ConnectionPool::Instance().Clear(); }
} g_closeIdleAtExit;

}  // namespace

ConnectionPool& ConnectionPool::Instance() {
    ProcessHeapScope heap;
    // Never destroyed: threads may end, and hand their connections over, after the program's
    // static objects are gone.
    static ConnectionPool* const pPool = new ConnectionPool();
    return *pPool;
}

std::shared_ptr<Connection> ConnectionPool::Take(unsigned long long epoch, unsigned long long forks,
                                                 Use use, bool* pbCounted) {
    ProcessHeapScope heap;
    std::vector<std::shared_ptr<Connection>> stale;  // closed after the lock is released
    std::shared_ptr<Connection> connection;
    *pbCounted = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kPoolWaitMs);
        for (;;) {
            while (!m_idle.empty() && !connection) {
                std::shared_ptr<Connection> candidate = std::move(m_idle.back());
                m_idle.pop_back();
                if (candidate->IsReusable(epoch, forks)) {
                    connection = std::move(candidate);
                } else {
                    ReleaseCountLocked();
                    stale.push_back(std::move(candidate));
                }
            }
            if (connection) {
                if (use == Use::kKeep) {
                    connection->m_bCounted = false;  // it leaves the pool for good
                    ReleaseCountLocked();
                }
                break;
            }
            if (use == Use::kKeep) {
                break;
            }
            if (m_nCounted < kMaxPooledConnections) {
                ++m_nCounted;
                *pbCounted = true;
                break;
            }
            if (m_returned.wait_until(lock, deadline) == std::cv_status::timeout) {
                break;  // one more, of the caller's own
            }
        }
    }
    return connection;
}

void ConnectionPool::Adopt(Connection& connection, bool bCounted) {
    connection.m_bCounted = bCounted;
}

void ConnectionPool::Abandon(bool bCounted) {
    if (!bCounted) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ReleaseCountLocked();
}

void ConnectionPool::Give(std::shared_ptr<Connection> connection) {
    if (!connection) {
        return;
    }
    ProcessHeapScope heap;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool bReusable = connection.use_count() == 1 && connection->IsReusableNow();
        if (bReusable && !connection->m_bCounted && m_nCounted < kMaxPooledConnections) {
            ++m_nCounted;
            connection->m_bCounted = true;
        }
        if (bReusable && connection->m_bCounted) {
            m_idle.push_back(std::move(connection));
            m_returned.notify_one();
            return;
        }
        if (connection->m_bCounted) {
            connection->m_bCounted = false;
            ReleaseCountLocked();
        }
    }
    connection.reset();  // closes it, outside the lock
}

void ConnectionPool::Clear() {
    ProcessHeapScope heap;
    std::vector<std::shared_ptr<Connection>> idle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        idle.swap(m_idle);
        for (const std::shared_ptr<Connection>& connection : idle) {
            connection->m_bCounted = false;
            ReleaseCountLocked();
        }
    }
    idle.clear();  // closes them, outside the lock
}

int ConnectionPool::CountedConnections() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCounted;
}

int ConnectionPool::IdleConnections() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_idle.size());
}

void ConnectionPool::ReleaseCountLocked() {
    --m_nCounted;
    m_returned.notify_one();
}

}  // namespace platform::registry_detail
