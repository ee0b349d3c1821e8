// The registry's SQLite layer: one database connection per thread, the key and value tables,
// the per-thread read cache and the transaction state behind RegistryTransaction and
// RegistrySnapshot.
//
// Layout: reg_keys(id, parent, name, fold, mtime) with the hives as rows 1 to 3 (parent 0) and
// ids never reused (AUTOINCREMENT), so that a handle's key id names one key for ever;
// reg_values(key, fold, name, seq, type, data) where seq is the creation order within the key.
// Names are stored as bytes with their folded form beside them
// (platform/registry/registry_names.h).
//
// A Connection is held by one thread at a time (a thread_local shared pointer; the transaction
// objects share it so that they can end what they began): an ordinary thread holds it for one
// call, transaction or snapshot and then gives it back to the pool of idle connections
// (platform/registry/registry_pool.h), a thread that runs fibers for its whole life. It is never
// used by two threads at once, so it takes no lock. Every Win32 call runs as one "call" through
// Run: a read call starts a read transaction only when it actually needs the database (values and
// key checks may come from the cache), a write call runs in its own write transaction (BEGIN
// IMMEDIATE, waiting for other writers) unless a RegistryTransaction or RegistrySnapshot is open on
// the thread. Every commit raises the shared write generation
// (platform/registry/registry_generation.h); the cache is emptied whenever the generation differs
// from the one it was filled under, and is not used inside transactions and snapshots.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/errno_codes.h"
#include "platform/fault_plan.h"
#include "platform/registry/registry_generation.h"
#include "platform/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::registry_detail {

using KeyId = int64_t;

// The hives' fixed key ids.
constexpr KeyId kLocalMachineKey = 1;
constexpr KeyId kCurrentUserKey = 2;
constexpr KeyId kUsersKey = 3;

struct KeyInfo {
    DWORD subkeys = 0;
    DWORD maxSubkeyName = 0;
    DWORD values = 0;
    DWORD maxValueName = 0;
    DWORD maxValueData = 0;
    uint64_t lastWrite = 0;  // FILETIME ticks
};

struct ValueRecord {
    std::string name;
    DWORD type = 0;
    std::string data;
};

class Connection {
  public:
    enum class CallKind { kRead, kWrite };

    // The calling thread's connection, opened (or reopened after a path switch or a fork) as
    // needed. Null with rc set when the database cannot be opened.
    static std::shared_ptr<Connection> ForThisThread(LONG& rc);

    // Closes the calling thread's connection (the next call opens a new one).
    static void CloseForThisThread();

    // Gives the calling thread's connection back to the pool (platform/registry/registry_pool.h)
    // when nothing on the thread uses it any more: no call, transaction or snapshot. A thread that
    // runs fibers keeps its connection.
    static void ReleaseForThisThread();

    // No transaction, snapshot or call is open on it, and it belongs to this registry epoch and
    // fork count (IsReusableNow: the current ones).
    bool IsReusable(unsigned long long epoch, unsigned long long forks) const;
    bool IsReusableNow() const;

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one registry call; see the header paragraph.
    template <class Fn>
    LONG Run(CallKind kind, Fn&& fn) {
        if (kind == CallKind::kWrite) {
            if (const int nFault = InjectedFault(FaultKind::kRegistryWrite)) {
                return static_cast<LONG>(Win32ErrorFromErrno(nFault));  // nothing written
            }
        }
        LONG rc = BeginCall(kind);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        rc = fn(*this);
        return EndCall(kind, rc);
    }

    // ---- operations, valid inside Run --------------------------------------------------------
    LONG KeyExists(KeyId key, bool& exists);
    LONG RequireKey(KeyId key);  // ERROR_KEY_DELETED when gone
    LONG FindChild(KeyId parent, std::string_view name, KeyId& child);  // 0: none
    LONG CreateChild(KeyId parent, std::string_view name, KeyId& child);
    LONG HasChildren(KeyId key, bool& has);
    LONG ParentOf(KeyId key, KeyId& parent, std::string& name);
    LONG DeleteLeafKey(KeyId key);  // ERROR_ACCESS_DENIED when it has subkeys or is a hive
    LONG DeleteKeyTree(KeyId key);
    LONG EnumChild(KeyId parent, DWORD index, std::string& name, uint64_t& lastWrite);
    LONG GetValue(KeyId key, std::string_view name, bool& found, DWORD& type, std::string& data);
    LONG PutValue(KeyId key, std::string_view name, DWORD type, std::string_view data);
    LONG RemoveValue(KeyId key, std::string_view name);  // ERROR_FILE_NOT_FOUND when absent
    LONG EnumValue(KeyId key, DWORD index, ValueRecord& value);
    LONG GetKeyInfo(KeyId key, KeyInfo& info);

    // ---- transactions and snapshots (platform/registry/registry_transaction.h)
    // ------------------------
    LONG BeginTransaction();
    LONG CommitTransaction();
    void RollbackTransaction();
    LONG BeginSnapshot();
    void EndSnapshot();

    static unsigned long long StatementCount();

    enum Stmt : int;

  private:
    friend class ConnectionPool;

    enum class SqlState { kNone, kCallRead, kCallWrite, kSnapshot, kTransaction };

    // One frame per open RegistryTransaction or RegistrySnapshot, innermost last.
    struct Frame {
        bool transaction;  // else a snapshot
        bool openedSql;    // began the SQL transaction (else a savepoint or nothing)
        bool savepoint;    // made a SAVEPOINT
        bool failed;       // began with an error: calls fail until it ends
        LONG error;
    };

    class Use;
    friend class Use;

    Connection(sqlite3* db, std::string path, std::shared_ptr<WriteGeneration> generation);
    static LONG Open(const std::string& path, std::shared_ptr<Connection>& out);
    LONG PrepareSchema();

    LONG BeginCall(CallKind kind);
    LONG EndCall(CallKind kind, LONG rc);
    LONG Exec(const char* sql);
    LONG Statement(Stmt which, sqlite3_stmt*& stmt);
    LONG BeforeStatement();
    void AfterCommit();
    bool InFrames() const { return !m_frames.empty(); }
    LONG FrameError() const;
    LONG TouchKey(KeyId key);
    // Runs the deletions values and then keys, each with key bound as ?1, and touches parent.
    LONG DeleteRows(KeyId key, KeyId parent, Stmt values, Stmt keys);

    // ---- the read cache ------------------------------------------------------------------------
    void RefreshCache();
    void ClearCache();
    static std::string CacheKey(KeyId key, std::string_view name);
    struct CachedValue {
        bool found;
        DWORD type;
        std::string data;
    };

    sqlite3* m_db;
    std::string m_path;
    std::shared_ptr<WriteGeneration> m_generation;
    unsigned long long m_epoch;
    unsigned long long m_forks = 0;
    long m_pid;
    bool m_bCounted = false;  // one of the pool's counted connections (ConnectionPool)
    std::vector<sqlite3_stmt*> m_statements;

    SqlState m_sql = SqlState::kNone;
    bool m_callBegun = false;  // a read call has started its SQL read transaction
    bool m_useCache = false;   // the current call may use the cache
    bool m_snapshotWrote = false;
    int m_savepoints = 0;
    std::vector<Frame> m_frames;

    bool m_cacheValid = false;
    uint64_t m_cacheGeneration = 0;
    std::unordered_map<KeyId, bool> m_keyCache;
    std::unordered_map<std::string, KeyId> m_childCache;
    std::unordered_map<std::string, CachedValue> m_valueCache;
};

// Maps an SQLite result code to a Win32 error code.
LONG MapSqliteError(int rc);

// Current time as FILETIME ticks (100 ns since 1601).
uint64_t CurrentFileTimeTicks();

}  // namespace platform::registry_detail
