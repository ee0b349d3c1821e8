// CDbConnectionPool: the open connections of the database module, keyed by connection text.
//
// The key is the exact connection text. The text holds the password, so two texts that differ
// only in letter case are two entries: a wrong-case password never shares a connection opened
// with the right one.
//
// An entry is made by the first query of its text, connected or not, and lent to at most
// m_nMaxActive queries at a time (the driver's limit of active statements; a limit of 0 or one
// that cannot be read counts as 1: one query at a time, lent again when idle). A query that
// cannot borrow it opens a connection of its own. The lease of a query whose connect failed
// removes the entry at its release, so the next query connects afresh. An idle entry found more
// than DB_RECYCLE_USES times is connected again at a release. Dropping an entry that a query
// is using (the close tag, the module's shut-down) marks it, and the last release removes it:
// a connection is never closed under a running statement.
//
// Ownership: the pool owns its entries and their connections; entries and keys live on the
// process heap. m_Lock guards the table and every entry; it is held only for the table work,
// never during a driver call (connects and disconnects run after it is given back), so
// queries on other threads never wait for someone else's login.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/counted_lock.h"
#include "platform/odbc.h"
#include "platform/types.h"

struct CDbPoolEntry {
    platform::odbc::Handle m_hdbc = nullptr;
    DWORD m_nUses = 0;        // lookups since it was (re)connected
    WORD m_nActive = 0;       // leases using m_hdbc (connecting or reconnecting counts as one)
    WORD m_nMaxActive = 0;    // how many may use it at once; 0 until connected
    BOOL m_bDropped = FALSE;  // to be removed at the last release
};

class CDbConnectionPool {
  public:
    CDbConnectionPool() = default;
    ~CDbConnectionPool();
    CDbConnectionPool(const CDbConnectionPool&) = delete;
    CDbConnectionPool& operator=(const CDbConnectionPool&) = delete;

    // The environment new connections are made in (set before the first Acquire).
    void SetEnvironment(platform::odbc::Handle henv) { m_henv = henv; }

    // *phdbc: the pooled handle lent to the caller, or 0 (the caller opens its own). Returns
    // the connect's code for a new entry, else 0.
    short Acquire(LPCSTR connection, platform::odbc::Handle* phdbc);
    // Gives back a handle Acquire lent; bFailed: its connect failed.
    void Release(LPCSTR connection, platform::odbc::Handle hdbc, BOOL bFailed);
    // Drops the entry of that text, or every entry for NULL.
    void Drop(LPCSTR connection);

    // For tests and diagnostics.
    int GetCount();
    bool Contains(LPCSTR connection);

  private:
    using Table = std::map<std::string, std::unique_ptr<CDbPoolEntry>>;

    platform::odbc::Handle m_henv = nullptr;
    CCountedLock m_Lock;
    Table m_Table;
};
