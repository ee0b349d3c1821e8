// The access log of an instance: one file named by a template, checked at most once a minute;
// lines queued by core::LogWriter and written by its thread.
#include "server/access_log.h"

#include "base/event_log.h"
#include "base/holders.h"
#include "base/text_buffer.h"
#include "base/thread_heap.h"
#include "fibers/helper_threads.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "server/server_instance.h"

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

void CServerInstance::WriteLog(LPCSTR pszLine) {
    {
        // A reload may be replacing the template.
        CCountedLockHolder lock(&m_Lock);
        if (m_strLogFileTemplate.IsEmpty()) {
            return;
        }
    }
    if (pszLine != nullptr && *pszLine != '\0') {
        m_LogWriter.Append(pszLine);
    }
}

void CServerInstance::FlushLog() {
    // The drain may wait on the disk: off the port thread when called on a fiber.
    core::RunBlocking([this] { m_LogWriter.Drain(); });
}

bool CServerInstance::WriteLogBatch(const std::string& batch) {
    CheckLogFile();
    if (m_pLogFile == nullptr) {
        // No file to write to: the lines go, unless they wait for a write that failed.
        return !m_bLogWriteFailing;
    }
    // Text mode: each line end (and any line feed in a line) is written as CR LF.
    const ULONGLONG nBefore = m_pLogFile->GetLength();  // the last batch was flushed
    if (m_pLogFile->WriteString(batch.c_str()) && m_pLogFile->Flush()) {
        m_bLogWriteFailing = false;
        return true;
    }
    // Half a batch must not stay, or the next try would write its lines twice: the file is cut
    // back to where the batch began and opened again at the next try.
    const DWORD dwError = GetLastError();
    m_pLogFile->SetLength(nBefore);
    m_pLogFile->Abort();
    m_strLogFileName.Empty();
    m_dwLogCheckTick = GetTickCount64() - LOG_CHECK_INTERVAL;
    if (!m_bLogWriteFailing) {
        m_bLogWriteFailing = true;
        CString text;
        text.Format(
            "the access log could not be written (error %lu); its lines wait for the next try",
            static_cast<unsigned long>(dwError));
        LogEvent(1, platform::kEventFailure, text);
    }
    return false;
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
        m_pLogFile = std::make_unique<CStdioFile>();
    }
    m_strLogFileName.Empty();
    core::CreateLogDirectories(name);
    const UINT nFlags = CStdioFile::modeWrite | CStdioFile::shareDenyWrite | CStdioFile::typeText;
    if (!m_pLogFile->Open(name, nFlags) &&
        !m_pLogFile->Open(name, nFlags | CStdioFile::modeCreate | CStdioFile::modeNoTruncate)) {
        m_pLogFile.reset();
        return;
    }
    m_pLogFile->SeekToEnd();
    m_strLogFileName = name;
}
