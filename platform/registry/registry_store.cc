// The registry's SQLite layer: connections, schema, statements, cache and transaction state.
#include "platform/registry/registry_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/fiber.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_names.h"
#include "platform/registry/registry_pool.h"

namespace platform::registry_detail {

namespace {

// How long a writer waits for another one before it gives up with ERROR_BUSY.
constexpr int kBusyTimeoutMs = 30000;

// Entries kept in a thread's read cache before it starts afresh.
constexpr size_t kMaxCacheEntries = 20000;

// Must equal the user_version that the last statement of kSchema sets. PrepareSchema compares the
// two to tell a ready file from a new one or one of a later version.
constexpr int kSchemaVersion = 1;

// Root keys have parent 0 and no key has id 0, so 0 can stand for "no key" in FindChild and
// ParentOf. AUTOINCREMENT keeps the id of a deleted key from being given to a new one, so a handle
// to a deleted key does not come to mean another. Lookups go by fold, while name keeps the
// spelling that was stored. seq records the order in which the values of a key were added.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  mtime INTEGER NOT NULL DEFAULT 0,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS reg_values("
    "  key INTEGER NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  name BLOB NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS reg_values_order ON reg_values(key, seq);"
    "INSERT OR IGNORE INTO reg_keys(id, parent, name, fold) VALUES"
    "  (1, 0, CAST('HKEY_LOCAL_MACHINE' AS BLOB), CAST('HKEY_LOCAL_MACHINE' AS BLOB)),"
    "  (2, 0, CAST('HKEY_CURRENT_USER' AS BLOB), CAST('HKEY_CURRENT_USER' AS BLOB)),"
    "  (3, 0, CAST('HKEY_USERS' AS BLOB), CAST('HKEY_USERS' AS BLOB));"
    "PRAGMA user_version = 1;";

// The ids of key ?1 and of everything below it, found by following parent links downwards through
// reg_keys. It depends on those rows still being there, which fixes the order of deletion in
// DeleteRows.
#define REG_TREE_OF_1                                                                      \
    "WITH RECURSIVE t(id) AS (VALUES(?1) UNION ALL SELECT k.id FROM reg_keys k JOIN t ON " \
    "k.parent = t.id) SELECT id FROM t"

// The prepared statements, in the order of Connection::Stmt.
const char* const kStatements[] = {
    "SELECT 1 FROM reg_keys WHERE id = ?1",
    "SELECT id FROM reg_keys WHERE parent = ?1 AND fold = ?2",
    "INSERT INTO reg_keys(parent, name, fold, mtime) VALUES(?1, ?2, ?3, ?4)",
    "UPDATE reg_keys SET mtime = ?2 WHERE id = ?1",
    "SELECT EXISTS(SELECT 1 FROM reg_keys WHERE parent = ?1)",
    "SELECT parent, name, mtime FROM reg_keys WHERE id = ?1",
    "DELETE FROM reg_keys WHERE id = ?1",
    "DELETE FROM reg_values WHERE key = ?1",
    "DELETE FROM reg_values WHERE key IN (" REG_TREE_OF_1 ")",
    "DELETE FROM reg_keys WHERE id IN (" REG_TREE_OF_1 ")",
    "SELECT name, mtime FROM reg_keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2",
    "SELECT type, data FROM reg_values WHERE key = ?1 AND fold = ?2",
    "UPDATE reg_values SET type = ?3, data = ?4 WHERE key = ?1 AND fold = ?2",
    "SELECT COALESCE(MAX(seq), 0) + 1 FROM reg_values WHERE key = ?1",
    "INSERT INTO reg_values(key, fold, name, seq, type, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
    "DELETE FROM reg_values WHERE key = ?1 AND fold = ?2",
    "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY seq LIMIT 1 OFFSET ?2",
    "SELECT COUNT(*), COALESCE(MAX(length(name)), 0) FROM reg_keys WHERE parent = ?1",
    ("SELECT COUNT(*), COALESCE(MAX(length(name)), 0), COALESCE(MAX(length(data)), 0) "
     "FROM reg_values WHERE key = ?1"),
};

#undef REG_TREE_OF_1

// The calling thread's connection; when the thread ends it goes to the pool (or is closed).
struct ThreadConnection {
    ~ThreadConnection() { ConnectionPool::Instance().Give(std::move(connection)); }
    std::shared_ptr<Connection> connection;
};
thread_local ThreadConnection t_connection;
// Counts per thread, not per connection: Exec and BeforeStatement add to it, whichever connection
// the thread is using.
thread_local unsigned long long t_statements = 0;

// Raised in the child of every fork, so that a connection inherited from the parent is never
// used there (SQLite connections do not survive a fork).
std::atomic<unsigned long long> g_forks{0};
// Relaxed order is enough, because the child of a fork starts with a single thread, the one that
// runs this.
void OnForkChild() {
    g_forks.fetch_add(1, std::memory_order_relaxed);
}
// The initialiser registers the handler when this file's static objects are set up. The parent
// goes on using its own connections, so it needs no handler.
const int g_atforkRegistered = pthread_atfork(nullptr, nullptr, &OnForkChild);

LONG ErrnoToError(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
            return ERROR_DISK_FULL;
        default:
            return ERROR_CANTOPEN;
    }
}

// Makes the directories above path (mode 0700 for the ones made here).
LONG MakeParentDirectories(const std::string& path) {
    // Starts at 1 to skip the leading slash. For /a/b/reg.db it makes /a and then /a/b; the last
    // part has no slash after it and is left alone. A directory that exists already is no error.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return ErrnoToError(errno);
        }
    }
    return ERROR_SUCCESS;
}

// Serialises the making of database files with the opening of connections: see
// PrepareDatabaseFile.
std::mutex g_openMutex;

// Makes the database file with mode 0600 before SQLite opens it (SQLite would use 0644, and
// gives its journal files the database's mode). An existing file is only looked at by its path:
// closing any descriptor of a file drops every POSIX lock this process holds on it, SQLite's
// included, so no descriptor of a database that may be open here is ever opened and closed.
// A file made here cannot be open yet; the caller holds g_openMutex until its connection is
// open, so no other thread opens it before our descriptor is closed.
LONG PrepareDatabaseFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        // Only the owner may change the mode, so a file of another user is left as it is. A mode
        // of 0644 becomes 0600, since the mask keeps nothing but the owner's bits.
        if (st.st_uid == geteuid() && (st.st_mode & 0077) != 0) {
            chmod(path.c_str(), st.st_mode & 0700);
        }
        return ERROR_SUCCESS;
    }
    // Only a missing file is made below. Any other failure, such as a directory that may not be
    // searched, is reported.
    if (errno != ENOENT) {
        return ErrnoToError(errno);
    }
    const LONG rc = MakeParentDirectories(path);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // O_EXCL makes the call fail when the file has appeared since the stat, so the descriptor
    // closed below belongs to a file that was made right here.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? ERROR_SUCCESS : ErrnoToError(errno);  // another process made it
    }
    fchmod(fd, 0600);  // exactly 0600, whatever the umask
    close(fd);
    return ERROR_SUCCESS;
}

}  // namespace

// Each name is an index into m_statements, which Open fills in the order of kStatements. The
// assertion below compares the number of entries but not their order, so a new statement must go
// to the same place in both lists.
enum Connection::Stmt : int {
    kKeyExists,
    kFindChild,
    kInsertKey,
    kTouchKey,
    kHasChildren,
    kKeyRow,
    kDeleteKey,
    kDeleteKeyValues,
    kDeleteTreeValues,
    kDeleteTreeKeys,
    kEnumChild,
    kGetValue,
    kUpdateValue,
    kNextSeq,
    kInsertValue,
    kDeleteValue,
    kEnumValue,
    kInfoKeys,
    kInfoValues,
    kStatementCount
};

static_assert(sizeof kStatements / sizeof kStatements[0] == Connection::kStatementCount,
              "one text per statement");

// One use of a prepared statement: bound, stepped, and reset when it goes out of scope.
class Connection::Use {
  public:
    // Getting the statement may also begin the call's read transaction (BeforeStatement). If that
    // fails, m_stmt stays null and m_rc carries the error through the bind calls to Step.
    Use(Connection& connection, Stmt which) { m_rc = connection.Statement(which, m_stmt); }
    // Each prepared statement exists once per connection, so a Use must end before the same one is
    // used again. The reset also ends the statement's read, and clearing the bindings frees the
    // copies that Blob had SQLite make.
    ~Use() {
        if (m_stmt != nullptr) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    LONG Status() const { return m_rc; }
    // Does nothing after a failure, so callers can bind without checking and look at the result of
    // Step alone. Parameter indexes count from 1, column indexes from 0.
    void Int(int index, int64_t value) {
        if (m_rc == ERROR_SUCCESS) {
            sqlite3_bind_int64(m_stmt, index, value);
        }
    }
    void Blob(int index, std::string_view value) {
        if (m_rc == ERROR_SUCCESS) {
            // A non-null pointer keeps an empty blob from becoming NULL.
            sqlite3_bind_blob64(m_stmt, index, value.empty() ? "" : value.data(), value.size(),
                                SQLITE_TRANSIENT);
        }
    }
    // ERROR_SUCCESS with row set to whether a row came, or the error.
    LONG Step(bool& row) {
        row = false;
        if (m_rc != ERROR_SUCCESS) {
            return m_rc;
        }
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            row = true;
            return ERROR_SUCCESS;
        }
        if (rc == SQLITE_DONE) {
            return ERROR_SUCCESS;
        }
        // The error is kept, so a further Step returns it again without touching the statement.
        m_rc = MapSqliteError(rc);
        return m_rc;
    }
    LONG Run() {
        bool row;
        return Step(row);
    }
    // Steps for one row: the error, else noRow when no row came, else ERROR_SUCCESS with the
    // row's columns to read.
    LONG StepRow(LONG noRow) {
        // Tells "no row" from a failure: each caller passes the code that a missing row means for
        // it, such as ERROR_NO_MORE_ITEMS for an index past the end.
        bool row = false;
        const LONG rc = Step(row);
        return rc != ERROR_SUCCESS ? rc : (row ? ERROR_SUCCESS : noRow);
    }
    int64_t ColumnInt(int column) const { return sqlite3_column_int64(m_stmt, column); }
    // Copies the bytes, because SQLite's pointer ends with the next step or reset. An empty blob
    // comes back as a null pointer and gives an empty string.
    std::string ColumnBlob(int column) const {
        const void* data = sqlite3_column_blob(m_stmt, column);
        const int size = sqlite3_column_bytes(m_stmt, column);
        return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
    }

  private:
    sqlite3_stmt* m_stmt = nullptr;
    LONG m_rc;
};

LONG MapSqliteError(int rc) {
    // The low byte is the primary code; extended codes add detail above it. SQLITE_BUSY_SNAPSHOT,
    // 517, is 5 + 2 * 256 and so maps like SQLITE_BUSY, 5. Codes without a case, such as a broken
    // constraint, become ERROR_REGISTRY_IO_FAILED.
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_NOMEM:
        case SQLITE_TOOBIG:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_CANTOPEN:
            return ERROR_CANTOPEN;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_SCHEMA:
            return ERROR_BADDB;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

// The time in 100 ns ticks since 1601, as FILETIME counts it. One second and 500 ns after the
// start of 1970 gives 116444736000000000 + 10000000 + 5.
uint64_t CurrentFileTimeTicks() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    constexpr uint64_t kEpochDifference = 116444736000000000ull;  // 1601 to 1970 in ticks
    return kEpochDifference + static_cast<uint64_t>(now.tv_sec) * 10000000ull +
           static_cast<uint64_t>(now.tv_nsec) / 100;
}

// ---- opening and closing ----------------------------------------------------------------------

Connection::Connection(sqlite3* db, std::string path, std::shared_ptr<WriteGeneration> generation)
    : m_db(db),
      m_path(std::move(path)),
      m_generation(std::move(generation)),
      m_epoch(0),
      m_pid(static_cast<long>(getpid())) {}

Connection::~Connection() {
    if (m_db == nullptr) {
        return;
    }
    if (m_pid != static_cast<long>(getpid())) {
        return;  // inherited through fork: the parent still owns the SQLite state
    }
    // Autocommit is off while a transaction is open, so one that was left unfinished is rolled
    // back before the statements and the handle go.
    if (!sqlite3_get_autocommit(m_db)) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    for (sqlite3_stmt* stmt : m_statements) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(m_db);
}

// Makes a connection that is ready for calls: file, handle, WAL mode, schema, then statements. out
// is set only when every step worked. The epoch and fork count are left for ForThisThread to fill
// in.
LONG Connection::Open(const std::string& path, std::shared_ptr<Connection>& out) {
    sqlite3* db = nullptr;
    int sqliteRc = SQLITE_OK;
    {
        // Held just while the file is made and opened. The steps after it may wait for another
        // writer up to the busy timeout and must not hold up other threads' opens.
        std::lock_guard<std::mutex> lock(g_openMutex);
        const LONG rc = PrepareDatabaseFile(path);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        sqliteRc = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    }
    if (sqliteRc != SQLITE_OK) {
        // SQLite usually hands back a handle even when the open fails, and it has to be closed as
        // well.
        sqlite3_close_v2(db);
        return MapSqliteError(sqliteRc);
    }
    LONG rc = ERROR_SUCCESS;
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // From here the object owns db, so the early returns below close it through the destructor,
    // together with the statements prepared so far.
    std::shared_ptr<Connection> connection(
        new Connection(db, path, WriteGeneration::ForDatabase(path)));

    std::string mode;
    sqliteRc = sqlite3_exec(
        db, "PRAGMA journal_mode = WAL",
        [](void* result, int, char** values, char**) {
            *static_cast<std::string*>(result) = values[0] != nullptr ? values[0] : "";
            return 0;
        },
        &mode, nullptr);
    if (sqliteRc != SQLITE_OK) {
        return MapSqliteError(sqliteRc);
    }
    if (mode != "wal") {
        return ERROR_CANTOPEN;
    }
    // In WAL mode NORMAL syncs at checkpoints rather than at each commit: a power cut may lose the
    // latest commits but does not corrupt the database.
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    rc = connection->PrepareSchema();
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Comes after PrepareSchema because SQLite checks table and column names while preparing, and
    // a new file has no tables until then.
    for (const char* sql : kStatements) {
        sqlite3_stmt* stmt = nullptr;
        sqliteRc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (sqliteRc != SQLITE_OK) {
            return MapSqliteError(sqliteRc);
        }
        connection->m_statements.push_back(stmt);
    }
    out = std::move(connection);
    return ERROR_SUCCESS;
}

// Makes the tables in a new file. The version is first read without the write lock, so opening a
// ready file does not wait for writers.
LONG Connection::PrepareSchema() {
    auto version = [this](int& value) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
            value = rc == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
            rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
        }
        sqlite3_finalize(stmt);
        return MapSqliteError(rc);
    };
    int current = 0;
    LONG rc = version(current);
    if (rc != ERROR_SUCCESS || current == kSchemaVersion) {
        return rc;
    }
    if (current > kSchemaVersion) {
        return ERROR_BADDB;  // made by a newer program
    }
    rc = Exec("BEGIN IMMEDIATE");
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Read again under the write lock: another process may have made the schema between the first
    // look and BEGIN IMMEDIATE. In that case the transaction commits without a change.
    rc = version(current);
    if (rc == ERROR_SUCCESS && current == 0) {
        rc = Exec(kSchema);
    }
    if (rc == ERROR_SUCCESS) {
        rc = Exec("COMMIT");
    }
    // Also covers a COMMIT that failed and may have left the transaction open.
    if (rc != ERROR_SUCCESS) {
        Exec("ROLLBACK");
    }
    return rc;
}

// Returns the thread's connection, else an idle one from the pool, else a new one. On failure it
// returns null with the error in rc, and the thread has no connection.
std::shared_ptr<Connection> Connection::ForThisThread(LONG& rc) {
    rc = ERROR_SUCCESS;
    std::shared_ptr<Connection>& connection = t_connection.connection;
    const unsigned long long forks = g_forks.load(std::memory_order_relaxed);
    if (connection && connection->m_forks == forks && connection->m_epoch == RegistryEpoch()) {
        return connection;
    }
    // Made before a fork (its destructor leaves the SQLite state alone) or for another file.
    ConnectionPool::Instance().Give(std::move(connection));
    std::string path;
    unsigned long long epoch = 0;
    CurrentRegistryLocation(path, epoch);
    ConnectionPool& pool = ConnectionPool::Instance();
    // A fiber may be switched out in the middle of its work while its thread runs others, so a
    // thread with fibers asks for a connection to keep instead of one on loan.
    const ConnectionPool::Use use =
        GetCurrentFiber() != nullptr ? ConnectionPool::Use::kKeep : ConnectionPool::Use::kLend;
    bool bCounted = false;
    connection = pool.Take(epoch, forks, use, &bCounted);
    if (connection) {
        return connection;
    }
    std::shared_ptr<Connection> opened;
    rc = Open(path, opened);
    if (rc != ERROR_SUCCESS) {
        // Take may have kept a place in the count for this connection. Without giving it back,
        // each failed open would use up one of the pool's places.
        pool.Abandon(bCounted);
        return nullptr;
    }
    // Stamped with the values read before the open. If the registry has moved meanwhile, the next
    // call sees the difference in epoch and replaces the connection.
    opened->m_epoch = epoch;
    opened->m_forks = forks;
    pool.Adopt(*opened, bCounted);
    connection = opened;
    return connection;
}

// Drops the connection without offering it to the pool, so its place in the count has to be given
// back here. The flag is cleared first, so the connection no longer claims that place.
void Connection::CloseForThisThread() {
    std::shared_ptr<Connection> connection = std::move(t_connection.connection);
    if (connection && connection->m_bCounted) {
        connection->m_bCounted = false;
        ConnectionPool::Instance().Abandon(true);  // its place in the count is free again
    }
}  // closed here, unless a transaction or snapshot object still holds it

// Keeps the connection if the thread runs fibers, if something else holds a reference, or if a
// call, transaction or snapshot is open. IsReusable gets the connection's own epoch and fork
// count, so those two tests pass here and an outdated connection goes to the pool as well, which
// closes it.
void Connection::ReleaseForThisThread() {
    std::shared_ptr<Connection>& connection = t_connection.connection;
    if (!connection || GetCurrentFiber() != nullptr || connection.use_count() > 1 ||
        !connection->IsReusable(connection->m_epoch, connection->m_forks)) {
        return;
    }
    ConnectionPool::Instance().Give(std::move(connection));
}

// True when the connection carries nothing over to its next user: no frames, no SQL transaction
// and no call under way, besides the right epoch and fork count.
bool Connection::IsReusable(unsigned long long epoch, unsigned long long forks) const {
    return m_epoch == epoch && m_forks == forks && m_frames.empty() && m_sql == SqlState::kNone &&
           !m_callBegun;
}

bool Connection::IsReusableNow() const {
    return IsReusable(RegistryEpoch(), g_forks.load(std::memory_order_relaxed));
}

unsigned long long Connection::StatementCount() {
    return t_statements;
}

// ---- statements and calls ---------------------------------------------------------------------

LONG Connection::Exec(const char* sql) {
    ++t_statements;
    return MapSqliteError(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

// Runs before each prepared statement. Write calls and open frames have set m_sql already, so they
// are just counted. A read call gets its transaction here, not in BeginCall, so a read answered
// from the cache runs no SQL at all.
LONG Connection::BeforeStatement() {
    if (m_sql == SqlState::kNone) {
        // A read call touches the database for the first time: give it one read transaction so
        // that its statements agree with each other.
        const LONG rc = Exec("BEGIN");
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        m_sql = SqlState::kCallRead;
    }
    ++t_statements;
    return ERROR_SUCCESS;
}

LONG Connection::Statement(Stmt which, sqlite3_stmt*& stmt) {
    stmt = nullptr;
    const LONG rc = BeforeStatement();
    if (rc == ERROR_SUCCESS) {
        stmt = m_statements[which];
    }
    return rc;
}

// Looks from the outermost frame inwards. Once a frame has failed, calls and new frames inside it
// get its error, so work cannot go on as if the earlier part had been kept.
LONG Connection::FrameError() const {
    for (const Frame& frame : m_frames) {
        if (frame.failed) {
            return frame.error;
        }
    }
    return ERROR_SUCCESS;
}

// Each successful BeginCall is paired with an EndCall of the same kind, which ends what was opened
// here. Inside a frame the SQL transaction exists already, and the cache is off because the frame
// may see its own uncommitted writes or an older state.
LONG Connection::BeginCall(CallKind kind) {
    LONG rc = FrameError();
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (InFrames()) {
        m_useCache = false;
        // The savepoint lets EndCall undo this one call and leave the earlier work of the frame in
        // place.
        return kind == CallKind::kWrite ? Exec("SAVEPOINT reg_call") : ERROR_SUCCESS;
    }
    if (kind == CallKind::kRead) {
        RefreshCache();
        return ERROR_SUCCESS;
    }
    m_useCache = false;
    // Takes the write lock at once, so the wait for another writer happens here. A plain BEGIN
    // would start as a reader, and turning into a writer can fail immediately if someone else has
    // committed in between.
    rc = Exec("BEGIN IMMEDIATE");
    if (rc == ERROR_SUCCESS) {
        m_sql = SqlState::kCallWrite;
    }
    return rc;
}

LONG Connection::EndCall(CallKind kind, LONG rc) {
    // Autocommit being on while m_sql still records a transaction means that SQLite has ended it
    // by itself.
    const bool lostTransaction = m_sql != SqlState::kNone && sqlite3_get_autocommit(m_db);
    if (InFrames()) {
        if (lostTransaction) {
            // SQLite rolled the whole transaction back (disk full, I/O error): everything in
            // the open frames is gone, so they fail from here on.
            m_sql = SqlState::kNone;
            m_savepoints = 0;
            for (Frame& frame : m_frames) {
                frame.failed = true;
                // The savepoints went with the transaction. Clearing the flag and the count keeps
                // later commits and rollbacks from naming one that no longer exists.
                frame.savepoint = false;
                frame.error = rc != ERROR_SUCCESS ? rc : ERROR_REGISTRY_IO_FAILED;
            }
            return rc != ERROR_SUCCESS ? rc : ERROR_REGISTRY_IO_FAILED;
        }
        if (kind == CallKind::kWrite) {
            if (rc == ERROR_SUCCESS) {
                if (m_sql == SqlState::kSnapshot) {
                    // EndSnapshot needs this to know whether its COMMIT publishes changes.
                    m_snapshotWrote = true;
                }
            } else {
                // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so
                // the RELEASE below runs on both paths.
                Exec("ROLLBACK TO reg_call");
            }
            Exec("RELEASE reg_call");
        }
        return rc;
    }
    m_useCache = false;
    if (m_sql == SqlState::kNone) {
        return rc;  // a read served from the cache, or a transaction SQLite already ended
    }
    if (kind == CallKind::kWrite && rc == ERROR_SUCCESS) {
        const LONG commitRc = Exec("COMMIT");
        if (commitRc == ERROR_SUCCESS) {
            m_sql = SqlState::kNone;
            AfterCommit();
            return rc;
        }
        // The commit's error becomes the result of the call, and the transaction is rolled back
        // below.
        rc = commitRc;
    } else if (kind == CallKind::kRead) {
        if (Exec("COMMIT") == ERROR_SUCCESS) {
            m_sql = SqlState::kNone;
            return rc;
        }
    }
    // Reached after a failed write call or a failed COMMIT. SQLite may have rolled back already,
    // and then there is nothing left to undo.
    if (!sqlite3_get_autocommit(m_db)) {
        Exec("ROLLBACK");
    }
    m_sql = SqlState::kNone;
    return rc;
}

// Tells caches that the data has changed; RefreshCache compares the number. It must follow the
// COMMIT: with an earlier bump, a reader could store old rows under the new number and go on using
// them.
void Connection::AfterCommit() {
    if (m_generation) {
        m_generation->Bump();
    }
}

// ---- transactions and snapshots -----------------------------------------------------------------

LONG Connection::BeginTransaction() {
    Frame frame{true, false, false, false, ERROR_SUCCESS};
    LONG rc = FrameError();
    if (rc == ERROR_SUCCESS) {
        // The outermost frame opens the SQL transaction, and one inside it becomes a savepoint
        // named by depth: the first nested one is reg_tx1, the next reg_tx2. Inside a snapshot
        // even the first transaction is a savepoint.
        if (m_sql == SqlState::kNone) {
            rc = Exec("BEGIN IMMEDIATE");
            frame.openedSql = rc == ERROR_SUCCESS;
            if (frame.openedSql) {
                m_sql = SqlState::kTransaction;
            }
        } else {
            rc = Exec(("SAVEPOINT reg_tx" + std::to_string(m_savepoints + 1)).c_str());
            frame.savepoint = rc == ERROR_SUCCESS;
            if (frame.savepoint) {
                ++m_savepoints;
            }
        }
    }
    frame.failed = rc != ERROR_SUCCESS;
    frame.error = rc;
    // Pushed even when the begin failed, so that the matching commit or rollback finds its own
    // frame on top and not the one outside it.
    m_frames.push_back(frame);
    return rc;
}

LONG Connection::CommitTransaction() {
    if (m_frames.empty() || !m_frames.back().transaction) {
        return ERROR_INVALID_PARAMETER;
    }
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    // A frame marked failed cannot commit. What it opened is rolled back if it still exists, and
    // the error that made it fail is returned.
    if (frame.failed) {
        if (frame.openedSql && !sqlite3_get_autocommit(m_db)) {
            Exec("ROLLBACK");
        }
        if (frame.openedSql) {
            m_sql = SqlState::kNone;
        }
        return frame.error;
    }
    if (frame.savepoint) {
        // Uses the current depth and then lowers it: at depth 2 this releases reg_tx2 and leaves
        // 1. Releasing hands the changes to the enclosing level; they become permanent when that
        // one commits.
        const std::string name = "reg_tx" + std::to_string(m_savepoints--);
        const LONG rc = Exec(("RELEASE " + name).c_str());
        if (rc != ERROR_SUCCESS) {
            Exec(("ROLLBACK TO " + name).c_str());
            Exec(("RELEASE " + name).c_str());
            return rc;
        }
        if (m_sql == SqlState::kSnapshot) {
            m_snapshotWrote = true;
        }
        return ERROR_SUCCESS;
    }
    if (frame.openedSql) {
        LONG rc = Exec("COMMIT");
        // A COMMIT that fails, for instance because the database is busy, can leave the
        // transaction open. It has to end here, since its frame is already gone.
        if (rc != ERROR_SUCCESS && !sqlite3_get_autocommit(m_db)) {
            Exec("ROLLBACK");
        }
        m_sql = SqlState::kNone;
        if (rc == ERROR_SUCCESS) {
            AfterCommit();
        }
        return rc;
    }
    return ERROR_SUCCESS;
}

// The counterpart of CommitTransaction; it does nothing unless a transaction is the innermost
// frame. A frame whose savepoint was lost or never made has no SQL to undo.
void Connection::RollbackTransaction() {
    if (m_frames.empty() || !m_frames.back().transaction) {
        return;
    }
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    if (frame.savepoint && !frame.failed) {
        const std::string name = "reg_tx" + std::to_string(m_savepoints--);
        Exec(("ROLLBACK TO " + name).c_str());
        Exec(("RELEASE " + name).c_str());
        return;
    }
    if (frame.openedSql) {
        if (!sqlite3_get_autocommit(m_db)) {
            Exec("ROLLBACK");
        }
        m_sql = SqlState::kNone;
    }
}

LONG Connection::BeginSnapshot() {
    Frame frame{false, false, false, false, ERROR_SUCCESS};
    LONG rc = FrameError();
    // With a transaction or snapshot already open, the new frame runs no SQL and shares the view
    // of the outer one. Its openedSql stays false, so EndSnapshot merely pops it.
    if (rc == ERROR_SUCCESS && m_sql == SqlState::kNone) {
        rc = Exec("BEGIN");
        if (rc == ERROR_SUCCESS) {
            // A read fixes the snapshot now rather than at the first registry call.
            rc = Exec("SELECT 1 FROM reg_keys WHERE id = 1");
            if (rc != ERROR_SUCCESS) {
                Exec("ROLLBACK");
            }
        }
        frame.openedSql = rc == ERROR_SUCCESS;
        if (frame.openedSql) {
            m_sql = SqlState::kSnapshot;
            m_snapshotWrote = false;
        }
    }
    frame.failed = rc != ERROR_SUCCESS;
    frame.error = rc;
    m_frames.push_back(frame);
    return rc;
}

// Ends with COMMIT instead of ROLLBACK because calls and nested transactions may have written
// inside the snapshot. The generation is raised only if they did, so a snapshot that just read
// leaves other caches valid.
void Connection::EndSnapshot() {
    if (m_frames.empty() || m_frames.back().transaction) {
        return;
    }
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    if (!frame.openedSql) {
        return;
    }
    if (!sqlite3_get_autocommit(m_db)) {
        if (Exec("COMMIT") == ERROR_SUCCESS) {
            if (m_snapshotWrote) {
                AfterCommit();
            }
        } else {
            Exec("ROLLBACK");
        }
    }
    m_snapshotWrote = false;
    m_sql = SqlState::kNone;
}

// ---- the read cache ---------------------------------------------------------------------------

void Connection::RefreshCache() {
    m_useCache = m_generation != nullptr;
    if (!m_useCache) {
        return;
    }
    // The number is read before the rows. A commit that comes later raises it, and the next read
    // call then starts the cache afresh.
    const uint64_t generation = m_generation->Load();
    // The size limit is tested once per read call, over the three maps together. At 20001 entries
    // the whole cache is dropped; there is no eviction of single entries.
    if (!m_cacheValid || generation != m_cacheGeneration ||
        m_keyCache.size() + m_childCache.size() + m_valueCache.size() > kMaxCacheEntries) {
        ClearCache();
        m_cacheGeneration = generation;
        m_cacheValid = true;
    }
}

void Connection::ClearCache() {
    m_keyCache.clear();
    m_childCache.clear();
    m_valueCache.clear();
    m_cacheValid = false;
}

// The id comes first with a fixed width, so two different pairs of id and name cannot run together
// into one string. Folding lets spellings that differ only in what FoldName evens out share an
// entry.
std::string Connection::CacheKey(KeyId key, std::string_view name) {
    std::string cacheKey(reinterpret_cast<const char*>(&key), sizeof key);
    cacheKey += FoldName(name);
    return cacheKey;
}

// ---- operations -------------------------------------------------------------------------------

LONG Connection::KeyExists(KeyId key, bool& exists) {
    if (m_useCache) {
        const auto found = m_keyCache.find(key);
        if (found != m_keyCache.end()) {
            exists = found->second;
            return ERROR_SUCCESS;
        }
    }
    Use use(*this, kKeyExists);
    use.Int(1, key);
    const LONG rc = use.Step(exists);
    if (rc == ERROR_SUCCESS && m_useCache) {
        // The answer "no" is stored too. A key created later raises the generation, which clears
        // the entry.
        m_keyCache[key] = exists;
    }
    return rc;
}

// Turns a missing row into ERROR_KEY_DELETED, for callers that hold the id of a key which may have
// been removed since.
LONG Connection::RequireKey(KeyId key) {
    bool exists = false;
    const LONG rc = KeyExists(key, exists);
    return rc != ERROR_SUCCESS ? rc : (exists ? ERROR_SUCCESS : ERROR_KEY_DELETED);
}

// Success with child 0 means that there is no such key; that result is cached like a hit. Callers
// must test child and not just the return code.
LONG Connection::FindChild(KeyId parent, std::string_view name, KeyId& child) {
    child = 0;
    std::string cacheKey;
    if (m_useCache) {
        cacheKey = CacheKey(parent, name);
        const auto found = m_childCache.find(cacheKey);
        if (found != m_childCache.end()) {
            child = found->second;
            return ERROR_SUCCESS;
        }
    }
    Use use(*this, kFindChild);
    use.Int(1, parent);
    use.Blob(2, FoldName(name));
    bool row = false;
    const LONG rc = use.Step(row);
    if (rc == ERROR_SUCCESS) {
        child = row ? use.ColumnInt(0) : 0;
        if (m_useCache) {
            m_childCache[cacheKey] = child;
        }
    }
    return rc;
}

LONG Connection::TouchKey(KeyId key) {
    Use use(*this, kTouchKey);
    use.Int(1, key);
    use.Int(2, static_cast<int64_t>(CurrentFileTimeTicks()));
    return use.Run();
}

// The caller must have made sure that the name is free: a second row with the same parent and fold
// breaks the UNIQUE rule and comes back as ERROR_REGISTRY_IO_FAILED. The parent's time changes as
// well, since its list of subkeys did.
LONG Connection::CreateChild(KeyId parent, std::string_view name, KeyId& child) {
    child = 0;
    {
        Use use(*this, kInsertKey);
        use.Int(1, parent);
        use.Blob(2, name);
        use.Blob(3, FoldName(name));
        use.Int(4, static_cast<int64_t>(CurrentFileTimeTicks()));
        const LONG rc = use.Run();
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        // Read right after the insert, because the next insert on this connection could replace
        // it.
        child = sqlite3_last_insert_rowid(m_db);
    }
    return TouchKey(parent);
}

LONG Connection::HasChildren(KeyId key, bool& has) {
    Use use(*this, kHasChildren);
    use.Int(1, key);
    bool row = false;
    const LONG rc = use.Step(row);
    has = rc == ERROR_SUCCESS && row && use.ColumnInt(0) != 0;
    return rc;
}

LONG Connection::ParentOf(KeyId key, KeyId& parent, std::string& name) {
    Use use(*this, kKeyRow);
    use.Int(1, key);
    const LONG rc = use.StepRow(ERROR_KEY_DELETED);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    parent = use.ColumnInt(0);
    name = use.ColumnBlob(1);
    return ERROR_SUCCESS;
}

LONG Connection::DeleteLeafKey(KeyId key) {
    KeyId parent = 0;
    std::string name;
    LONG rc = ParentOf(key, parent, name);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    bool has = false;
    rc = HasChildren(key, has);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Root keys, which have parent 0, cannot be deleted, nor can a key that still has subkeys.
    // DeleteKeyTree is the way to remove those.
    if (parent == 0 || has) {
        return ERROR_ACCESS_DENIED;
    }
    return DeleteRows(key, parent, kDeleteKeyValues, kDeleteKey);
}

LONG Connection::DeleteKeyTree(KeyId key) {
    KeyId parent = 0;
    std::string name;
    LONG rc = ParentOf(key, parent, name);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (parent == 0) {
        return ERROR_ACCESS_DENIED;
    }
    return DeleteRows(key, parent, kDeleteTreeValues, kDeleteTreeKeys);
}

// Values go before keys, because the tree form of both statements finds its ids by walking
// reg_keys. If a later step fails, the rows already deleted come back when EndCall rolls the call
// back.
LONG Connection::DeleteRows(KeyId key, KeyId parent, Stmt values, Stmt keys) {
    for (Stmt which : {values, keys}) {
        Use use(*this, which);
        use.Int(1, key);
        const LONG rc = use.Run();
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    return TouchKey(parent);
}

// The index counts from 0 in the order of the folded names. It is a position and not a fixed
// number: deleting the child at index 0 moves the one at 1 to 0.
LONG Connection::EnumChild(KeyId parent, DWORD index, std::string& name, uint64_t& lastWrite) {
    Use use(*this, kEnumChild);
    use.Int(1, parent);
    use.Int(2, index);
    const LONG rc = use.StepRow(ERROR_NO_MORE_ITEMS);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    name = use.ColumnBlob(0);
    lastWrite = static_cast<uint64_t>(use.ColumnInt(1));
    return ERROR_SUCCESS;
}

// A missing value is success with found false, type 0 and empty data, and it is cached in that
// form so that repeated lookups run no SQL.
LONG Connection::GetValue(KeyId key, std::string_view name, bool& found, DWORD& type,
                          std::string& data) {
    std::string cacheKey;
    if (m_useCache) {
        cacheKey = CacheKey(key, name);
        const auto cached = m_valueCache.find(cacheKey);
        if (cached != m_valueCache.end()) {
            found = cached->second.found;
            type = cached->second.type;
            data = cached->second.data;
            return ERROR_SUCCESS;
        }
    }
    Use use(*this, kGetValue);
    use.Int(1, key);
    use.Blob(2, FoldName(name));
    const LONG rc = use.Step(found);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    type = found ? static_cast<DWORD>(use.ColumnInt(0)) : 0;
    data = found ? use.ColumnBlob(1) : std::string();
    if (m_useCache) {
        m_valueCache[cacheKey] = CachedValue{found, type, data};
    }
    return ERROR_SUCCESS;
}

// Tries an update first and inserts only if no row matched. An existing value thus keeps its place
// in the enumeration and its stored spelling; only type and data change.
LONG Connection::PutValue(KeyId key, std::string_view name, DWORD type, std::string_view data) {
    const std::string fold = FoldName(name);
    LONG rc;
    {
        Use use(*this, kUpdateValue);
        use.Int(1, key);
        use.Blob(2, fold);
        use.Int(3, type);
        use.Blob(4, data);
        rc = use.Run();
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // SQLite counts a matched row as changed even if the new data equals the old, so 0 means that
    // the value does not exist yet.
    if (sqlite3_changes(m_db) == 0) {
        int64_t seq = 1;
        {
            Use use(*this, kNextSeq);
            use.Int(1, key);
            bool row = false;
            rc = use.Step(row);
            if (rc != ERROR_SUCCESS) {
                return rc;
            }
            // One more than the highest seq of the key: after 1, 2 and 5 comes 6, and the first
            // value of a key gets 1. Gaps left by deleted values are not filled.
            seq = row ? use.ColumnInt(0) : 1;
        }
        Use use(*this, kInsertValue);
        use.Int(1, key);
        use.Blob(2, fold);
        use.Blob(3, name);
        use.Int(4, seq);
        use.Int(5, type);
        use.Blob(6, data);
        rc = use.Run();
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    return TouchKey(key);
}

LONG Connection::RemoveValue(KeyId key, std::string_view name) {
    LONG rc;
    {
        Use use(*this, kDeleteValue);
        use.Int(1, key);
        use.Blob(2, FoldName(name));
        rc = use.Run();
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The statement succeeds even if nothing matched, so the row count is what shows a missing
    // value. The key's time stays unchanged in that case.
    if (sqlite3_changes(m_db) == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    return TouchKey(key);
}

// Goes by seq, so values come in the order they were added, unlike subkeys, which come by name.
LONG Connection::EnumValue(KeyId key, DWORD index, ValueRecord& value) {
    Use use(*this, kEnumValue);
    use.Int(1, key);
    use.Int(2, index);
    const LONG rc = use.StepRow(ERROR_NO_MORE_ITEMS);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    value.name = use.ColumnBlob(0);
    value.type = static_cast<DWORD>(use.ColumnInt(1));
    value.data = use.ColumnBlob(2);
    return ERROR_SUCCESS;
}

// Three statements fill one result. They run in the same transaction, so the counts and the time
// agree even if another process writes meanwhile. The lengths are in bytes, and a key without
// subkeys or values reports 0 for them.
LONG Connection::GetKeyInfo(KeyId key, KeyInfo& info) {
    info = KeyInfo{};
    bool row = false;
    {
        Use use(*this, kKeyRow);
        use.Int(1, key);
        const LONG rc = use.StepRow(ERROR_KEY_DELETED);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        info.lastWrite = static_cast<uint64_t>(use.ColumnInt(2));
    }
    {
        Use use(*this, kInfoKeys);
        use.Int(1, key);
        const LONG rc = use.Step(row);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        info.subkeys = static_cast<DWORD>(use.ColumnInt(0));
        info.maxSubkeyName = static_cast<DWORD>(use.ColumnInt(1));
    }
    Use use(*this, kInfoValues);
    use.Int(1, key);
    const LONG rc = use.Step(row);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    info.values = static_cast<DWORD>(use.ColumnInt(0));
    info.maxValueName = static_cast<DWORD>(use.ColumnInt(1));
    info.maxValueData = static_cast<DWORD>(use.ColumnInt(2));
    return ERROR_SUCCESS;
}

}  // namespace platform::registry_detail
