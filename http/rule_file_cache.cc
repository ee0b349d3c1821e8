#include "http/rule_file_cache.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/change_counter.h"
#include "base/event_log.h"
#include "base/holders.h"
#include "base/thread_heap.h"
#include "http/access_rules.h"
#include "platform/file.h"
#include "platform/handles.h"
#include "platform/time.h"

CRuleFileCache g_RuleFileCache;

namespace {

// The bucket count of the cache once the server has started.
constexpr UINT kRuleCacheBuckets = 1023;

enum class RuleFileRead { kMissing, kRead, kUntrusted };

bool EndsWithNoCase(LPCSTR text, LPCSTR suffix) {
    const size_t nText = std::strlen(text);
    const size_t nSuffix = std::strlen(suffix);
    return nText >= nSuffix && CString(text + nText - nSuffix).CompareNoCase(suffix) == 0;
}

bool IsCommentOrEmpty(const CString& line) {
    return line.IsEmpty() || std::strchr(RULE_FILE_COMMENT_CHARS, line[0]) != nullptr;
}

// Reads the whole file (at most kMaxRuleFileSize bytes) and splits it into rule lines.
RuleFileRead ReadRuleLines(const CString& file, CStringLineList& lines) {
    const HANDLE hOpened = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (hOpened == INVALID_HANDLE_VALUE) {
        const DWORD dwError = GetLastError();
        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND
                   ? RuleFileRead::kMissing
                   : RuleFileRead::kUntrusted;
    }
    CHandleHolder hFile(hOpened);
    std::vector<char> data;
    bool bComplete = false;
    for (;;) {
        char chunk[4096];
        DWORD nRead = 0;
        if (!ReadFile(hFile, chunk, sizeof chunk, &nRead, nullptr)) {
            break;
        }
        if (nRead == 0) {
            bComplete = true;
            break;
        }
        if (data.size() + nRead > static_cast<size_t>(http::kMaxRuleFileSize)) {
            break;
        }
        data.insert(data.end(), chunk, chunk + nRead);
    }
    hFile.Close();
    if (!bComplete || !http::SplitRuleText(data.data(), data.size(), lines)) {
        return RuleFileRead::kUntrusted;
    }
    return RuleFileRead::kRead;
}

}  // namespace

namespace http {

bool SplitRuleText(const char* pData, size_t nSize, CStringLineList& lines) {
    if (nSize > 0 && std::memchr(pData, '\0', nSize) != nullptr) {
        return false;
    }
    size_t nStart = 0;
    while (nStart < nSize) {
        size_t nEnd = nStart;
        while (nEnd < nSize && pData[nEnd] != '\n') {
            ++nEnd;
        }
        size_t nLength = nEnd - nStart;
        if (nLength > 0 && pData[nStart + nLength - 1] == '\r') {
            --nLength;
        }
        if (nLength > static_cast<size_t>(kMaxRuleLineLength)) {
            return false;
        }
        CString line(pData + nStart, static_cast<int>(nLength));
        line.Trim();
        if (!IsCommentOrEmpty(line)) {
            lines.AddTail(line);
        }
        nStart = nEnd + 1;
    }
    return true;
}

}  // namespace http

CRuleFileCache::CRuleFileCache() : m_Table(10), m_dwFillTick(0) {}

CRuleFileCache::~CRuleFileCache() {
    CThreadHeapScope heap(0);
    m_Table.RemoveAll();
}

BOOL IsRuleFileName(LPCSTR name) {
    if (name == nullptr) {
        return FALSE;
    }
    LPCSTR pDot = std::strrchr(name, '.');
    return pDot != nullptr && CString(pDot).CompareNoCase(RULE_FILE_NAME) == 0;
}

BOOL IsRuleFileOrBackupName(LPCSTR name) {
    if (IsRuleFileName(name)) {
        return TRUE;
    }
    const CString backup = CString(RULE_FILE_NAME) + RULE_FILE_BACKUP_SUFFIX;
    return name != nullptr && EndsWithNoCase(name, backup) ? TRUE : FALSE;
}

BOOL RuleCacheLookup(LPCSTR path, CRuleList* pOut) {
    const HANDLE hCallerHeap = g_hThreadHeap;
    CThreadHeapScope heap(0);
    const ULONGLONG dwChangeTick = g_ConfigChangeCounter.GetChangeTick();
    CCountedLockHolder holder(&g_RuleFileCache.m_Lock);
    if (g_RuleFileCache.m_dwFillTick < dwChangeTick) {
        g_RuleFileCache.m_Table.RemoveAll();
        // The change tick read before emptying, not the time: a save signalled from here on,
        // even within this millisecond, empties the cache again.
        g_RuleFileCache.m_dwFillTick = dwChangeTick;
        return FALSE;
    }
    const CRuleList* pFound = g_RuleFileCache.m_Table.PLookup(path);
    if (pFound == nullptr) {
        return FALSE;
    }
    // The caller's list lives on the caller's heap.
    CThreadHeapScope callerHeap(hCallerHeap);
    pOut->CopyFrom(*pFound);
    return TRUE;
}

void RuleCacheStore(LPCSTR path, int nLength, const CRuleList* pList) {
    CThreadHeapScope heap(0);
    const CString key(path, nLength);
    CCountedLockHolder holder(&g_RuleFileCache.m_Lock);
    g_RuleFileCache.m_Table[key].CopyFrom(*pList);
}

void LoadRuleFile(CRuleList* pList, LPCSTR path) {
    if (path == nullptr) {
        path = "";
    }
    if (RuleCacheLookup(path, pList)) {
        return;
    }
    pList->m_Lines.RemoveAll();
    const CString file = CString(path) + RULE_FILE_NAME;
    if (ReadRuleLines(file, pList->m_Lines) == RuleFileRead::kUntrusted) {
        pList->m_Lines.RemoveAll();
        pList->m_Lines.AddTail(CString(http::kDenyEverythingRule));
        LogEvent(2, platform::kEventWarning,
                 CString("rule file cannot be read, access denied: ") + file);
    }
    RuleCacheStore(path, static_cast<int>(std::strlen(path)), pList);
}

BOOL WriteRuleFile(CRuleList* pList, LPCSTR path) {
    const CString file = CString(path) + RULE_FILE_NAME;
    const CString backup = file + RULE_FILE_BACKUP_SUFFIX;
    if (pList->m_Lines.IsEmpty()) {
        std::remove(file);
        return TRUE;
    }
    std::rename(file, backup);
    CStdioFile out;
    bool bWritten = out.Open(file, CStdioFile::modeCreate | CStdioFile::modeWrite |
                                       CStdioFile::shareDenyWrite | CStdioFile::typeText) != FALSE;
    for (POSITION pos = pList->m_Lines.GetHeadPosition(); bWritten && pos != nullptr;) {
        bWritten = out.WriteString(pList->m_Lines.GetNext(pos) + "\n") != FALSE;
    }
    if (bWritten) {
        bWritten = out.Flush() != FALSE;
    }
    const bool bCreated = out.IsOpen();
    out.Close();
    if (bCreated && bWritten) {
        std::remove(backup);
        return TRUE;
    }
    if (bCreated) {
        std::remove(file);
    }
    std::rename(backup, file);
    return FALSE;
}

void InitRuleFileCache() {
    CThreadHeapScope heap(0);
    g_RuleFileCache.m_Table.RemoveAll();
    g_RuleFileCache.m_Table.InitHashTable(kRuleCacheBuckets, TRUE);
    g_RuleFileCache.m_dwFillTick = 0;
}

void FreeRuleFileCache() {
    CThreadHeapScope heap(0);
    g_RuleFileCache.m_Table.RemoveAll();
}
