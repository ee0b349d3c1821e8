// Service instances: listeners, connection slots, the connection road, start and stop.
#include "server/server_instance.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "base/event_log.h"
#include "base/holders.h"
#include "base/shared_setting.h"
#include "base/thread_heap.h"
#include "base/thread_token.h"
#include "crypto/crypto_status.h"
#include "fibers/completion_port.h"
#include "fibers/fiber_scheduler.h"
#include "fibers/fiber_semaphore.h"
#include "fibers/port_thread.h"
#include "fibers/stop_flag.h"
#include "platform/file.h"
#include "platform/handles.h"
#include "platform/interlocked.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "server/accept_thread.h"
#include "server/statistics_values.h"

CPtrList g_ServerInstances;

namespace {

// The status variables bound into every site's scope, in their order.
struct StatusVariable {
    const char* pszName;
    int nOffset;
};
constexpr StatusVariable kStatusVariables[] = {
    {"serviceactive", INSTANCE_STATUS_ACTIVE},
    {"serviceconnections", INSTANCE_STATUS_CONNECTIONS},
    {"servicebytessent", INSTANCE_STATUS_BYTES_SENT},
    {"servicebytesreceived", INSTANCE_STATUS_BYTES_RECEIVED},
    {"servicesecureconnections", INSTANCE_STATUS_SECURE_CONNECTIONS},
    {"servicesecurebytessent", INSTANCE_STATUS_SECURE_BYTES_SENT},
    {"servicesecurebytesreceived", INSTANCE_STATUS_SECURE_BYTES_RECEIVED},
    {"servicestarttime", INSTANCE_STATUS_START_TIME},
    {"serviceversion", INSTANCE_STATUS_VERSION},
};
constexpr const char kServiceNameVariable[] = "servicename";

// The stream of a connection is closed and made ready for the next one on every way out.
class StreamReset {
  public:
    explicit StreamReset(CConnectionStream* pStream) : m_pStream(pStream) {}
    ~StreamReset() {
        m_pStream->Close();
        m_pStream->Reset();
    }
    StreamReset(const StreamReset&) = delete;
    StreamReset& operator=(const StreamReset&) = delete;

  private:
    CConnectionStream* m_pStream;
};

LONG volatile* AsLong(void* pBlock, int nOffset) {
    return reinterpret_cast<LONG volatile*>(static_cast<BYTE*>(pBlock) + nOffset);
}

}  // namespace

CServerInstance::CServerInstance(const CSiteSettings* pSettings, BOOL /*bMostDerived*/)
    : m_nInFlight(-1),
      m_hConnectionSemaphore(0),
      m_bStopping(FALSE),
      m_bAbortConnections(false),
      m_dwLogCheckTick(0),
      m_wLogCheckMinute(0xFFFF),
      m_LogWriter([this](const std::string& batch) { return WriteLogBatch(batch); }),
      m_pAcceptKey(nullptr),
      m_pSecureAcceptKey(nullptr),
      m_hStatusMapping(0),
      m_hStatusMutex(0),
      m_pStatus(nullptr),
      m_nRefCount(1),
      m_bListed(FALSE) {
    if (pSettings != nullptr) {
        CSiteSettings::operator=(*pSettings);
    }
    CThreadHeapScope heap(0);  // the list outlives whatever thread builds the instance
    if (g_ServerInstances.Find(this) == nullptr) {
        g_ServerInstances.AddTail(this);
    }
    m_bListed = TRUE;
}

CServerInstance::~CServerInstance() {
    if (m_bListed) {
        CThreadHeapScope heap(0);
        const POSITION pos = g_ServerInstances.Find(this);
        if (pos != nullptr) {
            g_ServerInstances.RemoveAt(pos);
        }
        m_bListed = FALSE;
    }
    m_LogWriter.Stop([this] {
        CThreadHeapScope heap(0);
        m_pLogFile.reset();
    });
    m_pAcceptThread.reset();
    m_pSecureAcceptThread.reset();
    m_hIdleEvent.Close();
    CHandleHolder(m_hConnectionSemaphore.exchange(0)).Close();
    m_pStatus = nullptr;
    m_pStatusBlock.reset();
    m_pGlobalStatus.reset();
}

void CServerInstance::AddRef() {
    m_nRefCount.fetch_add(1, std::memory_order_relaxed);
}

void CServerInstance::Release() {
    if (m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

int CServerInstance::GetServiceKind() {
    return 0;
}

std::string CServerInstance::DescribeListener(const std::string& hostPort, BOOL bSecure) {
    return bSecure ? "SSL 2.0 on " + hostPort : std::string();
}

void CServerInstance::ServeConnection(CConnectionStream*) {}

BOOL CServerInstance::IsStarted() const {
    return m_pAcceptThread != nullptr || m_pSecureAcceptThread != nullptr ||
           m_pAcceptKey != nullptr || m_pSecureAcceptKey != nullptr;
}

DWORD CServerInstance::TimeoutMilliseconds() const {
    const ULONGLONG nMs = static_cast<ULONGLONG>(core::LoadSetting(m_nTimeout)) * 1024;
    return nMs >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(nMs);
}

UINT CServerInstance::GetListenPort(BOOL bSecure) const {
    return (bSecure ? m_SecureListener : m_Listener).GetLocalPort();
}

// ---- start -------------------------------------------------------------------------------

void CServerInstance::OpenListener(CConnectionStream& listener, UINT nPort) {
    listener.m_bThrowOnError = TRUE;
    listener.Create(AF_INET, SOCK_STREAM, 0);
    listener.SetOption(SOL_SOCKET, SO_REUSEADDR, 1);
    // No zero send buffer and no lingering close here: both would only slow Linux down.
    listener.SetOption(IPPROTO_TCP, TCP_NODELAY, 1);
    listener.Bind(nPort, m_dwAddress);
    listener.Listen(LISTEN_BACKLOG);
    listener.m_bThrowOnError = FALSE;
}

int CServerInstance::Start(int nIndex) {
    if (IsStarted()) {
        return 0;
    }
    const BOOL bPlain = !(m_bSecure && m_bSecureOnly);
    // A site whose key or certificate is unusable gets no secure listener (its load logged why).
    const BOOL bSecure = OpensSecureListener();
    UINT nFailedPort = m_nPort;
    try {
        if (bPlain) {
            OpenListener(m_Listener, m_nPort);
        }
        if (bSecure) {
            nFailedPort = m_nSecurePort;
            OpenListener(m_SecureListener, m_nSecurePort);
        }
    } catch (int nCode) {
        CString strText;
        strText.Format("the listener on port %u could not be opened (WinSock error %d)",
                       nFailedPort, nCode);
        LogEvent(1, platform::kEventFailure, strText);
        for (CConnectionStream* pListener : {&m_Listener, &m_SecureListener}) {
            pListener->m_bThrowOnError = FALSE;
            pListener->Close();
        }
        return nCode;
    }

    // The completion-port model needs fibers, our port and its running threads.
    if (!g_bFibersAvailable || !g_bCompletionPortAvailable || !IsFiberSchedulerRunning()) {
        m_bUseCompletionPort = FALSE;
    }

    CThreadHeapScope heap(0);
    m_hIdleEvent.Reset(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    if (m_nConnectionLimit > 0) {
        if (m_bUseCompletionPort) {
            if (m_pFiberSlots) {
                m_pFiberSlots->Reopen(m_nConnectionLimit, m_nConnectionLimit);
            } else {
                m_pFiberSlots =
                    std::make_unique<core::FiberSemaphore>(m_nConnectionLimit, m_nConnectionLimit);
            }
        } else {
            m_hConnectionSemaphore =
                CreateSemaphoreA(nullptr, m_nConnectionLimit, m_nConnectionLimit, nullptr);
        }
    }
    m_nInFlight = -1;
    OpenLogonToken();
    m_strLogFileName.Empty();
    m_wLogCheckMinute = 0xFFFF;
    BindStatusVariables();
    CreateStatusBlock(nIndex);
    m_bStopping = FALSE;
    m_bAbortConnections = false;

    if (bPlain) {
        StartAccepting(FALSE);
    }
    if (bSecure) {
        StartAccepting(TRUE);
    }
    if (!IsStarted()) {
        LogEvent(1, platform::kEventFailure, "no accept thread could be started");
    }
    return 0;
}

void CServerInstance::StartAccepting(BOOL bSecure) {
    void*& pKey = bSecure ? m_pSecureAcceptKey : m_pAcceptKey;
    std::unique_ptr<core::AcceptThread>& pThread =
        bSecure ? m_pSecureAcceptThread : m_pAcceptThread;
    if (m_bUseCompletionPort) {
        core::PortListenerKey* pPortKey = core::AssociateListener(this, bSecure);
        if (pPortKey != nullptr) {
            core::PostAcceptRequests(pPortKey, std::max<LONG>(1, m_nPendingAccepts));
            pKey = pPortKey;
            return;
        }
        // Logged by the port; this listener is served by an accept thread instead.
    }
    pThread.reset(core::AcceptThread::Start(this, bSecure));
}

void CServerInstance::BindStatusVariables() {
    for (const StatusVariable& variable : kStatusVariables) {
        m_Variables.SetValue(variable.pszName,
                             new CServiceStatisticValue(this, variable.nOffset, FALSE));
    }
    m_Variables.SetValue(kServiceNameVariable,
                         new CServiceStatisticText(this, INSTANCE_STATUS_SERVICE_NAME));
}

void CServerInstance::CreateStatusBlock(int nIndex) {
    m_pGlobalStatus = core::GetGlobalStatusBlock();
    // A block that another process still holds is opened as it is: its service counters (116
    // to 128) keep their values; everything below is written afresh.
    m_pStatusBlock = core::StatusBlock::Open(core::InstanceStatusBlockName(nIndex),
                                             core::InstanceStatusMutexName(nIndex), nullptr);
    if (!m_pStatusBlock) {
        m_hStatusMapping = 0;
        m_hStatusMutex = 0;
        m_pStatus = nullptr;
        return;
    }
    m_hStatusMapping = m_pStatusBlock->Mapping();
    m_hStatusMutex = m_pStatusBlock->Mutex();
    m_pStatus = static_cast<CInstanceStatusBlock*>(m_pStatusBlock->View());
    CMutexHolder holder;
    if (m_hStatusMutex != 0) {
        WaitForSingleObject(m_hStatusMutex, core::STATUS_MUTEX_WAIT);
        holder.m_hMutex = m_hStatusMutex;
    }
    m_pStatus->m_nVersion = static_cast<LONG>(STATUS_BLOCK_VERSION);
    m_pStatus->m_nServiceKind = GetServiceKind();
    m_pStatus->m_nPort = m_nPort;
    m_pStatus->m_nSecurePort = m_nSecurePort;
    m_pStatus->m_dwAddress = m_dwAddress;
    m_pStatus->m_dwStartTime = static_cast<DWORD>(platform::SecondsSince1970());
    InterlockedExchange(&m_pStatus->m_nActive, 0);
    for (int nOffset = INSTANCE_STATUS_CONNECTIONS;
         nOffset <= INSTANCE_STATUS_SECURE_BYTES_RECEIVED; nOffset += 4) {
        InterlockedExchange(AsLong(m_pStatus, nOffset), 0);
    }
}

void CServerInstance::SetStatusServiceName(LPCSTR pszName) {
    if (m_pStatus == nullptr) {
        return;
    }
    CMutexHolder holder;
    if (m_hStatusMutex != 0) {
        WaitForSingleObject(m_hStatusMutex, core::STATUS_MUTEX_WAIT);
        holder.m_hMutex = m_hStatusMutex;
    }
    const size_t nLength =
        pszName == nullptr ? 0
                           : std::min<size_t>(std::strlen(pszName), STATUS_SERVICE_NAME_SIZE - 1);
    std::memset(m_pStatus->m_szServiceName, 0, sizeof(m_pStatus->m_szServiceName));
    if (nLength > 0) {
        std::memcpy(m_pStatus->m_szServiceName, pszName, nLength);
    }
}

void CServerInstance::IncrementStatusCounter(int nOffset) {
    if (m_pStatusBlock && nOffset >= 116 && nOffset <= 128 && (nOffset & 3) == 0) {
        m_pStatusBlock->IncrementCounter(
            reinterpret_cast<DWORD*>(reinterpret_cast<BYTE*>(m_pStatus) + nOffset));
    }
}

// ---- stop --------------------------------------------------------------------------------

int CServerInstance::Stop() {
    if (!IsStarted()) {
        return 0;
    }
    m_bStopping = TRUE;
    // Every connection waiting for a slot wakes and gives up.
    const CHandleHolder semaphore(m_hConnectionSemaphore.exchange(0));
    if (semaphore != 0) {
        while (ReleaseSemaphore(semaphore, 1, nullptr)) {
        }
    }
    if (m_pFiberSlots) {
        m_pFiberSlots->Close();
    }
    if (WaitForSingleObject(m_hIdleEvent, STOP_CONNECTION_WAIT) != WAIT_OBJECT_0) {
        // Connections still running: their sockets are shut down (their waits end) and every
        // other wait of theirs is told to stop.
        core::RaiseAbort(&m_bAbortConnections);
        m_Workers.CloseSockets();
        if (WaitForSingleObject(m_hIdleEvent, STOP_CONNECTION_WAIT) != WAIT_OBJECT_0) {
            // No thread is ended by force: what still runs holds its own reference to this
            // instance and ends by itself.
            m_Workers.TerminateAll();
        }
    }
    StopAcceptThread(&m_pAcceptThread, m_pAcceptKey, &m_Listener);
    m_pAcceptKey = nullptr;  // freed by StopAcceptThread
    StopAcceptThread(&m_pSecureAcceptThread, m_pSecureAcceptKey, &m_SecureListener);
    m_pSecureAcceptKey = nullptr;

    // Every line made so far is written and the access log closed (a connection still running
    // may open it again; the destructor closes it then). The handles stay until the last
    // reference goes.
    m_LogWriter.Stop([this] {
        CThreadHeapScope heap(0);
        m_pLogFile.reset();
        m_strLogFileName.Empty();
    });
    return 0;
}

void CServerInstance::StopAcceptThread(std::unique_ptr<core::AcceptThread>* ppThread, void* pKey,
                                       CConnectionStream* pListener) {
    // In the completion-port model the port lets go of the listener first: its pending
    // accepts are aborted and no port thread accepts on it any more.
    core::CloseListenerKey(static_cast<core::PortListenerKey*>(pKey));
    if (pListener->m_socket != INVALID_SOCKET) {
        // Connections already queued on the listener are refused.
        ULONG ulNonBlocking = 1;
        ioctlsocket(pListener->m_socket, FIONBIO, &ulNonBlocking);
        for (;;) {
            const SOCKET s = platform::accept(pListener->m_socket, nullptr, nullptr);
            if (s == INVALID_SOCKET) {
                break;
            }
            closesocket(s);
        }
        pListener->ShutdownSocket();  // wakes the accept thread
    }
    BOOL bEnded = TRUE;
    if (*ppThread) {
        bEnded = (*ppThread)->WaitForEnd(STOP_ACCEPT_WAIT);
        if (!bEnded) {
            LogEvent(4, platform::kEventAcceptThreadTerminated, "");
        }
        ppThread->reset();
    }
    // A thread that did not end may still use the socket: it is closed with the instance.
    if (bEnded) {
        pListener->Close();
    }
}

// ---- connection slots ----------------------------------------------------------------------

BOOL CServerInstance::AcquireConnectionSlot() {
    if (m_bStopping) {
        return FALSE;
    }
    if (m_nConnectionLimit > 0) {
        const DWORD dwWait = core::LoadSetting(m_nTimeout) != 0 ? TimeoutMilliseconds() : INFINITE;
        if (m_bUseCompletionPort) {
            // Closed by the stop: every waiter gives up.
            if (!m_pFiberSlots || !m_pFiberSlots->Acquire(dwWait)) {
                return FALSE;
            }
        } else {
            const HANDLE hSemaphore = m_hConnectionSemaphore.load();
            if (hSemaphore == 0) {
                return FALSE;
            }
            if (WaitForSingleObject(hSemaphore, dwWait) != WAIT_OBJECT_0 ||
                m_hConnectionSemaphore.load() == 0) {
                return FALSE;
            }
        }
    }
    if (m_pStatus != nullptr) {
        InterlockedIncrement(&m_pStatus->m_nActive);
    }
    if (m_pGlobalStatus) {
        InterlockedIncrement(&static_cast<CStatusBlock*>(m_pGlobalStatus->View())->m_nActive);
    }
    {
        std::lock_guard<std::mutex> lock(m_InFlightLock);
        if (InterlockedIncrement(&m_nInFlight) == 0) {
            ResetEvent(m_hIdleEvent);
        }
    }
    // A slot granted while the stop began: the stop either sees this connection in flight
    // (and waits for it) or this check sees the stop, never neither.
    if (m_bStopping) {
        ReleaseConnectionSlot();
        return FALSE;
    }
    return TRUE;
}

void CServerInstance::ReleaseConnectionSlot() {
    if (m_nConnectionLimit > 0) {
        if (m_bUseCompletionPort) {
            if (m_pFiberSlots) {
                m_pFiberSlots->Release();  // fails harmlessly once the stop closed it
            }
        } else {
            const HANDLE hSemaphore = m_hConnectionSemaphore.load();
            if (hSemaphore != 0) {
                ReleaseSemaphore(hSemaphore, 1, nullptr);
            }
        }
    }
    if (m_pStatus != nullptr) {
        InterlockedDecrement(&m_pStatus->m_nActive);
    }
    if (m_pGlobalStatus) {
        InterlockedDecrement(&static_cast<CStatusBlock*>(m_pGlobalStatus->View())->m_nActive);
    }
    std::lock_guard<std::mutex> lock(m_InFlightLock);
    if (InterlockedDecrement(&m_nInFlight) < 0) {
        SetEvent(m_hIdleEvent);
    }
}

// ---- the connection road -------------------------------------------------------------------

void CServerInstance::RunConnection(CConnectionStream* pStream, CConnectionJob* pJob) {
    const core::StopFlagBinding stopFlag(&m_bAbortConnections);
    const StreamReset streamReset(pStream);
    const CThreadTokenScope tokenScope;
    CString strFailure;
    try {
        if (ServeOne(pStream, pJob)) {
            AddConnectionCounts(*pStream, pJob->m_bSecure);
        }
        return;
    } catch (int nCode) {
        strFailure.Format("a connection ended with error %d", nCode);
    } catch (security::CryptoStatus status) {
        strFailure.Format("a connection ended with toolkit status %d", static_cast<int>(status));
    } catch (CException* e) {
        strFailure.Format("a connection ended by an exception: %s", e->GetErrorText());
        e->Delete();
    } catch (const std::exception& e) {
        strFailure.Format("a connection ended by an exception: %s", e.what());
    } catch (...) {
        strFailure = "a connection ended by an unknown exception";
    }
    // An event line holds at most 127 characters; a longer text would be dropped whole. A
    // flood of failing connections (bad handshakes) writes a few lines a minute.
    core::LogConnectionEvent(core::ConnectionEvent::kConnectionFailure, 1, platform::kEventFailure,
                             strFailure.Left(100));
}

BOOL CServerInstance::ServeOne(CConnectionStream* pStream, CConnectionJob* pJob) {
    RefreshIfChanged();
    ResetThreadToken();
    pStream->m_nMaxLineLength = m_nMaxLineLength;

    // The account and its token are read together, under the lock a reload holds.
    BOOL bAccount = FALSE;
    HANDLE hToken = 0;
    {
        CCountedLockHolder lock(&m_Lock);
        bAccount = UsesLogonAccount();
        if (bAccount && (m_hLogonToken == 0 ||
                         !DuplicateHandle(GetCurrentProcess(), m_hLogonToken, GetCurrentProcess(),
                                          &hToken, 0, FALSE, DUPLICATE_SAME_ACCESS))) {
            hToken = 0;
        }
    }
    if (bAccount) {
        if (hToken != 0) {
            g_hThreadToken = hToken;
            if (!ImpersonateToken(hToken)) {
                LogEvent(1, platform::kEventFailure,
                         "the run-as account could not be impersonated");
                return FALSE;
            }
        } else if (g_pfnLogonUser != nullptr) {
            // Logons work here (the server runs as root): never serve a site's connection as
            // the server because its account's logon failed.
            LogEvent(1, platform::kEventFailure, "the logon of the site's run-as account failed");
            return FALSE;
        }
    }

    if (pJob->m_bSecure) {
        pStream->SetSecure(TRUE);
        if (!pStream->HasSecureLayer()) {
            LogEvent(1, platform::kEventFailure, "a secure connection was closed: no secure layer");
            return FALSE;
        }
        {
            CCountedLockHolder lock(&m_Lock);
            pStream->SetSslCertificate(m_Certificate);
            pStream->SetSslPrivateKey(m_PrivateKey);
        }
        pStream->m_bThrowOnError = TRUE;
        pStream->SslHandshake();
    }

    pStream->m_bThrowOnError = TRUE;
    ServeConnection(pStream);
    while (pStream->m_nKeptAliveRequests > 0) {
        // Between two requests of a kept-alive connection: the service has returned, so this
        // wait (its time-out the stream's) holds only these frames.
        pStream->m_bThrowOnError = FALSE;
        char c = 0;
        const core::PrivateStackWaits privateWaits;  // a long wait packs the fiber's stack
        if (pStream->Read(&c, 1, TRUE) <= 0) {
            pStream->m_nKeptAliveRequests = 0;  // closed, timed out or stopped: the end
            break;
        }
        ServeConnection(pStream);
    }
    pStream->Close();
    return TRUE;
}

void CServerInstance::AddConnectionCounts(const CConnectionStream& stream, BOOL bSecure) {
    if (m_pStatusBlock) {
        m_pStatusBlock->AddTotals(&m_pStatus->m_nConnections, &m_pStatus->m_nBytesSent,
                                  &m_pStatus->m_nBytesReceived, stream.m_dwBytesSent,
                                  stream.m_dwBytesReceived);
        if (bSecure) {
            m_pStatusBlock->AddTotals(
                &m_pStatus->m_nSecureConnections, &m_pStatus->m_nSecureBytesSent,
                &m_pStatus->m_nSecureBytesReceived, stream.m_dwBytesSent, stream.m_dwBytesReceived);
        }
    }
    if (m_pGlobalStatus) {
        auto* pGlobal = static_cast<CStatusBlock*>(m_pGlobalStatus->View());
        m_pGlobalStatus->AddTotals(&pGlobal->m_nConnections, &pGlobal->m_nBytesSent,
                                   &pGlobal->m_nBytesReceived, stream.m_dwBytesSent,
                                   stream.m_dwBytesReceived);
        if (bSecure) {
            m_pGlobalStatus->AddTotals(&pGlobal->m_nSecureConnections, &pGlobal->m_nSecureBytesSent,
                                       &pGlobal->m_nSecureBytesReceived, stream.m_dwBytesSent,
                                       stream.m_dwBytesReceived);
        }
    }
}
