// The access log of an instance: one file named by a template, checked at most once a minute.
#include "core/server/access_log.h"

#include "core/base/event_log.h"
#include "core/base/holders.h"
#include "core/server/server_instance.h"
#include "core/base/text_buffer.h"
#include "core/base/thread_heap.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace core {

void CreateLogDirectories(const CString& strPath) {
    for (int i = 1; i < strPath.GetLength(); ++i) {
        const char c = strPath[i];
        if (c == '/' || c == '\\') {
            CreateDirectoryA(strPath.Left(i), nullptr);
        }
    }
}

}  // namespace core

namespace {

// Owns the log mutex for a scope when the wait obtained it.
class LogMutexScope {
  public:
    explicit LogMutexScope(HANDLE hMutex) : m_hMutex(hMutex) {
        const DWORD dwWait = hMutex == 0
                                 ? WAIT_FAILED
                                 : WaitForSingleObject(hMutex, CServerInstance::LOG_MUTEX_WAIT);
        m_bOwned = dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED;
        if (!m_bOwned && hMutex != 0) {
            LogEvent(2, platform::kEventWarning,
                     "the access log stayed busy for 5 seconds; a line was lost");
        }
    }
    ~LogMutexScope() {
        if (m_bOwned) {
            ReleaseMutex(m_hMutex);
        }
    }
    LogMutexScope(const LogMutexScope&) = delete;
    LogMutexScope& operator=(const LogMutexScope&) = delete;
    bool Owned() const { return m_bOwned; }

  private:
    HANDLE m_hMutex;
    bool m_bOwned;
};

}  // namespace

void CServerInstance::WriteLog(LPCSTR pszLine) {
    const LogMutexScope mutex(m_hLogMutex);
    if (!mutex.Owned()) {
        return;
    }
    {
        // A reload may be replacing the template.
        CCountedLockHolder lock(&m_Lock);
        if (m_strLogFileTemplate.IsEmpty()) {
            return;
        }
    }
    CheckLogFile();
    if (m_pLogFile != nullptr && pszLine != nullptr && *pszLine != '\0') {
        // Text mode: the line end (and any line feed in the line) is written as CR LF.
        m_pLogFile->WriteString(pszLine);
        m_pLogFile->WriteString("\n");
    }
}

void CServerInstance::FlushLog() {
    const LogMutexScope mutex(m_hLogMutex);
    if (mutex.Owned() && m_pLogFile != nullptr) {
        m_pLogFile->Flush();
    }
}

void CServerInstance::CheckLogFile() {
    CThreadHeapScope heap(0);
    const ULONGLONG nNow = GetTickCount64();
    SYSTEMTIME now;
    GetSystemTime(&now);
    if (nNow - m_dwLogCheckTick < LOG_CHECK_INTERVAL && now.wMinute == m_wLogCheckMinute) {
        return;  // the name cannot have changed
    }
    m_wLogCheckMinute = now.wMinute;
    m_dwLogCheckTick = nNow;

    CString strTemplate;
    {
        CCountedLockHolder lock(&m_Lock);
        strTemplate = m_strLogFileTemplate;
    }
    CTextBuffer name(260);
    try {
        m_Variables.Expand(&name, strTemplate, strTemplate.GetLength());
    } catch (CException* e) {
        e->Delete();
        return;  // tried again at the next check
    } catch (...) {
        return;
    }
    if (name == m_strLogFileName && m_pLogFile != nullptr) {
        return;
    }
    if (m_pLogFile != nullptr) {
        m_pLogFile->Close();
    } else {
        m_pLogFile = new CStdioFile;
    }
    m_strLogFileName.Empty();
    core::CreateLogDirectories(name);
    const UINT nFlags = CStdioFile::modeWrite | CStdioFile::shareDenyWrite | CStdioFile::typeText;
    if (!m_pLogFile->Open(name, nFlags) &&
        !m_pLogFile->Open(name, nFlags | CStdioFile::modeCreate | CStdioFile::modeNoTruncate)) {
        delete m_pLogFile;
        m_pLogFile = nullptr;
        return;
    }
    m_pLogFile->SeekToEnd();
    m_strLogFileName = name;
}
