// Scoped registry transactions and snapshots over the thread's connection.
#include "platform/registry/registry_transaction.h"

#include "platform/fiber.h"
#include "platform/heap.h"
#include "platform/registry/registry_scopes.h"
#include "platform/registry/registry_store.h"

namespace platform {

// The thread's connection outlives private heaps: everything here comes from the process heap.
RegistryTransaction::RegistryTransaction() {
    EnterNoSwitchRegion();
    ProcessHeapScope processHeap;
    m_connection = registry_detail::Connection::ForThisThread(m_status);
    if (m_connection) {
        m_status = m_connection->BeginTransaction();
    }
    registry_detail::PushThreadScope(registry_detail::ScopeKind::kTransaction);
}

RegistryTransaction::~RegistryTransaction() {
    ProcessHeapScope processHeap;
    if (!m_done) {
        registry_detail::PopThreadScope(false);
        if (m_connection) {
            m_connection->RollbackTransaction();
        }
    }
    m_connection.reset();
    registry_detail::Connection::ReleaseForThisThread();
    LeaveNoSwitchRegion();
}

LONG RegistryTransaction::Commit() {
    if (m_done) {
        return ERROR_INVALID_PARAMETER;
    }
    m_done = true;
    ProcessHeapScope processHeap;
    // The remote roots that took part commit first: when one of them fails, nothing is kept
    // here either.
    const LONG rcRemote = registry_detail::PopThreadScope(m_status == ERROR_SUCCESS);
    if (rcRemote != ERROR_SUCCESS) {
        if (m_connection) {
            m_connection->RollbackTransaction();
        }
        return rcRemote;
    }
    return m_connection ? m_connection->CommitTransaction() : m_status;
}

RegistrySnapshot::RegistrySnapshot() {
    EnterNoSwitchRegion();
    ProcessHeapScope processHeap;
    m_connection = registry_detail::Connection::ForThisThread(m_status);
    if (m_connection) {
        m_status = m_connection->BeginSnapshot();
    }
    registry_detail::PushThreadScope(registry_detail::ScopeKind::kSnapshot);
}

RegistrySnapshot::~RegistrySnapshot() {
    ProcessHeapScope processHeap;
    registry_detail::PopThreadScope(false);
    if (m_connection) {
        m_connection->EndSnapshot();
    }
    m_connection.reset();
    registry_detail::Connection::ReleaseForThisThread();
    LeaveNoSwitchRegion();
}

}  // namespace platform
