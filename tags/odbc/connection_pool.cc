#include "tags/odbc/connection_pool.h"

#include <vector>

#include "base/thread_heap.h"
#include "tags/odbc/connection.h"
#include "tags/odbc/database_module.h"

namespace {

// A driver that reports no limit of active statements, or none at all, gets one at a time.
WORD LimitOf(platform::odbc::Handle hdbc) {
    uint16_t nLimit = 0;
    if (!platform::odbc::GetActiveStatements(hdbc, &nLimit) || nLimit == 0) {
        return 1;
    }
    return nLimit;
}

}  // namespace

CDbConnectionPool::~CDbConnectionPool() {
    for (auto& [key, pEntry] : m_Table) {
        odbc::CloseConnection(pEntry->m_hdbc);
    }
}

short CDbConnectionPool::Acquire(LPCSTR connection, platform::odbc::Handle* phdbc) {
    CThreadHeapScope processHeap(0);
    *phdbc = nullptr;
    CDbPoolEntry* pEntry = nullptr;
    {
        CCountedLockHolder lock(&m_Lock);
        auto it = m_Table.find(connection);
        if (it != m_Table.end()) {
            CDbPoolEntry& entry = *it->second;
            ++entry.m_nUses;
            if (!entry.m_bDropped && entry.m_nActive < entry.m_nMaxActive) {
                ++entry.m_nActive;
                *phdbc = entry.m_hdbc;
            }
            return platform::odbc::kSuccess;
        }
        auto pNew = std::make_unique<CDbPoolEntry>();
        pNew->m_nActive = 1;  // the connect below; nobody else may borrow it before
        pEntry = pNew.get();
        m_Table.emplace(connection, std::move(pNew));
    }
    platform::odbc::Handle hdbc = nullptr;
    const short rc = odbc::ConnectDataSource(m_henv, odbc::SplitConnectionText(connection), &hdbc);
    const WORD nLimit = platform::odbc::Succeeded(rc) ? LimitOf(hdbc) : 0;
    CCountedLockHolder lock(&m_Lock);
    if (hdbc == nullptr) {
        m_Table.erase(connection);  // not even a handle: no entry
        return rc;
    }
    pEntry->m_hdbc = hdbc;
    pEntry->m_nMaxActive = nLimit;
    *phdbc = hdbc;
    return rc;
}

void CDbConnectionPool::Release(LPCSTR connection, platform::odbc::Handle hdbc, BOOL bFailed) {
    CThreadHeapScope processHeap(0);
    std::unique_ptr<CDbPoolEntry> pRemoved;
    CDbPoolEntry* pRecycle = nullptr;
    {
        CCountedLockHolder lock(&m_Lock);
        auto it = m_Table.find(connection);
        if (it == m_Table.end() || it->second->m_hdbc != hdbc) {
            return;
        }
        CDbPoolEntry& entry = *it->second;
        if (entry.m_nActive > 0) {
            --entry.m_nActive;
        }
        if (bFailed || (entry.m_bDropped && entry.m_nActive == 0)) {
            pRemoved = std::move(it->second);
            m_Table.erase(it);
        } else if (entry.m_nUses > DB_RECYCLE_USES && entry.m_nActive == 0) {
            entry.m_nActive = 1;  // reserved while it reconnects
            entry.m_nUses = 0;
            pRecycle = &entry;
        }
    }
    if (pRemoved) {
        odbc::CloseConnection(pRemoved->m_hdbc);
        return;
    }
    if (pRecycle == nullptr) {
        return;
    }
    platform::odbc::Disconnect(hdbc);
    platform::odbc::SetLoginOptions(hdbc, DB_WAIT_TIMEOUT / 1000);
    const odbc::ConnectionText text = odbc::SplitConnectionText(connection);
    const short rc =
        platform::odbc::Connect(hdbc, text.m_strDataSource, text.m_strUser, text.m_strPassword);
    {
        CCountedLockHolder lock(&m_Lock);
        pRecycle->m_nActive = 0;
        if (platform::odbc::Succeeded(rc) && !pRecycle->m_bDropped) {
            return;
        }
        // A reconnect that failed would lend a dead handle: the next query starts afresh.
        auto it = m_Table.find(connection);
        pRemoved = std::move(it->second);
        m_Table.erase(it);
    }
    odbc::CloseConnection(pRemoved->m_hdbc);
}

void CDbConnectionPool::Drop(LPCSTR connection) {
    CThreadHeapScope processHeap(0);
    std::vector<std::unique_ptr<CDbPoolEntry>> removed;
    {
        CCountedLockHolder lock(&m_Lock);
        for (auto it = m_Table.begin(); it != m_Table.end();) {
            if (connection != nullptr && it->first != connection) {
                ++it;
                continue;
            }
            if (it->second->m_nActive > 0) {
                it->second->m_bDropped = TRUE;
                ++it;
                continue;
            }
            removed.push_back(std::move(it->second));
            it = m_Table.erase(it);
        }
    }
    for (const auto& pEntry : removed) {
        odbc::CloseConnection(pEntry->m_hdbc);
    }
}

int CDbConnectionPool::GetCount() {
    CCountedLockHolder lock(&m_Lock);
    return static_cast<int>(m_Table.size());
}

bool CDbConnectionPool::Contains(LPCSTR connection) {
    CCountedLockHolder lock(&m_Lock);
    return m_Table.count(connection) != 0;
}
