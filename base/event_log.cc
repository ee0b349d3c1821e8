#include "base/event_log.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "base/event_throttle.h"
#include "base/thread_heap.h"
#include "platform/event_log_path.h"
#include "platform/messages.h"
#include "platform/time.h"

std::atomic<CStdioFile*> g_pEventLogFile{nullptr};
CCountedLock g_EventLogLock;

namespace {

// The message buffer: a text must fit in it with its NUL.
constexpr DWORD kMessageBufferSize = 128;

std::atomic<ULONGLONG> g_nSizeLimit{0};

// One rate limit per kind of per-connection event; a newly opened log starts them afresh.
std::atomic<int> g_nConnectionEventsPerMinute{0};
core::EventThrottle g_ConnectionEventThrottles[static_cast<int>(core::ConnectionEvent::kCount)];

constexpr UINT kOpenFlags =
    CStdioFile::modeWrite | CStdioFile::shareDenyWrite | CStdioFile::typeText;

// Under the lock, after a write: a file past its limit is moved aside and begun anew (the
// same object, so the open pointer stays). A failed reopen leaves logging off until the next
// open.
void BoundLogSize(CStdioFile* pFile) {
    const ULONGLONG nLimit = g_nSizeLimit.load(std::memory_order_relaxed);
    if (pFile->GetLength() < (nLimit != 0 ? nLimit : core::kEventLogSizeLimit)) {
        return;
    }
    const std::string path = platform::GetEventLogPath();
    pFile->Close();
    std::error_code error;
    std::filesystem::rename(path, path + ".old", error);
    if (!pFile->Open(path.c_str(), kOpenFlags | CStdioFile::modeCreate)) {
        g_pEventLogFile.store(nullptr, std::memory_order_release);
        // The object stays allocated: CloseEventLog no longer sees it, and a writer that
        // loaded the pointer before may still hold it (it is closed, so writes do nothing).
    }
}

void BlankControlCharacters(char* pszText) {
    for (char* p = pszText; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) {
            *p = ' ';
        }
    }
}

}  // namespace

void OpenEventLog() {
    if (g_pEventLogFile.load(std::memory_order_acquire) != nullptr) {
        return;
    }
    g_EventLogLock.Create();
    for (core::EventThrottle& throttle : g_ConnectionEventThrottles) {
        throttle.Reset();
    }
    const std::string path = platform::GetEventLogPath();

    // The file object outlives every thread heap: it is made on the process heap.
    CThreadHeapScope processHeap(0);
    auto pFile = std::make_unique<CStdioFile>();
    const UINT nFlags = kOpenFlags;
    if (!pFile->Open(path.c_str(), nFlags)) {
        // Never truncating: a file that exists but could not be opened (another writer holds
        // it) must not lose its lines.
        platform::CreateEventLogDirectory(path);
        if (!pFile->Open(path.c_str(),
                         nFlags | CStdioFile::modeCreate | CStdioFile::modeNoTruncate)) {
            return;
        }
    }
    pFile->SeekToEnd();
    g_pEventLogFile.store(pFile.release(), std::memory_order_release);
}

void CloseEventLog() {
    CStdioFile* pFile;
    {
        CCountedLockHolder holder(&g_EventLogLock);
        pFile = g_pEventLogFile.exchange(nullptr, std::memory_order_acq_rel);
        if (pFile != nullptr) {
            pFile->Close();
        }
    }
    // The lock's event stays until the program ends (the lock's destructor closes it): a
    // thread that logs while the log closes may still be waiting on it.
    delete pFile;
}

namespace core {

namespace {
std::atomic<bool> g_bErrorsToStandardError{false};
}  // namespace

void SetEventErrorsToStandardError(bool bOn) {
    g_bErrorsToStandardError.store(bOn, std::memory_order_relaxed);
}

bool EventErrorsToStandardError() {
    return g_bErrorsToStandardError.load(std::memory_order_relaxed);
}

void LogEventInserts(WORD wType, DWORD dwMessageId, const char* const* inserts, int nInserts) {
    const bool bToStandardError =
        wType == kEventTypeError && g_bErrorsToStandardError.load(std::memory_order_relaxed);
    if (!bToStandardError && g_pEventLogFile.load(std::memory_order_acquire) == nullptr) {
        return;
    }
    CCountedLockHolder holder(&g_EventLogLock);
    char szText[kMessageBufferSize];
    if (platform::FormatMessageText(dwMessageId, inserts, nInserts, szText, sizeof(szText)) == 0) {
        return;  // no text for the id, a missing insert or a message over the limit
    }
    BlankControlCharacters(szText);
    SYSTEMTIME now;
    GetSystemTime(&now);
    char szLine[kMessageBufferSize + 64];  // the stamp's fields are WORDs: room for any
    snprintf(szLine, sizeof(szLine), "%04u-%02u-%02uT%02u:%02u:%02uZ %s\n", now.wYear, now.wMonth,
             now.wDay, now.wHour, now.wMinute, now.wSecond, szText);
    if (bToStandardError) {
        std::fputs(szLine, stderr);
    }
    CStdioFile* pFile = g_pEventLogFile.load(std::memory_order_acquire);
    if (pFile == nullptr) {
        return;  // closed (or never opened)
    }
    pFile->WriteString(szLine);  // the line feed becomes CR LF
    pFile->Flush();
    BoundLogSize(pFile);
}

void SetEventLogSizeLimit(ULONGLONG nBytes) {
    g_nSizeLimit.store(nBytes, std::memory_order_relaxed);
}

void SetConnectionEventsPerMinute(int nPerMinute) {
    g_nConnectionEventsPerMinute.store(nPerMinute, std::memory_order_relaxed);
}

void LogConnectionEvent(ConnectionEvent kind, WORD wType, DWORD dwMessageId, LPCSTR insert) {
    static constexpr const char* kKindNames[] = {"connection failure", "request socket error",
                                                 "empty request"};
    static_assert(std::size(kKindNames) == static_cast<size_t>(ConnectionEvent::kCount));
    const int nKind = static_cast<int>(kind);
    int nLeftOut = 0;
    const int nPerMinute = g_nConnectionEventsPerMinute.load(std::memory_order_relaxed);
    const bool bAdmitted = g_ConnectionEventThrottles[nKind].Admit(
        GetTickCount64(), &nLeftOut, nPerMinute > 0 ? nPerMinute : EventThrottle::kPerMinute);
    if (nLeftOut > 0) {
        CString text;
        text.Format("%d more %s events of the last minute were not logged", nLeftOut,
                    kKindNames[nKind]);
        LogEvent(2, platform::kEventWarning, text);
    }
    if (bAdmitted) {
        LogEvent(wType, dwMessageId, insert);
    }
}

}  // namespace core
