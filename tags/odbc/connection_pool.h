// CDbConnectionPool: the open connections of the database module, keyed by connection text.
//
// The key is the exact connection text. The text holds the password, so two texts that differ
// only in letter case are two entries: a wrong-case password never shares a connection opened
// with the right one.
//
// A text has up to DB_POOLED_CONNECTIONS entries, each its own connection. A query borrows an
// entry that has room (the driver's limit of active statements; a limit of 0 or one that
// cannot be read counts as 1: one query at a time); when none has, a new entry is made while
// the text has fewer than the bound, and only past the bound does a query open a connection of
// its own (ConnectOwn, closed by CloseOwn after the query). So concurrent direct queries reuse
// connections instead of making and breaking one each. The lease of a query whose connect
// failed removes its entry at its release, so the next query connects afresh. An idle entry
// found more than DB_RECYCLE_USES times is connected again at a release. Dropping entries that
// queries are using (the close tag, the module's shut-down) marks them, and the last release
// removes each: a connection is never closed under a running statement.
//
// Ownership: the pool owns its entries and their connections; entries and keys live on the
// process heap. m_Lock guards the table and every entry; it is held only for the table work,
// never during a driver call. Every connect and disconnect of the module's environment (pooled
// and own connections alike) runs under m_ConnectLock, one at a time: some drivers (the SQLite
// one among them) are not safe when connections of one environment are opened and closed at
// once on many threads. The two locks are never held together. Callers are the database thread
// and the helper or worker threads of direct queries, never a fiber's port thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    // Drops the entries of that text, or every entry for NULL.
    void Drop(LPCSTR connection);

    // A connection of the caller's own when Acquire lent none, made and closed one at a time
    // with the pool's connects and disconnects.
    short ConnectOwn(LPCSTR connection, platform::odbc::Handle* phdbc);
    void CloseOwn(platform::odbc::Handle hdbc);

    // For tests and diagnostics: texts with an entry, and the entries of one text.
    int GetCount();
    bool Contains(LPCSTR connection);
    int GetConnectionCount(LPCSTR connection);

  private:
    using Entries = std::vector<std::unique_ptr<CDbPoolEntry>>;
    using Table = std::map<std::string, Entries>;

    // Takes pEntry out of the text's list (and the text out of the table when its list
    // empties); returns it for closing, NULL when it is not there. Caller holds m_Lock.
    std::unique_ptr<CDbPoolEntry> Remove(LPCSTR connection, const CDbPoolEntry* pEntry);
    // Disconnects and frees a handle under m_ConnectLock.
    void Close(platform::odbc::Handle hdbc);

    platform::odbc::Handle m_henv = nullptr;
    CCountedLock m_Lock;
    std::mutex m_ConnectLock;
    Table m_Table;
};
