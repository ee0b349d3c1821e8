// Scoped registry transactions and snapshots over the thread's connection.
#include "platform/registry_transaction.h"

#include "platform/registry_store.h"

namespace platform {

RegistryTransaction::RegistryTransaction()
    : m_connection(registry_detail::Connection::ForThisThread(m_status)) {
    if (m_connection) {
        m_status = m_connection->BeginTransaction();
    }
}

RegistryTransaction::~RegistryTransaction() {
    // After any Commit call, even a failed one, no rollback is made here.
    if (m_connection && !m_done) {
        m_connection->RollbackTransaction();
    }
}

LONG RegistryTransaction::Commit() {
    if (m_done) {
        return ERROR_INVALID_PARAMETER;
    }
    // Set before the outcome is known, so a failed commit can't be retried: the next call returns
    // ERROR_INVALID_PARAMETER.
    m_done = true;
    // Without a connection, the caller gets the code that ForThisThread left in m_status.
    return m_connection ? m_connection->CommitTransaction() : m_status;
}

RegistrySnapshot::RegistrySnapshot()
    : m_connection(registry_detail::Connection::ForThisThread(m_status)) {
    if (m_connection) {
        m_status = m_connection->BeginSnapshot();
    }
}

RegistrySnapshot::~RegistrySnapshot() {
    if (m_connection) {
        m_connection->EndSnapshot();
    }
}

}  // namespace platform
