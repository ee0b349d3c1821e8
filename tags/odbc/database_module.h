// The database query module: one database thread for the whole server, the queue through
// which pages give it their queries and wait, the connection pool, and the statements in flight.
//
// RegisterDatabaseModule (server start) makes the module, starts its thread and, once the
// thread answered the start request, binds the database tags. SubmitDbRequest runs a query for
// a page on the database thread, or directly when the calling scope itself defines dbdirect
// (on a helper thread when the caller is a connection fiber, core::RunBlocking). The database
// thread runs the query with the caller's heap, budget, connection context, stop flag and
// account (core::CallerLocals), and every exception the query raised (a tag error, a redirect
// text, an HTTP error, a budget overrun) is carried back and rethrown on the caller.
// Inside a submitted query's templates (on the database thread) dbquery, dbinsert and dbclose
// run directly: they never wait for the thread that runs their own page's query.
//
// Each caller fills a request block of its own and joins the queue; the thread runs the
// requests one at a time in the order they came and wakes each caller through the block's own
// done event, then goes straight on to the next request while that caller wakes up. A caller
// whose request has not begun within the wait time (or whose connection is to stop) takes it
// back out of the queue and reports why; once begun, the caller waits for the end, and a
// caller whose connection is to stop meanwhile has its statements cancelled (on a helper
// thread). ShutdownDatabaseModule (server stop) tells every queued caller that the server is
// stopping, cancels the statements in flight until the thread has ended, and waits for it; a
// thread that does not end is logged and left with its state alive.
//
// Who owns what: CDbModule owns the environment, the pool and the queue. A request block is
// shared (std::shared_ptr, on the process heap) by its caller and the queue or the thread, so
// a caller that gives up or returns early never leaves the thread with a block that is gone;
// what the block points to (scope, output, texts) is the caller's and is only used while the
// caller waits for the running request. The running module is reached through GetDbModule (a
// shared reference), and the database thread and each running direct query keep their own
// reference, so nothing they use is freed under them.
// Locks: m_ThreadLock guards the queue, the blocks' states and the thread's end flags; it is
// held only to queue, take out or finish a request, never while a query runs. Each block's
// done event is a core::FiberSemaphore, so a waiting fiber parks. m_StatementLock guards the
// list of running statements (held while a statement is cancelled). The pool has its own
// lock. None is held while another is taken, except m_StatementLock inside a query's
// statement work, and a queued block's done event, released under m_ThreadLock at a stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

// How long a caller waits for its request to begin (ms); divided by 1000 it is also the login
// time-out of every connection (seconds).
inline constexpr DWORD DB_WAIT_TIMEOUT = 30000;
// An idle pooled connection found more often than this is connected again.
inline constexpr DWORD DB_RECYCLE_USES = 1000;
// The pooled connections of one connection text at most.
inline constexpr size_t DB_POOLED_CONNECTIONS = 32;

enum class DbRequestKind { kStart = 0, kDrop = 2, kQuery = 3 };

// Where a request block is: in the queue, on the thread, or ended (run, or never run because
// the module stopped).
enum class DbRequestState { kQueued, kRunning, kDone };

// One caller's request: filled by the caller before it is queued, run by the database thread.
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
    // Guarded by the module's m_ThreadLock.
    DbRequestState m_state = DbRequestState::kQueued;
    bool m_bRun = false;  // kDone: the thread ran it (false: the module stopped first)
    // Released once, when the request is done.
    core::FiberSemaphore m_Done{0, 1};
};

// How a caller's wait for its request ended.
enum class DbWait { kDone, kNotRun, kTimedOut, kStopped };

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
    // The thread's loop: runs the queued requests one after another until it is asked to end.
    void DatabaseThreadProc(std::shared_ptr<CDbModule> pSelf);
    // Runs one request; TRUE when the thread is to end.
    BOOL RunDbRequest(CDbRequestBlock& block);
    // Queues a request for the thread; false when the thread has ended or is ending.
    bool PostRequest(std::shared_ptr<CDbRequestBlock> pBlock);
    // Asks the thread to end after the request it is running; every queued request ends
    // without being run.
    void PostQuit();
    // Waits up to dwTimeout ms for the thread to have left its loop.
    bool WaitForThreadEnd(DWORD dwTimeout);
    // Waits for the caller's request: up to dwTimeout ms (or until the caller is to stop) for
    // it to begin, then to its end; a caller whose connection is to stop while its request
    // runs has its statements cancelled once.
    DbWait WaitForRequest(CDbRequestBlock& block, DWORD dwTimeout);
    // How many requests wait in the queue (for tests and diagnostics).
    int GetQueuedCount();

    std::atomic<bool> m_bThreadFailed{false};  // the thread ended on an exception
    std::thread m_Thread;

  private:
    // Declared before the pool: the pool's connections are closed before the environment.
    platform::odbc::Environment m_Environment;
    CDbConnectionPool m_Pool;

    // Takes the block out of the queue while it has not begun (m_ThreadLock held); true
    // when it was still queued.
    bool WithdrawLocked(CDbRequestBlock& block);
    // Ends every queued request without running it (m_ThreadLock held).
    void AbandonQueueLocked();
    // Marks the block done and wakes its caller.
    void FinishRequest(CDbRequestBlock& block, bool bRun);

    std::mutex m_ThreadLock;
    std::condition_variable m_ThreadSignal;
    std::deque<std::shared_ptr<CDbRequestBlock>> m_Queue;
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

// The wait for a request to begin (DB_WAIT_TIMEOUT unless a test shortened it).
DWORD GetDbWaitTimeout();
void SetDbWaitTimeout(DWORD dwTimeout);

// The registrar and the shut-down (tags/module_registrars.h). When the database thread
// cannot be started the registrar logs why and binds no database tag: the server starts
// without them.
void RegisterDatabaseModule(CVariableScope* pHandlers);
// Tests: the next RegisterDatabaseModule fails to start its thread as the system would.
void FailNextDatabaseThreadStartForTest();
void ShutdownDatabaseModule();
