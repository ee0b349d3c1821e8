// The database query module: one database thread for the whole server, the hand-over through
// which a page gives it a query and waits, the connection pool, and the statements in flight.
//
// RegisterDatabaseModule (server start) makes the module, starts its thread and, once the
// thread answered the start request, binds the database tags. SubmitDbRequest runs a query for
// a page on the database thread, or directly when the calling scope itself defines dbdirect
// (on a helper thread when the caller is a connection fiber, core::RunBlocking). The database
// thread runs the query with the caller's heap, budget, connection context, stop flag and
// account (core::CallerLocals), and every exception the query raised (a tag error, a redirect
// text, an HTTP error, a budget overrun) is carried back and rethrown on the caller.
// Inside a submitted query's templates (on the database thread) dbquery, dbinsert and dbclose
// run directly: they never wait for the module that their own page holds. A caller whose
// connection is to stop while it waits has its statements cancelled (on a helper thread).
// ShutdownDatabaseModule (server stop) cancels the statements in flight, asks the thread to
// end and waits for it; a thread that does not end is logged and left with its state alive.
//
// Who owns what: CDbModule owns the environment, the pool and the hand-over block; the running
// module is reached through GetDbModule (a shared reference), and the database thread and each
// running direct query keep their own reference, so nothing they use is freed under them.
// Locks: m_Mutex (a core::FiberSemaphore of one unit, so a waiting fiber parks and two fibers
// of one thread can never both hold it) serialises submitters for the whole hand-over;
// m_ThreadLock guards the thread's request and end flags; m_StatementLock guards the list of
// running statements (held while a statement is cancelled). The pool has its own lock. None
// is held while another is taken, except m_StatementLock inside a query's statement work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fibers/caller_locals.h"
#include "fibers/fiber_semaphore.h"
#include "platform/odbc.h"
#include "platform/types.h"
#include "tags/odbc/connection_pool.h"

class CTextBuffer;
class CVariableScope;

// How long a caller waits for the module (ms); divided by 1000 it is also the login time-out
// of every connection (seconds).
inline constexpr DWORD DB_WAIT_TIMEOUT = 30000;
// An idle pooled connection found more often than this is connected again.
inline constexpr DWORD DB_RECYCLE_USES = 1000;
// The pooled connections of one connection text at most.
inline constexpr size_t DB_POOLED_CONNECTIONS = 32;

enum class DbRequestKind { kStart = 0, kShutDown = 1, kDrop = 2, kQuery = 3 };

// The hand-over block: filled by the holder of the module mutex, read by the database thread.
struct CDbRequestBlock {
    DbRequestKind m_kind = DbRequestKind::kStart;
    CVariableScope* m_pScope = nullptr;
    CTextBuffer* m_pOut = nullptr;
    LPCSTR m_pszConnection = nullptr;
    LPCSTR m_pszSql = nullptr;
    LPCSTR m_pszRowTemplate = nullptr;
    LPCSTR m_pszHeaderTemplate = nullptr;
    LPCSTR m_pszFooterTemplate = nullptr;
    core::CallerLocals m_Caller;  // heap, token, context, budget and stop flag of the caller
    uint64_t m_nOwner = 0;        // the request's number, for cancelling its statements
    std::exception_ptr m_Result;  // what the query threw, rethrown on the caller
};

class CDbModule : public std::enable_shared_from_this<CDbModule> {
  public:
    CDbModule() = default;
    ~CDbModule() = default;
    CDbModule(const CDbModule&) = delete;
    CDbModule& operator=(const CDbModule&) = delete;

    platform::odbc::Handle Environment() const { return m_Environment.Get(); }
    CDbConnectionPool& Pool() { return m_Pool; }

    // Statements in flight, so that a stop can cancel them.
    void AddStatement(platform::odbc::Handle hstmt, uint64_t nOwner);
    void RemoveStatement(platform::odbc::Handle hstmt);
    // Cancels the running statements of nOwner (0: all of them); how many there were. A
    // cancel that reaches a driver before the statement's execution has begun is lost, so a
    // stop cancels again until the statements are gone (CancelUntilGone).
    int CancelStatements(uint64_t nOwner);
    // Cancels in slices until nOwner has no statement left or dwTimeout ms have passed. Blocks:
    // for a helper thread or a server stop.
    void CancelUntilGone(uint64_t nOwner, DWORD dwTimeout);
    // How many statements run now (for tests and diagnostics).
    int GetStatementCount();
    // The owner number of the queries the calling thread runs now (0: none).
    static uint64_t CurrentOwner();
    static uint64_t SetCurrentOwner(uint64_t nOwner);
    static uint64_t NewOwner();

    // ---- the database thread --------------------------------------------------------------
    // The thread's loop: waits for requests and runs them until the shut-down.
    void DatabaseThreadProc(std::shared_ptr<CDbModule> pSelf);
    // Runs the request in the block; TRUE when the thread is to end.
    BOOL RunDbRequest();
    // Signals the thread that the block holds a request (the caller holds m_Mutex or is the
    // start). The caller then waits on m_Done.
    void PostRequest();
    // Asks the thread to end after the request it is running, without the block.
    void PostQuit();
    // Waits up to dwTimeout ms for the thread to have left its loop.
    bool WaitForThreadEnd(DWORD dwTimeout);
    // Waits for m_Done; a caller whose connection is to stop cancels its statements once.
    void WaitForDone(uint64_t nOwner);

    core::FiberSemaphore m_Mutex{1, 1};
    core::FiberSemaphore m_Done{0, 1};
    CDbRequestBlock m_Block;
    std::atomic<bool> m_bThreadFailed{false};  // the thread ended on an exception
    std::thread m_Thread;

  private:
    // Declared before the pool: the pool's connections are closed before the environment.
    platform::odbc::Environment m_Environment;
    CDbConnectionPool m_Pool;

    std::mutex m_ThreadLock;
    std::condition_variable m_ThreadSignal;
    bool m_bRequest = false;
    bool m_bQuit = false;
    bool m_bEnded = false;

    std::mutex m_StatementLock;
    std::vector<std::pair<platform::odbc::Handle, uint64_t>> m_Statements;
};

// The running module, or NULL before the start and after the stop.
std::shared_ptr<CDbModule> GetDbModule();

// TRUE on the database thread while it runs a request.
bool OnDatabaseThread();

// Runs one query for the calling page (see above); may throw what the query threw.
void SubmitDbRequest(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR connection, LPCSTR sql,
                     LPCSTR rowTemplate, LPCSTR headerTemplate, LPCSTR footerTemplate);
// Drops the pooled connection of that text (NULL: all) through the database thread; inside a
// query running on the database thread, directly.
void SubmitDropRequest(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR connection);
// Runs a query directly for the caller: on a connection fiber on a helper thread while the
// fiber parks, elsewhere on the calling thread.
void RunDirectQuery(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR connection, LPCSTR sql,
                    LPCSTR rowTemplate, LPCSTR headerTemplate, LPCSTR footerTemplate);

// The wait for the module mutex (DB_WAIT_TIMEOUT unless a test shortened it).
DWORD GetDbWaitTimeout();
void SetDbWaitTimeout(DWORD dwTimeout);

// The registrar and the shut-down (tags/module_registrars.h). When the database thread
// cannot be started the registrar logs why and binds no database tag: the server starts
// without them.
void RegisterDatabaseModule(CVariableScope* pHandlers);
// Tests: the next RegisterDatabaseModule fails to start its thread as the system would.
void FailNextDatabaseThreadStartForTest();
void ShutdownDatabaseModule();
