#include "http/rule_file_cache.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/change_counter.h"
#include "base/event_log.h"
#include "base/holders.h"
#include "base/thread_heap.h"
#include "http/access_rules.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/handles.h"
#include "platform/time.h"

CRuleFileCache g_RuleFileCache;

namespace {

constexpr size_t kRuleFileNameLength = sizeof RULE_FILE_NAME - 1;

enum class RuleFileRead { kMissing, kRead, kUntrusted };

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           platform::EqualsNoCaseAscii(text.substr(text.size() - suffix.size()), suffix);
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

// Fills pList with the rules of file: none when it is missing, the one deny-everything line
// when it cannot be trusted.
void ReadRuleList(const CString& file, CRuleList* pList) {
    pList->m_Lines.RemoveAll();
    if (ReadRuleLines(file, pList->m_Lines) == RuleFileRead::kUntrusted) {
        pList->m_Lines.RemoveAll();
        pList->m_Lines.AddTail(CString(http::kDenyEverythingRule));
        LogEvent(2, platform::kEventWarning,
                 CString("rule file cannot be read, access denied: ") + file);
    }
}

// Splits path after its last '/' into its directory and the document's name (empty for the
// directory itself). False when path has no '/'.
bool SplitRulePath(LPCSTR path, std::string* pDirectory, std::string* pName) {
    LPCSTR pSlash = std::strrchr(path, '/');
    if (pSlash == nullptr) {
        return false;
    }
    pDirectory->assign(path, static_cast<size_t>(pSlash + 1 - path));
    pName->assign(pSlash + 1);
    return true;
}

// Reads the directory's names, then its own rule file and its document rule files (the
// process heap installed).
void ReadDirectory(CRuleFileCache::Directory* pDir) {
    bool bOwn = false;
    bool bOverflow = false;
    std::vector<std::string> names;
    const bool bRead =
        platform::VisitDirectoryNames(pDir->strPath.c_str(), [&](const char* pszName) {
            const size_t nName = std::strlen(pszName);
            if (nName < kRuleFileNameLength ||
                std::memcmp(pszName + nName - kRuleFileNameLength, RULE_FILE_NAME,
                            kRuleFileNameLength) != 0) {
                return;
            }
            if (nName == kRuleFileNameLength) {
                bOwn = true;
            } else if (names.size() < http::kMaxDocumentRuleFiles) {
                names.emplace_back(pszName, nName - kRuleFileNameLength);
            } else {
                bOverflow = true;
            }
        });
    const CString directory(pDir->strPath.c_str());
    if (!bRead) {
        const DWORD dwError = GetLastError();
        // No such directory holds no rule files; one that cannot be listed is asked file by
        // file.
        pDir->bListed = dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
        if (!pDir->bListed) {
            ReadRuleList(directory + RULE_FILE_NAME, &pDir->own);
        }
        return;
    }
    pDir->bListed = !bOverflow;
    if (bOwn) {
        ReadRuleList(directory + RULE_FILE_NAME, &pDir->own);
    }
    for (const std::string& name : names) {
        ReadRuleList(directory + name.c_str() + RULE_FILE_NAME, &pDir->documents[name]);
    }
}

// The list the directory's entry holds for name; NULL when it does not know. *pbNone is set
// when it knows that name has no rule file.
const CRuleList* FindInDirectory(const CRuleFileCache::Directory& dir, const std::string& name,
                                 bool* pbNone) {
    *pbNone = false;
    if (name.empty()) {
        return &dir.own;
    }
    const auto it = dir.documents.find(name);
    if (it != dir.documents.end()) {
        return &it->second;
    }
    *pbNone = dir.bListed;
    return nullptr;
}

// Copies what dir knows of name into pOut on the caller's heap; false when it does not know.
bool AnswerFrom(const CRuleFileCache::Directory& dir, const std::string& name, CRuleList* pOut,
                HANDLE hCallerHeap) {
    bool bNone = false;
    const CRuleList* pFound = FindInDirectory(dir, name, &bNone);
    if (pFound == nullptr && !bNone) {
        return false;
    }
    CThreadHeapScope callerHeap(hCallerHeap);
    if (pFound != nullptr) {
        pOut->CopyFrom(*pFound);
    } else {
        pOut->m_Lines.RemoveAll();
    }
    return true;
}

enum class RuleLookup { kKnown, kNoDirectory, kNoName };

// TRUE when the directory is due to be made most recently used: more than a quarter of the
// bound were made so since it was (for a bound below 64, any: an exact order). Caller holds the
// cache's lock, shared or alone.
bool IsDueToMove(const CRuleFileCache& cache, const CRuleFileCache::Directory& dir) {
    const ULONGLONG nSlack = cache.m_nMaxDirectories < 64 ? 0 : cache.m_nMaxDirectories / 4;
    return cache.m_nMoves - dir.nMovedAt > nSlack;
}

// Makes the entry most recently used (caller holds the cache's lock alone).
void MakeMostRecent(CRuleFileCache& cache, std::list<CRuleFileCache::Directory>::iterator it) {
    cache.m_Order.splice(cache.m_Order.begin(), cache.m_Order, it);
    it->nMovedAt = ++cache.m_nMoves;
}

// Empties the cache after a configuration save, else answers from the directory's entry. A
// current cache is read under a shared hold; emptying it and moving the entry to the recent
// end (when it is due) take the lock alone. *pnGeneration: the generation looked at.
RuleLookup LookUp(const std::string& directory, const std::string& name, CRuleList* pOut,
                  ULONGLONG* pnGeneration) {
    const HANDLE hCallerHeap = g_hThreadHeap;
    CThreadHeapScope heap(0);
    CRuleFileCache& cache = g_RuleFileCache;
    const ULONGLONG dwChangeTick = g_ConfigChangeCounter.GetChangeTick();
    {
        CCountedSharedHolder shared(&cache.m_Lock);
        if (cache.m_dwFillTick >= dwChangeTick) {
            *pnGeneration = cache.m_nGeneration;
            const auto it = cache.m_Index.find(directory);
            if (it == cache.m_Index.end()) {
                return RuleLookup::kNoDirectory;
            }
            if (!IsDueToMove(cache, *it->second)) {
                return AnswerFrom(*it->second, name, pOut, hCallerHeap) ? RuleLookup::kKnown
                                                                        : RuleLookup::kNoName;
            }
        }
    }
    CCountedLockHolder holder(&cache.m_Lock);
    if (cache.m_dwFillTick < dwChangeTick) {
        cache.Empty();
        // The change tick read before emptying, not the time: a save signalled from here on,
        // even within this millisecond, empties the cache again.
        cache.m_dwFillTick = dwChangeTick;
    }
    *pnGeneration = cache.m_nGeneration;
    const auto it = cache.m_Index.find(directory);
    if (it == cache.m_Index.end()) {
        return RuleLookup::kNoDirectory;
    }
    if (IsDueToMove(cache, *it->second)) {
        MakeMostRecent(cache, it->second);
    }
    return AnswerFrom(*it->second, name, pOut, hCallerHeap) ? RuleLookup::kKnown
                                                            : RuleLookup::kNoName;
}

// Keeps a directory read at generation nGeneration, unless the cache was emptied since or
// another request kept it first (caller holds the process heap).
void KeepDirectory(std::unique_ptr<CRuleFileCache::Directory> pDir, ULONGLONG nGeneration) {
    CRuleFileCache& cache = g_RuleFileCache;
    CCountedLockHolder holder(&cache.m_Lock);
    if (cache.m_nGeneration != nGeneration || cache.m_Index.count(pDir->strPath) != 0) {
        return;
    }
    cache.m_Order.push_front(std::move(*pDir));
    cache.m_Order.front().nMovedAt = ++cache.m_nMoves;
    cache.m_Index.emplace(cache.m_Order.front().strPath, cache.m_Order.begin());
    while (cache.m_Order.size() > cache.m_nMaxDirectories) {
        cache.m_Index.erase(cache.m_Order.back().strPath);
        cache.m_Order.pop_back();
    }
}

// Keeps the rules read for a document of a directory that could not be listed.
void KeepDocument(const std::string& directory, const std::string& name, const CRuleList& list,
                  ULONGLONG nGeneration) {
    CThreadHeapScope heap(0);
    CRuleFileCache& cache = g_RuleFileCache;
    CCountedLockHolder holder(&cache.m_Lock);
    const auto it = cache.m_Index.find(directory);
    if (cache.m_nGeneration != nGeneration || it == cache.m_Index.end()) {
        return;
    }
    CRuleFileCache::Directory& dir = *it->second;
    if (name.empty()) {
        dir.own.CopyFrom(list);
    } else if (dir.documents.size() < http::kMaxDocumentRuleFiles) {
        dir.documents[name].CopyFrom(list);
    }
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

CRuleFileCache::CRuleFileCache()
    : m_dwFillTick(0), m_nGeneration(0), m_nMaxDirectories(http::kMaxRuleDirectories) {}

CRuleFileCache::~CRuleFileCache() {
    CThreadHeapScope heap(0);
    Empty();
}

void CRuleFileCache::Empty() {
    m_Index.clear();
    m_Order.clear();
    ++m_nGeneration;
}

// Both are asked for every name a listing shows and every path the cache opens: no text is
// built for the comparison.
BOOL IsRuleFileName(LPCSTR name) {
    if (name == nullptr) {
        return FALSE;
    }
    LPCSTR pDot = std::strrchr(name, '.');
    return pDot != nullptr && platform::EqualsNoCaseAscii(pDot, RULE_FILE_NAME) ? TRUE : FALSE;
}

BOOL IsRuleFileOrBackupName(LPCSTR name) {
    if (name == nullptr) {
        return FALSE;
    }
    if (IsRuleFileName(name)) {
        return TRUE;
    }
    const std::string_view text(name);
    const std::string_view suffix(RULE_FILE_BACKUP_SUFFIX);
    return EndsWithNoCase(text, suffix) &&
                   EndsWithNoCase(text.substr(0, text.size() - suffix.size()), RULE_FILE_NAME)
               ? TRUE
               : FALSE;
}

BOOL RuleCacheLookup(LPCSTR path, CRuleList* pOut) {
    std::string directory;
    std::string name;
    ULONGLONG nGeneration = 0;
    return SplitRulePath(path, &directory, &name) &&
                   LookUp(directory, name, pOut, &nGeneration) == RuleLookup::kKnown
               ? TRUE
               : FALSE;
}

void RuleCacheStore(LPCSTR path, int nLength, const CRuleList* pList) {
    std::string directory;
    std::string name;
    CRuleList ignored;
    ULONGLONG nGeneration = 0;
    const CString text(path, nLength);
    if (!SplitRulePath(text, &directory, &name)) {
        return;
    }
    if (LookUp(directory, name, &ignored, &nGeneration) == RuleLookup::kNoDirectory) {
        CThreadHeapScope heap(0);
        auto pDir = std::make_unique<CRuleFileCache::Directory>();
        pDir->strPath = directory;
        KeepDirectory(std::move(pDir), nGeneration);
    }
    KeepDocument(directory, name, *pList, nGeneration);
}

void ForgetRuleFiles() {
    CThreadHeapScope heap(0);
    CCountedLockHolder holder(&g_RuleFileCache.m_Lock);
    g_RuleFileCache.Empty();
}

size_t RuleCacheDirectoryCount() {
    CCountedLockHolder holder(&g_RuleFileCache.m_Lock);
    return g_RuleFileCache.m_Index.size();
}

void LoadRuleFile(CRuleList* pList, LPCSTR path) {
    if (path == nullptr) {
        path = "";
    }
    std::string directory;
    std::string name;
    if (!SplitRulePath(path, &directory, &name)) {
        ReadRuleList(CString(path) + RULE_FILE_NAME, pList);
        return;
    }
    ULONGLONG nGeneration = 0;
    switch (LookUp(directory, name, pList, &nGeneration)) {
        case RuleLookup::kKnown:
            return;
        case RuleLookup::kNoName:
            ReadRuleList(CString(path) + RULE_FILE_NAME, pList);
            KeepDocument(directory, name, *pList, nGeneration);
            return;
        case RuleLookup::kNoDirectory:
            break;
    }
    const HANDLE hCallerHeap = g_hThreadHeap;
    CThreadHeapScope heap(0);
    auto pDir = std::make_unique<CRuleFileCache::Directory>();
    pDir->strPath = directory;
    ReadDirectory(pDir.get());
    if (!AnswerFrom(*pDir, name, pList, hCallerHeap)) {
        // Not listed: this document's file is read now, and kept with the directory.
        CRuleList list;
        ReadRuleList(CString(path) + RULE_FILE_NAME, &list);
        if (pDir->documents.size() < http::kMaxDocumentRuleFiles) {
            pDir->documents[name] = list;
        }
        CThreadHeapScope callerHeap(hCallerHeap);
        pList->CopyFrom(list);
    }
    KeepDirectory(std::move(pDir), nGeneration);
}

BOOL WriteRuleFile(CRuleList* pList, LPCSTR path) {
    const CString file = CString(path) + RULE_FILE_NAME;
    if (pList->m_Lines.IsEmpty()) {
        std::remove(file);
        return TRUE;
    }
    // The new lines go to a file of their own in the same directory (under the backup's name,
    // which the server never serves and the directory walk skips), then replace the old file
    // in one rename: a request in between reads the old rules, never a missing file.
    const CString temporary = file + RULE_FILE_BACKUP_SUFFIX;
    CStdioFile out;
    bool bWritten =
        out.Open(temporary, CStdioFile::modeCreate | CStdioFile::modeWrite |
                                CStdioFile::shareDenyWrite | CStdioFile::typeText) != FALSE;
    const bool bCreated = bWritten;
    for (POSITION pos = pList->m_Lines.GetHeadPosition(); bWritten && pos != nullptr;) {
        bWritten = out.WriteString(pList->m_Lines.GetNext(pos) + "\n") != FALSE;
    }
    if (bWritten) {
        bWritten = out.Flush() != FALSE;
    }
    out.Close();
    if (bWritten && std::rename(temporary, file) == 0) {
        return TRUE;
    }
    if (bCreated) {
        std::remove(temporary);
    }
    return FALSE;
}

void InitRuleFileCache() {
    CThreadHeapScope heap(0);
    g_RuleFileCache.Empty();
    g_RuleFileCache.m_dwFillTick = 0;
}

void FreeRuleFileCache() {
    CThreadHeapScope heap(0);
    g_RuleFileCache.Empty();
}
