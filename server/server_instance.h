// CServerInstance: the base of every network service the server runs.
//
// One object per enabled HTTP site, per enabled chat record and for the proxy. It owns the
// service's listening sockets and their accept threads (or, in the completion-port model,
// their accept requests posted on the port), its connection limit, its access log,
// its list of busy workers and its status block, and runs every accepted connection through
// one road, RunConnection, which prepares the connection (settings refresh, run-as account,
// secure layer) and hands it to the service's ServeConnection. A service class derives from
// CServerInstance first and from its settings class second; both derive virtually from
// CSiteSettings, so each instance carries one copy of its site's settings.
//
// Lifetime: instances are reference-counted. g_ServerInstances holds one reference from the
// construction to DeleteServerInstances; every job (accept thread, posted accept request or
// connection) holds one
// while it runs, so a connection still running after a stop never touches a freed instance,
// and the last reference may go on a worker thread (the destructor must allow that; it does
// not touch g_ServerInstances once the instance was taken out of it). Start and Stop run on
// the thread that starts and stops the server.
//
// Locks: m_InFlightLock pairs the in-flight count with the idle event; m_LogWriter queues the
// access log's lines (server/log_writer.h; its file work takes the settings' m_Lock); the
// settings' m_Lock guards the token, the key material and the log template while they are copied;
// the status blocks have their named mutexes (short waits). The counts are interlocked.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/holders.h"
#include "config/site_settings.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"
#include "server/connection_job.h"
#include "server/connection_stream.h"
#include "server/log_writer.h"
#include "server/status_block.h"
#include "server/worker_thread_list.h"

class CStdioFile;

namespace core {
class AcceptThread;
class FiberSemaphore;
}  // namespace core

// Every service instance, in creation order (chat, HTTP, proxy); changed only while the server
// starts and stops, so it is walked without a lock.
extern CPtrList g_ServerInstances;

class CServerInstance : public virtual CSiteSettings {
  public:
    // The listen backlog of both listeners: the system's maximum, so that a burst of
    // connections waits in the kernel instead of being dropped before an accept sees it.
    static constexpr int LISTEN_BACKLOG = platform::kMaxListenBacklog;
    // The stop's waits for connections in flight, and for an accept thread.
    static constexpr DWORD STOP_CONNECTION_WAIT = 2000;
    static constexpr DWORD STOP_ACCEPT_WAIT = 5000;
    // The file-name template is evaluated again at the latest after this many milliseconds.
    static constexpr ULONGLONG LOG_CHECK_INTERVAL = 61440;

    // Copies pSettings (when given) into the settings and appends the instance to
    // g_ServerInstances. bMostDerived is kept for the services' constructors; the language
    // constructs the virtual base in the most derived class anyway.
    explicit CServerInstance(const CSiteSettings* pSettings, BOOL bMostDerived = TRUE);
    // Stop must have run before (it does nothing for an instance that never started).
    ~CServerInstance() override;
    CServerInstance(const CServerInstance&) = delete;
    CServerInstance& operator=(const CServerInstance&) = delete;

    // ---- the service's virtual operations ---------------------------------------------
    // Stops the instance: no new slots; up to STOP_CONNECTION_WAIT for the connections in
    // flight; then their sockets are shut down and their other waits told to stop, and up to
    // STOP_CONNECTION_WAIT more; a connection still running then is reported (it ends by
    // itself, holding its reference); each listener's accept thread gets STOP_ACCEPT_WAIT.
    // Returns at once for an instance that never started. 0.
    virtual int Stop();
    // Opens the listeners and starts accepting: with accept threads, or in the completion-port
    // model (when it runs and the settings ask for it) with m_nPendingAccepts accept requests
    // posted on each listener; nIndex is the position in g_ServerInstances. 0, or the WinSock
    // code of a listener that failed (the instance then stays inert).
    virtual int Start(int nIndex);
    // 0 generic, 1 HTTP, 2 chat.
    virtual int GetServiceKind();
    // What the terminal's "serving" line says of one listener, after "serving " (hostPort is
    // "ADDRESS:PORT"): "SSL 2.0 on ADDRESS:PORT" for a secure listener, and nothing (no line)
    // for a plain one here; each service names its own plain listener.
    virtual std::string DescribeListener(const std::string& hostPort, BOOL bSecure);
    // The protocol on one accepted connection; nothing in the base class.
    virtual void ServeConnection(CConnectionStream* pStream);

    // ---- references ---------------------------------------------------------------------
    void AddRef();
    // Drops a reference; the last one deletes the instance.
    void Release();

    // ---- connections ---------------------------------------------------------------------
    // Waits for a slot of the connection limit (m_nTimeout x 1024 ms, 0: without end);
    // FALSE when none came in time or the instance is stopping. On a connection fiber the
    // fiber waits and its thread runs other fibers.
    BOOL AcquireConnectionSlot();
    void ReleaseConnectionSlot();
    // Runs one accepted connection on the calling thread; never throws. The stream is closed
    // and reset afterwards.
    void RunConnection(CConnectionStream* pStream, CConnectionJob* pJob);
    // Stops one listener: pending connections refused, the socket shut down, the accept thread
    // given STOP_ACCEPT_WAIT, the listener closed.
    void StopAcceptThread(std::unique_ptr<core::AcceptThread>* ppThread, void* pKey,
                          CConnectionStream* pListener);

    // ---- access log (server/access_log.cc)
    // ------------------------------------------------------
    void WriteLog(LPCSTR pszLine);
    void FlushLog();
    void CheckLogFile();
    // The log writer's sink: names the file and writes and flushes a batch of lines. FALSE
    // when the batch could not be written: the file is as before it, the lines wait.
    bool WriteLogBatch(const std::string& batch);

    // ---- helpers for the services -------------------------------------------------------------
    // The connection time-out applied: m_nTimeout x 1024 ms, 0 for none.
    DWORD TimeoutMilliseconds() const;
    // TRUE while a listener of this instance has an accept thread.
    BOOL IsStarted() const;
    // The port a listener is bound to (the one the system chose for port 0), 0 without it.
    UINT GetListenPort(BOOL bSecure) const;
    // Writes the service name (at most 63 characters) into the status block.
    void SetStatusServiceName(LPCSTR pszName);
    // Increments a 32-bit counter of the status block at nOffset (116 to 128).
    void IncrementStatusCounter(int nOffset);

    // ---- members ------------------------------------------------------------------------------
    LONG volatile m_nInFlight;  // connections holding a slot, minus one (-1: none)
    CEventHandle m_hIdleEvent;  // manual-reset, signalled while no connection holds a slot
    std::atomic<HANDLE> m_hConnectionSemaphore;  // the connection limit, or 0
    // The connection limit in the completion-port model (a fiber waiting for a slot never
    // blocks its thread); made at the first Start that needs it, closed by Stop.
    std::unique_ptr<core::FiberSemaphore> m_pFiberSlots;
    std::atomic<BOOL> m_bStopping;
    // Raised when the stop gives up waiting: every wait of this instance's connections ends.
    std::atomic<bool> m_bAbortConnections;
    std::unique_ptr<CStdioFile> m_pLogFile;  // made and freed with the process heap
    CString m_strLogFileName;
    ULONGLONG m_dwLogCheckTick;       // tick of the last evaluation of the file-name template
    WORD m_wLogCheckMinute;           // its UTC minute (0xFFFF: never evaluated)
    bool m_bLogWriteFailing = false;  // the last batch could not be written (told once)
    // The queue of access-log lines and its writer thread; the file, its name and the check
    // times above are touched only by its sink.
    core::LogWriter m_LogWriter;
    CConnectionStream m_Listener;
    std::unique_ptr<core::AcceptThread> m_pAcceptThread;
    void* m_pAcceptKey;  // the completion-port model's listener key (core::PortListenerKey)
    CConnectionStream m_SecureListener;
    std::unique_ptr<core::AcceptThread> m_pSecureAcceptThread;
    void* m_pSecureAcceptKey;
    CWorkerThreadList m_Workers;
    HANDLE m_hStatusMapping;
    HANDLE m_hStatusMutex;
    CInstanceStatusBlock* m_pStatus;

  private:
    // Creates, configures, binds and listens; throws the WinSock code.
    void OpenListener(CConnectionStream& listener, UINT nPort);
    // Starts accepting on a listener: its port key with posted accepts in the completion-port
    // model, else (or when the port refuses the listener) an accept thread.
    void StartAccepting(BOOL bSecure);
    // Binds the ten status variables into m_Variables.
    void BindStatusVariables();
    void CreateStatusBlock(int nIndex);
    void AddConnectionCounts(const CConnectionStream& stream, BOOL bSecure);
    // Runs the connection's set-up and service; FALSE when it must not be counted.
    BOOL ServeOne(CConnectionStream* pStream, CConnectionJob* pJob);

    std::atomic<LONG> m_nRefCount;
    std::mutex m_InFlightLock;
    std::shared_ptr<core::StatusBlock> m_pStatusBlock;
    std::shared_ptr<core::StatusBlock> m_pGlobalStatus;
    BOOL m_bListed;  // still in g_ServerInstances
    friend void DeleteServerInstances();
};

// The scoped owner of one acquired connection slot.
class CConnectionSlotHolder {
  public:
    explicit CConnectionSlotHolder(CServerInstance* pInstance = nullptr) : m_pInstance(pInstance) {}
    ~CConnectionSlotHolder() {
        if (m_pInstance != nullptr) {
            m_pInstance->ReleaseConnectionSlot();
        }
    }
    CConnectionSlotHolder(const CConnectionSlotHolder&) = delete;
    CConnectionSlotHolder& operator=(const CConnectionSlotHolder&) = delete;

    CServerInstance* m_pInstance;  // NULL once handed on
};

// Takes every instance out of g_ServerInstances and drops the list's reference
// (server/server_control).
void DeleteServerInstances();
