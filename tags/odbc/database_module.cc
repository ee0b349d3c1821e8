// The database thread, the hand-over, direct queries, and the module's start and stop.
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

// Tag-error texts of the hand-over.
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

// Gives the module mutex back on every way out.
class MutexHolder {
  public:
    explicit MutexHolder(core::FiberSemaphore* pMutex) : m_pMutex(pMutex) {}
    ~MutexHolder() { m_pMutex->Release(); }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

  private:
    core::FiberSemaphore* m_pMutex;
};

// How often a stop cancels again a statement that still runs (ms).
constexpr DWORD kCancelSlice = 100;

// Posts the cancel of nOwner's statements to a helper thread (a cancel may talk to a server).
void PostCancel(const std::shared_ptr<CDbModule>& pModule, uint64_t nOwner) {
    core::PostToHelperThread([pModule, nOwner] { pModule->CancelUntilGone(nOwner, kStopWait); });
}

bool StopSeen() {
    return core::IsStopRequested() || core::IsServerStopping();
}

// Waits for the module mutex. A fiber's wait ends by itself when its connection is stopped; a
// thread waits in slices and looks at its stop flag in between.
enum class MutexWait { kAcquired, kTimedOut, kStopped };

MutexWait WaitForModule(core::FiberSemaphore& mutex, DWORD dwTimeout) {
    if (core::OnPortFiber()) {
        if (mutex.Acquire(dwTimeout)) {
            return MutexWait::kAcquired;
        }
        return StopSeen() ? MutexWait::kStopped : MutexWait::kTimedOut;
    }
    const ULONGLONG nDeadline = GetTickCount64() + dwTimeout;
    for (;;) {
        const ULONGLONG nNow = GetTickCount64();
        const DWORD dwSlice = static_cast<DWORD>(
            std::min<ULONGLONG>(core::kBlockingStopSlice, nDeadline > nNow ? nDeadline - nNow : 0));
        if (mutex.Acquire(dwSlice)) {
            return MutexWait::kAcquired;
        }
        if (StopSeen()) {
            return MutexWait::kStopped;
        }
        if (GetTickCount64() >= nDeadline) {
            return MutexWait::kTimedOut;
        }
    }
}

// Takes the module mutex for a submitter; false (the failure reported) when it cannot.
bool AcquireModule(CDbModule& module, CVariableScope* pScope, CTextBuffer* pOut, LPCSTR insert) {
    if (module.m_bThreadFailed) {
        ReportTagError(pOut, pScope, kUnavailableMessage, 0, kThreadGoneDetail);
        return false;
    }
    const MutexWait wait = WaitForModule(module.m_Mutex, GetDbWaitTimeout());
    if (wait == MutexWait::kAcquired) {
        return true;
    }
    if (wait == MutexWait::kStopped || g_bStopping) {
        ReportTagError(pOut, pScope, kUnavailableMessage, 0, kStoppingDetail);
        return false;
    }
    LogEvent(2, platform::kEventDatabaseWaitTimedOut, insert);
    ReportTagError(pOut, pScope, kUnavailableMessage, static_cast<int>(WAIT_TIMEOUT), kBusyDetail);
    return false;
}

// Runs the request in the block and waits for it; the result thrown by the query, if any.
std::exception_ptr HandOver(const std::shared_ptr<CDbModule>& pModule, uint64_t nOwner) {
    pModule->PostRequest();
    pModule->WaitForDone(nOwner);
    return std::exchange(pModule->m_Block.m_Result, nullptr);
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

void CDbModule::PostRequest() {
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    m_bRequest = true;
    m_ThreadSignal.notify_all();
}

void CDbModule::PostQuit() {
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    m_bQuit = true;
    m_ThreadSignal.notify_all();
}

bool CDbModule::WaitForThreadEnd(DWORD dwTimeout) {
    std::unique_lock<std::mutex> lock(m_ThreadLock);
    return m_ThreadSignal.wait_for(lock, std::chrono::milliseconds(dwTimeout),
                                   [this] { return m_bEnded; });
}

void CDbModule::WaitForDone(uint64_t nOwner) {
    bool bStopSeen = false;
    while (!m_Done.Acquire(core::kBlockingStopSlice)) {
        if (!bStopSeen && StopSeen()) {
            bStopSeen = true;
            PostCancel(shared_from_this(), nOwner);
        }
    }
}

BOOL CDbModule::RunDbRequest() {
    CDbRequestBlock& block = m_Block;
    switch (block.m_kind) {
        case DbRequestKind::kStart:
            m_Environment.Allocate();
            m_Pool.SetEnvironment(m_Environment.Get());
            return FALSE;
        case DbRequestKind::kShutDown:
            m_Pool.Drop(nullptr);
            return TRUE;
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
            {
                std::unique_lock<std::mutex> lock(m_ThreadLock);
                m_ThreadSignal.wait(lock, [this] { return m_bRequest || m_bQuit; });
                if (!m_bRequest) {
                    break;  // asked to quit with no request left
                }
                m_bRequest = false;
            }
            BOOL bEnd = FALSE;
            try {
                bEnd = RunDbRequest();
            } catch (...) {
                m_Done.Release();  // the request is released however it ended
                throw;
            }
            m_Done.Release();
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
        // A query raised from the templates of a submitted query: its page holds the module.
        RunQuery(pScope, pOut, connection, sql, rowTemplate, headerTemplate, footerTemplate, TRUE);
        return;
    }
    const std::shared_ptr<CDbModule> pModule = GetDbModule();
    if (!pModule) {
        ReportTagError(pOut, pScope, kUnavailableMessage, 0, kThreadGoneDetail);
        return;
    }
    if (!AcquireModule(*pModule, pScope, pOut, kQueryInsert)) {
        return;
    }
    std::exception_ptr result;
    {
        MutexHolder holder(&pModule->m_Mutex);
        if (pModule->m_bThreadFailed) {
            ReportTagError(pOut, pScope, kUnavailableMessage, 0, kThreadGoneDetail);
            return;
        }
        CDbRequestBlock& block = pModule->m_Block;
        block.m_kind = DbRequestKind::kQuery;
        block.m_pScope = pScope;
        block.m_pOut = pOut;
        block.m_pszConnection = connection;
        block.m_pszSql = sql;
        block.m_pszRowTemplate = rowTemplate;
        block.m_pszHeaderTemplate = headerTemplate;
        block.m_pszFooterTemplate = footerTemplate;
        block.m_Caller = core::CallerLocals::Capture();
        block.m_nOwner = CDbModule::NewOwner();
        result = HandOver(pModule, block.m_nOwner);
    }
    if (result) {
        std::rethrow_exception(result);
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
    if (!AcquireModule(*pModule, pScope, pOut, kCloseInsert)) {
        return;
    }
    MutexHolder holder(&pModule->m_Mutex);
    if (pModule->m_bThreadFailed) {
        return;
    }
    CDbRequestBlock& block = pModule->m_Block;
    block.m_kind = DbRequestKind::kDrop;
    block.m_pszConnection = connection;
    block.m_Caller = core::CallerLocals::Capture();
    block.m_nOwner = 0;
    HandOver(pModule, 0);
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
    // The start request, without the module mutex: nobody else knows the module yet.
    pModule->m_Block.m_kind = DbRequestKind::kStart;
    pModule->PostRequest();
    if (!pModule->m_Done.Acquire(kStartWait)) {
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
    // No connection is freed under a running driver call: cancel what runs (again, while it
    // still runs), then wait.
    bool bAcquired = false;
    if (!pModule->m_bThreadFailed) {
        const ULONGLONG nDeadline = GetTickCount64() + kStopWait;
        do {
            pModule->CancelStatements(0);
            bAcquired = pModule->m_Mutex.Acquire(kCancelSlice);
        } while (!bAcquired && GetTickCount64() < nDeadline);
    }
    if (bAcquired) {
        CDbRequestBlock& block = pModule->m_Block;
        block.m_kind = DbRequestKind::kShutDown;
        block.m_Caller = core::CallerLocals();
        pModule->PostRequest();
        pModule->m_Done.Acquire(kStopWait);
    } else {
        pModule->PostQuit();  // ends after the query that may still hold the block
    }
    pModule->m_Mutex.Close();  // submitters still queued give up
    if (pModule->WaitForThreadEnd(kStopWait)) {
        pModule->m_Thread.join();
    } else {
        // No thread is terminated: it keeps its module (its own reference) until it ends.
        LogEvent(1, platform::kEventFailure, kStopInsert);
        pModule->m_Thread.detach();
    }
}
