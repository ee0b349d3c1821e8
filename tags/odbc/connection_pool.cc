/*
 * Lends open connections to queries and takes them back. Acquire picks an entry with room or
 * reserves a new one under m_Lock, connects with that lock released, then fills the entry in;
 * Release counts the lease down and removes or reconnects the entry when due. Drop only marks an
 * entry whose m_nActive is above 0, so Acquire can keep its pointer across the unlocked connect.
 * Entries leave the table under m_Lock and are closed after it is released.
 */
#include "tags/odbc/connection_pool.h"

#include <iterator>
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

// Closes entries whatever their m_nActive and without taking m_Lock, so no other thread may still
// be using the pool.
CDbConnectionPool::~CDbConnectionPool() {
    for (auto& [key, entries] : m_Table) {
        for (const auto& pEntry : entries) {
            Close(pEntry->m_hdbc);
        }
    }
}

void CDbConnectionPool::Close(platform::odbc::Handle hdbc) {
    if (hdbc != nullptr) {
        std::lock_guard<std::mutex> serial(m_ConnectLock);
        odbc::CloseConnection(hdbc);
    }
}

// The handle never enters the table, so Release would not find it; it has to go back through
// CloseOwn.
short CDbConnectionPool::ConnectOwn(LPCSTR connection, platform::odbc::Handle* phdbc) {
    std::lock_guard<std::mutex> serial(m_ConnectLock);
    return odbc::ConnectDataSource(m_henv, odbc::SplitConnectionText(connection), phdbc);
}

void CDbConnectionPool::CloseOwn(platform::odbc::Handle hdbc) {
    Close(hdbc);
}

std::unique_ptr<CDbPoolEntry> CDbConnectionPool::Remove(LPCSTR connection,
                                                        const CDbPoolEntry* pEntry) {
    const auto it = m_Table.find(connection);
    if (it == m_Table.end()) {
        return nullptr;
    }
    Entries& entries = it->second;
    std::unique_ptr<CDbPoolEntry> pRemoved;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        // Matched by address, because an entry that is still connecting has no handle to compare.
        if (entry->get() == pEntry) {
            pRemoved = std::move(*entry);
            entries.erase(entry);
            break;
        }
    }
    // Keeping no empty lists lets GetCount and Contains answer from the keys alone.
    if (entries.empty()) {
        m_Table.erase(it);
    }
    return pRemoved;
}

short CDbConnectionPool::Acquire(LPCSTR connection, platform::odbc::Handle* phdbc) {
    CThreadHeapScope processHeap(0);
    *phdbc = nullptr;
    CDbPoolEntry* pEntry = nullptr;
    {
        CCountedLockHolder lock(&m_Lock);
        // Makes an empty list for a new text; the push_back below fills it under the same lock.
        Entries& entries = m_Table[connection];
        size_t nLive = 0;
        for (const auto& pCandidate : entries) {
            CDbPoolEntry& entry = *pCandidate;
            // Entries waiting for their last release don't count towards the bound, so a text can
            // briefly hold more than DB_POOLED_CONNECTIONS.
            if (entry.m_bDropped) {
                continue;
            }
            ++nLive;
            // With a limit of 1 and one lease, 1 < 1 fails and the search goes on. An entry still
            // connecting has 1 active and a limit of 0, so it is passed over too.
            if (entry.m_nActive < entry.m_nMaxActive) {
                ++entry.m_nUses;
                ++entry.m_nActive;
                *phdbc = entry.m_hdbc;
                return platform::odbc::kSuccess;
            }
        }
        if (nLive >= DB_POOLED_CONNECTIONS) {
            return platform::odbc::kSuccess;  // the caller opens its own
        }
        auto pNew = std::make_unique<CDbPoolEntry>();
        pNew->m_nActive = 1;  // the connect below; nobody else may borrow it before
        pEntry = pNew.get();
        entries.push_back(std::move(pNew));
    }
    platform::odbc::Handle hdbc = nullptr;
    short rc = platform::odbc::kSuccess;
    WORD nLimit = 0;
    {
        std::lock_guard<std::mutex> serial(m_ConnectLock);
        rc = odbc::ConnectDataSource(m_henv, odbc::SplitConnectionText(connection), &hdbc);
        // After a failed connect the limit stays 0, so no other query can borrow the entry before
        // its lease removes it.
        nLimit = platform::odbc::Succeeded(rc) ? LimitOf(hdbc) : 0;
    }
    CCountedLockHolder lock(&m_Lock);
    if (hdbc == nullptr) {
        Remove(connection, pEntry);  // not even a handle: no entry
        return rc;
    }
    pEntry->m_hdbc = hdbc;
    pEntry->m_nMaxActive = nLimit;
    *phdbc = hdbc;
    return rc;
}

// Ends in one of three ways: the entry stays as it is, is taken out and closed, or is reconnected
// on the same handle. An unknown text or handle is ignored.
void CDbConnectionPool::Release(LPCSTR connection, platform::odbc::Handle hdbc, BOOL bFailed) {
    CThreadHeapScope processHeap(0);
    std::unique_ptr<CDbPoolEntry> pRemoved;
    CDbPoolEntry* pRecycle = nullptr;
    {
        CCountedLockHolder lock(&m_Lock);
        auto it = m_Table.find(connection);
        if (it == m_Table.end()) {
            return;
        }
        CDbPoolEntry* pEntry = nullptr;
        for (const auto& pCandidate : it->second) {
            if (pCandidate->m_hdbc == hdbc) {
                pEntry = pCandidate.get();
            }
        }
        if (pEntry == nullptr) {
            return;
        }
        CDbPoolEntry& entry = *pEntry;
        if (entry.m_nActive > 0) {
            --entry.m_nActive;
        }
        // A dropped entry with two leases stays at the first release (2 to 1) and goes at the
        // second (1 to 0).
        if (bFailed || (entry.m_bDropped && entry.m_nActive == 0)) {
            // May erase the text's whole list, so the iterator is not used after this; the entry
            // itself lives on in pRemoved.
            pRemoved = Remove(connection, pEntry);
        } else if (entry.m_nUses > DB_RECYCLE_USES && entry.m_nActive == 0) {
            entry.m_nActive = 1;  // reserved while it reconnects
            entry.m_nUses = 0;
            pRecycle = &entry;
        }
    }
    if (pRemoved) {
        Close(pRemoved->m_hdbc);
        return;
    }
    if (pRecycle == nullptr) {
        return;
    }
    short rc = platform::odbc::kSuccess;
    {
        std::lock_guard<std::mutex> serial(m_ConnectLock);
        // Only disconnected, not freed: the connect below reuses the handle.
        platform::odbc::Disconnect(hdbc);
        platform::odbc::SetLoginOptions(hdbc, DB_WAIT_TIMEOUT / 1000);
        const odbc::ConnectionText text = odbc::SplitConnectionText(connection);
        rc =
            platform::odbc::Connect(hdbc, text.m_strDataSource, text.m_strUser, text.m_strPassword);
    }
    {
        CCountedLockHolder lock(&m_Lock);
        pRecycle->m_nActive = 0;
        // A Drop during the reconnect found the entry active and only marked it, so removing it
        // falls to this release.
        if (platform::odbc::Succeeded(rc) && !pRecycle->m_bDropped) {
            return;
        }
        // A reconnect that failed would lend a dead handle: the next query starts afresh.
        pRemoved = Remove(connection, pRecycle);
    }
    if (pRemoved) {
        Close(pRemoved->m_hdbc);
    }
}

void CDbConnectionPool::Drop(LPCSTR connection) {
    CThreadHeapScope processHeap(0);
    // Collects the idle entries so that their disconnects run after m_Lock is released.
    std::vector<std::unique_ptr<CDbPoolEntry>> removed;
    {
        CCountedLockHolder lock(&m_Lock);
        for (auto it = m_Table.begin(); it != m_Table.end();) {
            if (connection != nullptr && it->first != connection) {
                ++it;
                continue;
            }
            Entries& entries = it->second;
            for (auto entry = entries.begin(); entry != entries.end();) {
                if ((*entry)->m_nActive > 0) {
                    (*entry)->m_bDropped = TRUE;
                    ++entry;
                } else {
                    removed.push_back(std::move(*entry));
                    entry = entries.erase(entry);
                }
            }
            // Both erase calls return the next position, so the loops step forward only where
            // nothing was erased.
            it = entries.empty() ? m_Table.erase(it) : std::next(it);
        }
    }
    for (const auto& pEntry : removed) {
        Close(pEntry->m_hdbc);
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

int CDbConnectionPool::GetConnectionCount(LPCSTR connection) {
    CCountedLockHolder lock(&m_Lock);
    const auto it = m_Table.find(connection);
    // Includes dropped entries that still wait for their last release.
    return it == m_Table.end() ? 0 : static_cast<int>(it->second.size());
}
