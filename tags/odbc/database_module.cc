// The database thread, its queue of requests, direct queries, and the module's start and stop.
#include "tags/odbc/database_module.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include "base/event_log.h"
#include "base/thread_heap.h"
#include "fibers/helper_threads.h"
#include "fibers/stop_flag.h"
#include "platform/messages.h"
#include "platform/time.h"
#include "tags/module_registrars.h"
#include "tags/odbc/database_tags.h"
#include "tags/odbc/query.h"
#include "templates/tag_error.h"
#include "templates/tag_names.h"
#include "templates/variable_scope.h"

namespace {

namespace n = templates::names;

constexpr DWORD kStartWait = 10000;
constexpr DWORD kStopWait = 3000;

// Tag-error texts of a request that did not run.
constexpr char kUnavailableMessage[] = "Database unavailable";
constexpr char kThreadGoneDetail[] = "the database thread is not running";
constexpr char kBusyDetail[] = "timed out waiting for the database thread";
constexpr char kStoppingDetail[] = "the server is stopping";
// Event inserts.
constexpr char kStartInsert[] = "start of the database module";
constexpr char kQueryInsert[] = "query";
constexpr char kCloseInsert[] = "close";
constexpr char kThreadInsert[] = "the database thread ended on an exception";
constexpr char kStopInsert[] = "the database thread did not end at the stop";
constexpr size_t kMaxInsert = 110;
constexpr char kNoThreadInsert[] = "no database tags: the database thread could not be started: ";

std::mutex g_ModuleLock;  // guards g_pDbModule
std::shared_ptr<CDbModule> g_pDbModule;
std::atomic<DWORD> g_dwWaitTimeout{DB_WAIT_TIMEOUT};
std::atomic<uint64_t> g_nNextOwner{1};
std::atomic<bool> g_bStopping{false};
std::atomic<bool> g_bFailThreadStartForTest{false};

constinit thread_local bool t_bOnDatabaseThread = false;
constinit thread_local uint64_t t_nOwner = 0;

void SetModule(std::shared_ptr<CDbModule> pModule) {
    CThreadHeapScope processHeap(0);
    std::lock_guard<std::mutex> lock(g_ModuleLock);
    g_pDbModule = std::move(pModule);
}

// How often a stop cancels again a statement that still runs (ms).
constexpr DWORD kCancelSlice = 100;

// Posts the cancel of nOwner's statements to a helper thread (a cancel may talk to a server).
// The job is made on the process heap: the caller's own heap is lent to the thread that runs
// its query meanwhile.
void PostCancel(const std::shared_ptr<CDbModule>& pModule, uint64_t nOwner) {
    CThreadHeapScope processHeap(0);
    core::PostToHelperThread([pModule, nOwner] { pModule->CancelUntilGone(nOwner, kStopWait); });
}

bool StopSeen() {
    return core::IsStopRequested() || core::IsServerStopping();
}

// Queues the block and waits for it; false (the failure reported) when it did not run.
bool RunOnDatabaseThread(const std::shared_ptr<CDbModule>& pModule,
                         const std::shared_ptr<CDbRequestBlock>& pBlock, CVariableScope* pScope,
                         CTextBuffer* pOut, LPCSTR insert) {
    if (pModule->m_bThreadFailed) {
        ReportTagError(pOut, pScope, kUnavailableMessage, 0, kThreadGoneDetail);
        return false;
    }
    pBlock->m_Caller = core::CallerLocals::Capture();
    const DbWait wait = pModule->PostRequest(pBlock)
                            ? pModule->WaitForRequest(*pBlock, GetDbWaitTimeout())
                            : DbWait::kNotRun;
    switch (wait) {
        case DbWait::kDone:
            return true;
        case DbWait::kTimedOut:
            LogEvent(2, platform::kEventDatabaseWaitTimedOut, insert);
            ReportTagError(pOut, pScope, kUnavailableMessage, static_cast<int>(WAIT_TIMEOUT),
                           kBusyDetail);
            return false;
        case DbWait::kStopped:
            ReportTagError(pOut, pScope, kUnavailableMessage, 0, kStoppingDetail);
            return false;
        case DbWait::kNotRun:
            break;
    }
    // Not run: the module stopped, or its thread ended on an exception, before it began.
    const bool bThreadGone = pModule->m_bThreadFailed && !g_bStopping;
    ReportTagError(pOut, pScope, kUnavailableMessage, 0,
                   bThreadGone ? kThreadGoneDetail : kStoppingDetail);
    return false;
}

// A request block on the process heap: its last owner may be the database thread, after the
// caller's own heap is gone.
std::shared_ptr<CDbRequestBlock> NewRequest(DbRequestKind kind) {
    CThreadHeapScope processHeap(0);
    auto pBlock = std::make_shared<CDbRequestBlock>();
    pBlock->m_kind = kind;
    return pBlock;
}

bool DefinesDbDirect(CVariableScope* pScope) {
    CTemplateValue* pValue = nullptr;
    return pScope != nullptr && pScope->m_Table.Lookup(n::kDbDirect, pValue) && pValue != nullptr;
}

// Restores the calling thread's owner number.
class OwnerBinding {
  public:
    explicit OwnerBinding(uint64_t nOwner) : m_nPrevious(CDbModule::SetCurrentOwner(nOwner)) {}
    ~OwnerBinding() { CDbModule::SetCurrentOwner(m_nPrevious); }
    OwnerBinding(const OwnerBinding&) = delete;
    OwnerBinding& operator=(const OwnerBinding&) = delete;

  private:
    uint64_t m_nPrevious;
};

}  // namespace

// ---- statements in flight ---------------------------------------------------------------------

void CDbModule::AddStatement(platform::odbc::Handle hstmt, uint64_t nOwner) {
    CThreadHeapScope processHeap(0);
    std::lock_guard<std::mutex> lock(m_StatementLock);
    m_Statements.emplace_back(hstmt, nOwner);
}

void CDbModule::RemoveStatement(platform::odbc::Handle hstmt) {
    std::lock_guard<std::mutex> lock(m_StatementLock);
    for (auto it = m_Statements.begin(); it != m_Statements.end(); ++it) {
        if (it->first == hstmt) {
            m_Statements.erase(it);
            return;
        }
    }
}

int CDbModule::CancelStatements(uint64_t nOwner) {
    // Under the lock, so that no statement is dropped while it is being cancelled.
    std::lock_guard<std::mutex> lock(m_StatementLock);
    int nCancelled = 0;
    for (const auto& [hstmt, nStatementOwner] : m_Statements) {
        if (nOwner == 0 || nStatementOwner == nOwner) {
            platform::odbc::Cancel(hstmt);
            ++nCancelled;
        }
    }
    return nCancelled;
}

void CDbModule::CancelUntilGone(uint64_t nOwner, DWORD dwTimeout) {
    const ULONGLONG nDeadline = GetTickCount64() + dwTimeout;
    while (CancelStatements(nOwner) > 0 && GetTickCount64() < nDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kCancelSlice));
    }
}

int CDbModule::GetStatementCount() {
    std::lock_guard<std::mutex> lock(m_StatementLock);
    return static_cast<int>(m_Statements.size());
}

uint64_t CDbModule::CurrentOwner() {
    return t_nOwner;
}

uint64_t CDbModule::SetCurrentOwner(uint64_t nOwner) {
    return std::exchange(t_nOwner, nOwner);
}

uint64_t CDbModule::NewOwner() {
    return g_nNextOwner.fetch_add(1);
}

// ---- the database thread ------------------------------------------------------------------------

bool CDbModule::PostRequest(std::shared_ptr<CDbRequestBlock> pBlock) {
    CThreadHeapScope processHeap(0);  // the queue's storage outlives the caller's heap
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    if (m_bQuit || m_bEnded) {
        return false;
    }
    pBlock->m_state = DbRequestState::kQueued;
    m_Queue.push_back(std::move(pBlock));
    m_ThreadSignal.notify_all();
    return true;
}

void CDbModule::PostQuit() {
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    m_bQuit = true;
    AbandonQueueLocked();
    m_ThreadSignal.notify_all();
}

bool CDbModule::WaitForThreadEnd(DWORD dwTimeout) {
    std::unique_lock<std::mutex> lock(m_ThreadLock);
    return m_ThreadSignal.wait_for(lock, std::chrono::milliseconds(dwTimeout),
                                   [this] { return m_bEnded; });
}

int CDbModule::GetQueuedCount() {
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    return static_cast<int>(m_Queue.size());
}

bool CDbModule::WithdrawLocked(CDbRequestBlock& block) {
    if (block.m_state != DbRequestState::kQueued) {
        return false;
    }
    const auto it = std::find_if(m_Queue.begin(), m_Queue.end(),
                                 [&](const auto& pQueued) { return pQueued.get() == &block; });
    if (it != m_Queue.end()) {
        m_Queue.erase(it);
    }
    block.m_state = DbRequestState::kDone;
    return true;
}

void CDbModule::AbandonQueueLocked() {
    for (const std::shared_ptr<CDbRequestBlock>& pBlock : m_Queue) {
        pBlock->m_state = DbRequestState::kDone;
        pBlock->m_bRun = false;
        pBlock->m_Done.Release();
    }
    m_Queue.clear();
}

void CDbModule::FinishRequest(CDbRequestBlock& block, bool bRun) {
    {
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        block.m_state = DbRequestState::kDone;
        block.m_bRun = bRun;
    }
    block.m_Done.Release();
}

DbWait CDbModule::WaitForRequest(CDbRequestBlock& block, DWORD dwTimeout) {
    // Until the request begins: a fiber parks to the deadline (its wait ends early when its
    // connection is stopped); a thread waits in slices and looks at its stop flag in between.
    const bool bFiber = core::OnPortFiber();
    const ULONGLONG nDeadline = GetTickCount64() + dwTimeout;
    for (;;) {
        const ULONGLONG nNow = GetTickCount64();
        const ULONGLONG nLeft = nDeadline > nNow ? nDeadline - nNow : 0;
        const DWORD dwSlice = static_cast<DWORD>(
            bFiber ? nLeft : std::min<ULONGLONG>(core::kBlockingStopSlice, nLeft));
        if (block.m_Done.Acquire(dwSlice)) {
            std::lock_guard<std::mutex> lock(m_ThreadLock);
            return block.m_bRun ? DbWait::kDone : DbWait::kNotRun;
        }
        const bool bStop = StopSeen() || g_bStopping;
        if (bStop || GetTickCount64() >= nDeadline) {
            std::lock_guard<std::mutex> lock(m_ThreadLock);
            if (WithdrawLocked(block)) {
                return bStop ? DbWait::kStopped : DbWait::kTimedOut;
            }
            break;  // begun (or just ended): wait for its end
        }
    }
    // Begun: the request uses the caller's scope and output until it ends.
    bool bStopSeen = false;
    while (!block.m_Done.Acquire(core::kBlockingStopSlice)) {
        if (!bStopSeen && StopSeen()) {
            bStopSeen = true;
            PostCancel(shared_from_this(), block.m_nOwner);
        }
    }
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    return block.m_bRun ? DbWait::kDone : DbWait::kNotRun;
}

BOOL CDbModule::RunDbRequest(CDbRequestBlock& block) {
    switch (block.m_kind) {
        case DbRequestKind::kStart:
            m_Environment.Allocate();
            m_Pool.SetEnvironment(m_Environment.Get());
            return FALSE;
        case DbRequestKind::kDrop:
            m_Pool.Drop(block.m_pszConnection);
            return FALSE;
        case DbRequestKind::kQuery: {
            core::CallerLocalsBinding caller(block.m_Caller);
            OwnerBinding owner(block.m_nOwner);
            try {
                RunQuery(block.m_pScope, block.m_pOut, block.m_pszConnection, block.m_pszSql,
                         block.m_pszRowTemplate, block.m_pszHeaderTemplate,
                         block.m_pszFooterTemplate, FALSE);
            } catch (...) {
                block.m_Result = std::current_exception();
            }
            return FALSE;
        }
    }
    return FALSE;
}

void CDbModule::DatabaseThreadProc([[maybe_unused]] std::shared_ptr<CDbModule> pSelf) {
    CThreadHeapScope processHeap(0);
    t_bOnDatabaseThread = true;
    try {
        for (;;) {
            std::shared_ptr<CDbRequestBlock> pBlock;
            {
                std::unique_lock<std::mutex> lock(m_ThreadLock);
                m_ThreadSignal.wait(lock, [this] { return !m_Queue.empty() || m_bQuit; });
                if (m_bQuit) {
                    break;
                }
                pBlock = std::move(m_Queue.front());
                m_Queue.pop_front();
                pBlock->m_state = DbRequestState::kRunning;
            }
            BOOL bEnd = FALSE;
            try {
                bEnd = RunDbRequest(*pBlock);
            } catch (...) {
                FinishRequest(*pBlock, true);  // the request is released however it ended
                throw;
            }
            // The caller wakes up and takes its result while the next request runs.
            FinishRequest(*pBlock, true);
            if (bEnd) {
                break;
            }
        }
    } catch (...) {
        m_bThreadFailed = true;
        LogEvent(1, platform::kEventFailure, kThreadInsert);
    }
    m_Pool.Drop(nullptr);
    t_bOnDatabaseThread = false;
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    m_bEnded = true;
    AbandonQueueLocked();  // nobody waits for a thread that has ended
    m_ThreadSignal.notify_all();
}

// ---- the module's interface ---------------------------------------------------------------------

std::shared_ptr<CDbModule> GetDbModule() {
    std::lock_guard<std::mutex> lock(g_ModuleLock);
    return g_pDbModule;
}

bool OnDatabaseThread() {
    return t_bOnDatabaseThread;
}

DWORD GetDbWaitTimeout() {
    return g_dwWaitTimeout;
}

void SetDbWaitTimeout(DWORD dwTimeout) {
    g_dwWaitTimeout = dwTimeout;
}

void RunDirectQuery(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR connection, LPCSTR sql,
                    LPCSTR rowTemplate, LPCSTR headerTemplate, LPCSTR footerTemplate) {
    const std::shared_ptr<CDbModule> pModule = GetDbModule();
    const uint64_t nOwner = CDbModule::NewOwner();
    core::RunBlocking(
        [&] {
            OwnerBinding owner(nOwner);
            RunQuery(pScope, pOut, connection, sql, rowTemplate, headerTemplate, footerTemplate,
                     TRUE);
        },
        [&] {
            if (pModule) {
                PostCancel(pModule, nOwner);
            }
        });
}

void SubmitDbRequest(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR connection, LPCSTR sql,
                     LPCSTR rowTemplate, LPCSTR headerTemplate, LPCSTR footerTemplate) {
    if (DefinesDbDirect(pScope)) {
        RunDirectQuery(pScope, pOut, connection, sql, rowTemplate, headerTemplate, footerTemplate);
        return;
    }
    if (OnDatabaseThread()) {
        // A query raised from the templates of a submitted query: it runs on this thread.
        RunQuery(pScope, pOut, connection, sql, rowTemplate, headerTemplate, footerTemplate, TRUE);
        return;
    }
    const std::shared_ptr<CDbModule> pModule = GetDbModule();
    if (!pModule) {
        ReportTagError(pOut, pScope, kUnavailableMessage, 0, kThreadGoneDetail);
        return;
    }
    const std::shared_ptr<CDbRequestBlock> pBlock = NewRequest(DbRequestKind::kQuery);
    pBlock->m_pScope = pScope;
    pBlock->m_pOut = pOut;
    pBlock->m_pszConnection = connection;
    pBlock->m_pszSql = sql;
    pBlock->m_pszRowTemplate = rowTemplate;
    pBlock->m_pszHeaderTemplate = headerTemplate;
    pBlock->m_pszFooterTemplate = footerTemplate;
    pBlock->m_nOwner = CDbModule::NewOwner();
    if (RunOnDatabaseThread(pModule, pBlock, pScope, pOut, kQueryInsert) && pBlock->m_Result) {
        std::rethrow_exception(std::exchange(pBlock->m_Result, nullptr));
    }
}

void SubmitDropRequest(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR connection) {
    const std::shared_ptr<CDbModule> pModule = GetDbModule();
    if (!pModule) {
        return;
    }
    if (OnDatabaseThread()) {
        pModule->Pool().Drop(connection);  // an entry in use is dropped at its release
        return;
    }
    const std::shared_ptr<CDbRequestBlock> pBlock = NewRequest(DbRequestKind::kDrop);
    pBlock->m_pszConnection = connection;
    RunOnDatabaseThread(pModule, pBlock, pScope, pOut, kCloseInsert);
}

void RegisterDatabaseModule(CVariableScope* pHandlers) {
    ShutdownDatabaseModule();  // a module left running by an earlier start
    std::shared_ptr<CDbModule> pModule;
    try {
        CThreadHeapScope processHeap(0);
        pModule = std::make_shared<CDbModule>();
        if (g_bFailThreadStartForTest.exchange(false)) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        pModule->m_Thread = std::thread(&CDbModule::DatabaseThreadProc, pModule.get(), pModule);
    } catch (const std::system_error& error) {
        // No thread, no database tags: the server starts without them and says why.
        // An event line holds at most 127 characters: the system's reason is cut to fit.
        std::string insert = std::string(kNoThreadInsert) + error.what();
        insert.resize(std::min<size_t>(insert.size(), kMaxInsert));
        LogEvent(1, platform::kEventFailure, insert.c_str());
        return;
    }
    g_bStopping = false;
    SetModule(pModule);
    // The start request: nobody else knows the module yet.
    const std::shared_ptr<CDbRequestBlock> pStart = NewRequest(DbRequestKind::kStart);
    if (!pModule->PostRequest(pStart) || !pStart->m_Done.Acquire(kStartWait)) {
        LogEvent(4, platform::kEventDatabaseWaitTimedOut, kStartInsert);
        return;
    }
    RegisterDatabaseTags(pHandlers);
}

void FailNextDatabaseThreadStartForTest() {
    g_bFailThreadStartForTest = true;
}

void ShutdownDatabaseModule() {
    std::shared_ptr<CDbModule> pModule = GetDbModule();
    if (!pModule) {
        return;
    }
    g_bStopping = true;
    SetModule(nullptr);
    // Every queued caller hears that the server stops; no connection is freed under a running
    // driver call: the running query is cancelled (again, while it still runs) until the
    // thread has ended.
    pModule->PostQuit();
    bool bEnded = false;
    const ULONGLONG nDeadline = GetTickCount64() + 2 * kStopWait;
    do {
        pModule->CancelStatements(0);
        bEnded = pModule->WaitForThreadEnd(kCancelSlice);
    } while (!bEnded && GetTickCount64() < nDeadline);
    if (bEnded) {
        pModule->m_Thread.join();
    } else {
        // No thread is terminated: it keeps its module (its own reference) until it ends.
        LogEvent(1, platform::kEventFailure, kStopInsert);
        pModule->m_Thread.detach();
    }
}
