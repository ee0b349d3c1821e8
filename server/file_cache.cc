#include "server/file_cache.h"

#include <cstdio>
#include <cstring>

#include "base/change_counter.h"
#include "base/dates.h"
#include "base/thread_heap.h"
#include "platform/dirwatch.h"
#include "platform/filemap.h"
#include "platform/handles.h"
#include "platform/identity.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/wait.h"
#include "templates/tag_names.h"

namespace {

constexpr DWORD kWatchFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                               FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
// Files from this size on are not served (sizes travel as DWORD).
constexpr ULONGLONG kMaxFileSize = 0xFFFFFFFFull;

bool SameFile(const platform::FileInfo& a, const platform::FileInfo& b) {
    return a.nSize == b.nSize && a.nModifiedSeconds == b.nModifiedSeconds && a.nInode == b.nInode &&
           a.nDevice == b.nDevice;
}

// Opens path for reading, as every borrowed handle is opened.
HANDLE OpenForReading(LPCSTR path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

void AppendHeader(CTextBuffer& out, LPCSTR name, LPCSTR value) {
    out.Append(name);
    out.Append(value);
    out.Append("\r\n", 2);
}

}  // namespace

// ---- CCachedFile -------------------------------------------------------------------------------

CCachedFile::CCachedFile()
    : m_pNext(this),
      m_pPrev(this),
      m_nUseCount(0),
      m_nShard(0),
      m_ftLastWrite{},
      m_dwExpiry(EXPIRY_RELEASED),
      m_dwFlags(0),
      m_hFileQueue{},
      m_hMapping(nullptr),
      m_dwSize(0),
      m_nRootLength(0) {}

CCachedFile::~CCachedFile() {
    Cleanup();
}

int CCachedFile::QueuedHandles() const {
    int nQueued = 0;
    const int nSlots = std::atomic_ref<int>(const_cast<int&>(m_nQueueSlots)).load();
    for (int i = 0; i < nSlots; ++i) {
        if (std::atomic_ref<HANDLE>(const_cast<HANDLE&>(m_hFileQueue[i]))
                .load(std::memory_order_relaxed) != nullptr) {
            ++nQueued;
        }
    }
    return nQueued;
}

HANDLE CCachedFile::TakeQueuedHandle() {
    const int nSlots = std::atomic_ref<int>(m_nQueueSlots).load(std::memory_order_acquire);
    for (int i = 0; i < nSlots; ++i) {
        std::atomic_ref<HANDLE> queued(m_hFileQueue[i]);
        if (queued.load(std::memory_order_relaxed) != nullptr) {
            const HANDLE h = queued.exchange(nullptr, std::memory_order_acq_rel);
            if (h != nullptr) {
                return h;
            }
        }
    }
    return INVALID_HANDLE_VALUE;
}

BOOL CCachedFile::QueueHandle(HANDLE hFile) {
    std::atomic_ref<int> slots(m_nQueueSlots);
    int nSlots = slots.load(std::memory_order_acquire);
    for (int i = 0; i < nSlots; ++i) {
        std::atomic_ref<HANDLE> queued(m_hFileQueue[i]);
        HANDLE hEmpty = nullptr;
        if (queued.load(std::memory_order_relaxed) == nullptr &&
            queued.compare_exchange_strong(hEmpty, hFile, std::memory_order_acq_rel)) {
            return TRUE;
        }
    }
    // Every slot in use is full: one more, claimed by raising the count (the slots beyond it
    // are empty, and only the one that raised it writes there).
    while (nSlots < HANDLE_QUEUE_SIZE - 1) {
        if (slots.compare_exchange_weak(nSlots, nSlots + 1, std::memory_order_acq_rel)) {
            std::atomic_ref<HANDLE>(m_hFileQueue[nSlots]).store(hFile, std::memory_order_release);
            return TRUE;
        }
    }
    return FALSE;
}

void CCachedFile::CloseQueuedHandles() {
    for (HANDLE h = TakeQueuedHandle(); h != INVALID_HANDLE_VALUE; h = TakeQueuedHandle()) {
        CloseHandle(h);
    }
    m_nQueueSlots = 0;  // (under the lock alone, or by the owner: every slot is empty)
}

std::shared_ptr<const void> CCachedFile::GetParsedForm() const {
    CCountedLockHolder holder(&m_ParsedFormLock);
    return m_ParsedForm;
}

void CCachedFile::SetParsedForm(std::shared_ptr<const void> form) {
    {
        CCountedLockHolder holder(&m_ParsedFormLock);
        m_ParsedForm.swap(form);
    }
    // form now holds what the slot held; it is released here, outside the lock.
}

void CCachedFile::Cleanup() {
    SetParsedForm(nullptr);
    m_View.Unmap();
    if (m_hMapping != nullptr) {
        CloseHandle(m_hMapping);
        m_hMapping = nullptr;
    }
    CloseQueuedHandles();
}

BOOL CCachedFile::MapBytes(HANDLE hFile) {
    SetParsedForm(nullptr);
    if (m_dwSize == 0) {
        return TRUE;  // an empty page has no bytes to map
    }
    m_View.Unmap();
    if (m_hMapping != nullptr) {
        CloseHandle(m_hMapping);
        m_hMapping = nullptr;
    }
    m_hMapping = CreateFileMappingA(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (m_hMapping == nullptr) {
        return FALSE;
    }
    if (m_View.Map(m_hMapping, FILE_MAP_READ, 0, 0, 0) == nullptr) {
        const DWORD dwError = GetLastError();
        CloseHandle(m_hMapping);
        m_hMapping = nullptr;
        SetLastError(dwError);
        return FALSE;
    }
    // The view is a private copy: it may hold fewer bytes than the size seen at open when the
    // file shrank meanwhile. The page is expanded from what was read.
    platform::FileInfo info;
    if (platform::GetFileInfo(hFile, &info) && info.nSize < m_dwSize) {
        m_dwSize = static_cast<DWORD>(info.nSize);
    }
    return TRUE;
}

void CCachedFile::BuildHeaders() {
    m_Headers.Init(2048);
    if (IsTemplate()) {
        m_Headers.Append(core::kTemplateHeaderLine);
    } else {
        m_Headers.Append(core::kPlainFileHeaderLine);
        char size[16];
        std::snprintf(size, sizeof size, "%u", m_dwSize);
        AppendHeader(m_Headers, "Content-Length: ", size);
        if (!m_strContentType.IsEmpty()) {
            AppendHeader(m_Headers, "Content-Type: ", m_strContentType);
        }
    }
    AppendHeader(m_Headers, "Server: ", templates::names::kProductText);
    if (!m_strLastModified.IsEmpty()) {
        AppendHeader(m_Headers, "Last-Modified: ", m_strLastModified);
    }
}

HANDLE CCachedFile::Open(core::FileCacheSite* pSite, LPCSTR path) {
    m_dwFlags = 0;
    m_strUrl = path;

    // 1. The path table answers with a redirect.
    CString target;
    if (pSite->FindRedirect(platform::Lowered(m_strUrl), target)) {
        m_strExtra = target;
        m_dwFlags |= CACHED_REDIRECT;
        return INVALID_HANDLE_VALUE;
    }

    // 2. A virtual directory by the first component, else the document root.
    LPCSTR pFirst = path;
    while (*pFirst == '/') {
        ++pFirst;
    }
    LPCSTR pFirstEnd = std::strchr(pFirst, '/');
    if (pFirstEnd == nullptr) {
        pFirstEnd = pFirst + std::strlen(pFirst);
    }
    const CString alias = platform::Lowered(CString(pFirst, static_cast<int>(pFirstEnd - pFirst)));
    LPCSTR pWalk = path;
    CString handlerAlias;
    CString directory;
    if (!alias.IsEmpty() && pSite->FindVirtualDirectory(alias, directory, m_VdirRules)) {
        m_dwFlags |= CACHED_VIRTUAL_DIR;
        m_strPath = directory;
        handlerAlias = alias;
        pWalk = pFirstEnd;
    } else {
        m_VdirRules.m_Lines.RemoveAll();
        m_strPath = pSite->GetDocumentRoot();
    }
    // 3. Nothing is served without a root: an empty one would map URLs onto the file system's.
    m_nRootLength = m_strPath.GetLength();
    if (m_nRootLength == 0) {
        m_dwFlags |= CACHED_NOT_FOUND;
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    // 4. The components below the root.
    for (LPCSTR p = pWalk; *p == '/';) {
        ++p;
        LPCSTR pEnd = std::strchr(p, '/');
        if (pEnd == nullptr) {
            pEnd = p + std::strlen(p);
        }
        if (m_strPath[m_strPath.GetLength() - 1] != '/') {
            m_strPath += '/';
        }
        const CString component(p, static_cast<int>(pEnd - p));
        p = pEnd;
        if (component.IsEmpty()) {
            continue;
        }
        if (component == "." || component == ".." || pSite->IsHiddenName(component)) {
            m_dwFlags |= CACHED_NOT_FOUND;
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        m_strPath += component;
        const int nDot = component.ReverseFind('.');
        CNamedRecord record;
        if (nDot >= 0 &&
            pSite->FindHandler(handlerAlias, platform::Lowered(component.Mid(nDot + 1)), record)) {
            m_Handler = record;
            m_strExtra = p;
            pSite->MapUrlToPath(m_strPathTranslated, m_strExtra);
            m_strScriptName = component;
            m_strUrl = CString(path, static_cast<int>(p - path));
            m_dwFlags |= CACHED_PROGRAM;
            return INVALID_HANDLE_VALUE;
        }
    }

    // 5. A directory: its first default document, else the directory itself.
    if (m_strPath[m_strPath.GetLength() - 1] == '/') {
        const CString documents = pSite->GetDefaultDocuments();
        LPCSTR cursor = documents;
        for (;;) {
            while (*cursor && std::strchr(" ,;", *cursor)) {
                ++cursor;
            }
            LPCSTR pStart = cursor;
            while (*cursor && !std::strchr(" ,;", *cursor)) {
                ++cursor;
            }
            if (cursor == pStart) {
                break;
            }
            const CString candidate =
                m_strPath + CString(pStart, static_cast<int>(cursor - pStart));
            if (GetFileAttributesA(candidate) != INVALID_FILE_ATTRIBUTES) {
                m_strPath = candidate;
                break;
            }
        }
        if (m_strPath[m_strPath.GetLength() - 1] == '/') {
            m_dwFlags |= CACHED_DIRECTORY;
            return INVALID_HANDLE_VALUE;
        }
    }

    // 6. Image maps are answered by their own handler, with the document's rules.
    const int nDot = m_strPath.ReverseFind('.');
    const int nSlash = m_strPath.ReverseFind('/');
    const bool bImageMap =
        nDot > nSlash && m_strPath.Mid(nDot + 1).CompareNoCase(core::kImageMapExtension) == 0;
    if (bImageMap) {
        LoadRulesAndType(pSite);
        m_dwFlags |= CACHED_IMAGE_MAP;
        return INVALID_HANDLE_VALUE;
    }

    // 7. The file itself, opened and looked at once; nothing there is a remembered miss.
    CHandleHolder file(platform::OpenFileForReading(m_strPath, &m_Info));
    if (file.m_h == INVALID_HANDLE_VALUE) {
        file.m_h = nullptr;
        if (m_Info.bDirectory) {
            m_strExtra = m_strUrl + "/";
            m_dwFlags |= CACHED_REDIRECT;
            return INVALID_HANDLE_VALUE;
        }
        const DWORD dwError = GetLastError();
        m_dwFlags |= CACHED_NOT_FOUND;
        if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND) {
            m_dwFlags |= CACHED_ABSENT;
        }
        return INVALID_HANDLE_VALUE;
    }
    if (m_Info.nSize > kMaxFileSize) {
        file.Close();
        m_dwFlags |= CACHED_NOT_FOUND;
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }

    // 8. The document's own rules and its content type.
    LoadRulesAndType(pSite);

    // 9. Opened.
    m_dwFlags |= CACHED_MAPPED;
    m_dwSize = static_cast<DWORD>(m_Info.nSize);

    // 10. Template pages: the marker near the start of a text file, or the template type.
    const bool bText = std::strncmp(m_strContentType, core::kTextTypePrefix,
                                    sizeof core::kTextTypePrefix - 1) == 0;
    char head[core::kTemplateMarkerWindow + core::kTemplateMarkerLength];
    const DWORD nHead = m_dwSize < sizeof head ? m_dwSize : static_cast<DWORD>(sizeof head);
    const int nRead = bText && nHead > 0 ? platform::ReadFileAt(file, 0, head, nHead) : 0;
    if (nRead > 0) {
        const int nWindow =
            nRead < core::kTemplateMarkerWindow ? nRead : core::kTemplateMarkerWindow;
        const void* pPercent = std::memchr(head, '%', static_cast<size_t>(nWindow));
        if (pPercent != nullptr) {
            const int nAt = static_cast<int>(static_cast<const char*>(pPercent) - head);
            if (nAt + core::kTemplateMarkerLength <= nRead &&
                CString(head + nAt, core::kTemplateMarkerLength)
                        .CompareNoCase(core::kTemplateMarker) == 0) {
                m_dwFlags |= CACHED_TEMPLATE;
            }
        }
    }
    if (m_strContentType == core::kTemplateContentType) {
        m_dwFlags |= CACHED_TEMPLATE;
        m_strContentType = core::kTemplateOutputType;
    }
    if (IsTemplate() && !MapBytes(file)) {
        const DWORD dwError = GetLastError();
        file.Close();
        m_dwFlags = (m_dwFlags & ~CACHED_MAPPED) | CACHED_NOT_FOUND;
        SetLastError(dwError);
        return INVALID_HANDLE_VALUE;
    }

    // 11. and 12. The time and the prepared header lines.
    m_ftLastWrite = platform::FileTimeFromUnix(m_Info.nModifiedSeconds);
    SYSTEMTIME st;
    m_strLastModified.Empty();
    if (FileTimeToSystemTime(&m_ftLastWrite, &st)) {
        FormatHttpDateString(m_strLastModified, &st);
    }
    BuildHeaders();
    SetLastError(ERROR_SUCCESS);
    const HANDLE hFile = file.m_h;
    file.m_h = nullptr;
    return hFile;
}

void CCachedFile::LoadRulesAndType(core::FileCacheSite* pSite) {
    pSite->LoadFileRules(&m_FileRules, m_strPath);
    pSite->GetContentType(m_strContentType, m_strPath);
    m_strContentType.MakeLower();
}

// ---- CFileCache --------------------------------------------------------------------------------

CFileCache::CFileCache()
    : m_nMaxEntries(2),
      m_dwHoldMs(15360),
      m_bCopyData(FALSE),
      m_pSite(nullptr),
      m_hWatchThread(nullptr),
      m_hExpiryThread(nullptr),
      m_hExpiryStop(nullptr),
      m_hWatchRebuilt(nullptr),
      m_dwWatchSleepMs(WATCH_SLEEP_MS),
      m_bRunning(false) {}

CFileCache::~CFileCache() {
    Shutdown();
}

void CFileCache::Init(core::FileCacheSite* pSite, int nMaxEntries, BOOL bCopyData, DWORD dwHoldMs) {
    CThreadHeapScope heap(0);
    m_pSite = pSite;
    m_nMaxEntries = nMaxEntries < 2 ? 2 : nMaxEntries;
    m_bCopyData = bCopyData;
    m_dwHoldMs = dwHoldMs == 0 ? 1 : dwHoldMs;
    // Shards of at least kMinShardEntries entries each, so a small cache keeps one exact ring.
    m_nShards = 1;
    while (m_nShards < kMaxShards && m_nShards * 2 * kMinShardEntries <= m_nMaxEntries) {
        m_nShards *= 2;
    }
    m_pShards = std::make_unique<Shard[]>(static_cast<size_t>(m_nShards));
    for (int i = 0; i < m_nShards; ++i) {
        Shard& shard = m_pShards[i];
        shard.m_nMaxEntries = m_nMaxEntries / m_nShards + (i < m_nMaxEntries % m_nShards ? 1 : 0);
        shard.m_nRelinkSlack = shard.m_nMaxEntries < kMinShardEntries
                                   ? 0
                                   : static_cast<ULONGLONG>(shard.m_nMaxEntries / 4);
        shard.m_Table.InitHashTable(static_cast<UINT>(2 * shard.m_nMaxEntries - 1), TRUE);
    }
    size_t nMissSlots = 1;
    while (nMissSlots < static_cast<size_t>(m_nMaxEntries)) {
        nMissSlots *= 2;
    }
    m_Misses.assign(nMissSlots, Miss{});
    ++m_nMissGeneration;
    m_WatchHandles.RemoveAll();
    m_WatchHandles.Add(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_hWatchRebuilt = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_hExpiryStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        CCountedLockHolder holder(&m_Lock);
        RebuildWatchList();
    }
    ResetEvent(m_hWatchRebuilt);  // the watch thread reads the list when it starts anyway
    m_bRunning = true;
    m_hWatchThread =
        CreateThread(nullptr, 0, DirectoryWatchThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (m_hWatchThread != nullptr) {
        SetThreadPriority(m_hWatchThread, THREAD_PRIORITY_LOWEST);
        ResumeThread(m_hWatchThread);
    }
    m_hExpiryThread =
        CreateThread(nullptr, 0, FileCacheExpiryThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (m_hExpiryThread != nullptr) {
        SetThreadPriority(m_hExpiryThread, THREAD_PRIORITY_LOWEST);
        ResumeThread(m_hExpiryThread);
    }
    // No entry yet: whatever is opened from now on sees at least this configuration.
    m_dwValidated = g_ConfigChangeCounter.GetChangeTick();
}

void CFileCache::Shutdown() {
    if (!m_bRunning.exchange(false)) {
        return;
    }
    // The threads are asked to end and waited for without the lock, which they may need. The
    // stop event is read under it: the watch thread may be rebuilding the list.
    HANDLE hWatchStop = nullptr;
    {
        CCountedLockHolder holder(&m_Lock);
        hWatchStop = m_WatchHandles.GetSize() > 0 ? m_WatchHandles[0] : nullptr;
    }
    if (hWatchStop != nullptr) {
        SetEvent(hWatchStop);
    }
    if (m_hExpiryStop != nullptr) {
        SetEvent(m_hExpiryStop);
    }
    for (HANDLE* phThread : {&m_hWatchThread, &m_hExpiryThread}) {
        if (*phThread != nullptr) {
            if (WaitForSingleObject(*phThread, THREAD_STOP_WAIT_MS) != WAIT_OBJECT_0) {
                // There is no safe way to end a thread from outside: it ends at its next step.
                WaitForSingleObject(*phThread, INFINITE);
            }
            CloseHandle(*phThread);
            *phThread = nullptr;
        }
    }
    CThreadHeapScope heap(0);
    CCountedLockHolder holder(&m_Lock);
    DropAllEntries();
    CloseWatchNotifications();
    if (m_WatchHandles.GetSize() > 0 && m_WatchHandles[0] != nullptr) {
        CloseHandle(m_WatchHandles[0]);
    }
    m_WatchHandles.RemoveAll();
    for (HANDLE* ph : {&m_hExpiryStop, &m_hWatchRebuilt}) {
        if (*ph != nullptr) {
            CloseHandle(*ph);
            *ph = nullptr;
        }
    }
}

CCachedFile* CFileCache::Acquire(LPCSTR path, int nLength, HANDLE* phFile, LPCSTR user) {
    *phFile = INVALID_HANDLE_VALUE;
    if (path == nullptr || nLength <= 0 || (path[0] != '/' && path[0] != '\\')) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    for (int i = 0; i < nLength; ++i) {
        if (path[i] == '\0' || path[i] == '\r' || path[i] == '\n') {
            SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
    }
    CThreadHeapScope heap(0);
    // The key: the path with '/' for '\\', the separator, the identity in decimal, and the
    // user's name after another separator when there is one.
    char identity[16];
    int nIdentity = 0;
    for (DWORD dwUid = platform::GetThreadEffectiveUserId(); nIdentity == 0 || dwUid != 0;
         dwUid /= 10) {
        identity[nIdentity++] = static_cast<char>('0' + dwUid % 10);
    }
    const int nUser = user != nullptr ? static_cast<int>(std::strlen(user)) : 0;
    const int nKey = nLength + 1 + nIdentity + (nUser > 0 ? 1 + nUser : 0);
    CString key;
    char* pKey = key.GetBuffer(nKey);
    for (int i = 0; i < nLength; ++i) {
        pKey[i] = path[i] == '\\' ? '/' : path[i];
    }
    char* pAt = pKey + nLength;
    *pAt++ = core::kKeySeparator;
    while (nIdentity > 0) {
        *pAt++ = identity[--nIdentity];
    }
    if (nUser > 0) {
        *pAt++ = core::kKeySeparator;
        std::memcpy(pAt, user, static_cast<size_t>(nUser));
    }
    key.ReleaseBuffer(nKey);

    const size_t nHash =
        std::hash<std::string_view>()(std::string_view(key, static_cast<size_t>(nKey)));
    Shard& shard = ShardOf(nHash);

    // The change counter is asked before any lock is taken. A configuration change drops every
    // entry once, under m_Lock; the shard's lock covers the lookup only.
    const ULONGLONG dwChangeTick = g_ConfigChangeCounter.GetChangeTick();
    if (dwChangeTick > m_dwValidated.load(std::memory_order_acquire)) {
        CCountedLockHolder holder(&m_Lock);
        if (dwChangeTick > m_dwValidated.load(std::memory_order_relaxed)) {
            Revalidate(TRUE);
            // Stamped with the change tick read before the entries were dropped, never with the
            // time: a save signalled from then on (even within the same millisecond) has a higher
            // change tick and drops the entries opened meanwhile.
            m_dwValidated.store(dwChangeTick, std::memory_order_release);
        }
    }
    ULONGLONG nRevalidations = 0;
    ULONGLONG nMissGeneration = 0;
    {
        // A hit and a remembered miss read the shard under a shared hold; only an entry whose
        // template bytes must be read again takes the lock alone.
        CCountedSharedHolder shared(&shard.m_Lock);
        CCachedFile* pFound = nullptr;
        if (shard.m_Table.Lookup(key, pFound)) {
            if (!NeedsBytes(pFound)) {
                return UseShared(shard, pFound, phFile, &shared);
            }
            shared.Release();
            CCountedLockHolder holder(&shard.m_Lock);
            if (shard.m_Table.Lookup(key, pFound)) {
                return UseAndUnlock(shard, pFound, phFile, &holder);
            }
            // It left between the two looks: a miss now.
            nRevalidations = m_nRevalidations.load();
            nMissGeneration = m_nMissGeneration.load();
        } else {
            // Read under the shard's lock: a revalidation raises them before it walks the
            // shard.
            nRevalidations = m_nRevalidations.load();
            nMissGeneration = m_nMissGeneration.load();
            const Miss* pMiss = MissSlot(nHash);
            if (pMiss != nullptr && pMiss->nGeneration == nMissGeneration && pMiss->strKey == key) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
        }
    }

    // A miss: the file work is done without the lock.
    CCachedFile* pFile = new CCachedFile;
    pFile->m_nShard = static_cast<int>(&shard - m_pShards.get());
    const HANDLE hFile = pFile->Open(m_pSite, CString(key, nLength));
    if (pFile->HasFlag(CCachedFile::CACHED_NOT_FOUND)) {
        const DWORD dwError = GetLastError();
        if (pFile->HasFlag(CCachedFile::CACHED_ABSENT)) {
            CCountedLockHolder holder(&shard.m_Lock);
            Miss* pMiss = MissSlot(nHash);
            if (pMiss != nullptr && m_nMissGeneration.load() == nMissGeneration) {
                pMiss->strKey = key;
                pMiss->nGeneration = nMissGeneration;
            }
        }
        Free(pFile);
        SetLastError(dwError == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : dwError);
        return nullptr;
    }
    // Under the lock only the table and the ring change: the entry evicted for this one, or
    // the new one when another request was first, is freed (its handles closed) after it.
    CCachedFile* pEvicted = nullptr;
    {
        CCountedLockHolder holder(&shard.m_Lock);
        CCachedFile* pFound = nullptr;
        if (shard.m_Table.Lookup(key, pFound)) {
            // Another request for the same path inserted it first: its entry serves this one.
            CCachedFile* pUsed = UseAndUnlock(shard, pFound, phFile, &holder);
            if (hFile != INVALID_HANDLE_VALUE) {
                CloseHandle(hFile);
            }
            Free(pFile);
            return pUsed;
        }
        pFile->m_nUseCount = 1;
        *phFile = hFile;
        if (m_nRevalidations.load() != nRevalidations) {
            // The files or the configuration changed while it was opened: it answers this
            // request and is freed by its release, but the cache does not keep it.
            pFile->AddFlag(CCachedFile::CACHED_DISCARD);
        } else {
            if (shard.m_Table.GetCount() >= shard.m_nMaxEntries &&
                shard.m_Ring.m_pNext != &shard.m_Ring) {
                pEvicted = Discard(shard, shard.m_Ring.m_pNext);
            }
            pFile->m_strKey = key;
            shard.m_Table.SetAt(key, pFile);
            LinkMostRecent(shard, pFile);
        }
    }
    if (pEvicted != nullptr) {
        Free(pEvicted);
    }
    SetLastError(ERROR_SUCCESS);
    return pFile;
}

bool CFileCache::NeedsBytes(const CCachedFile* pFile) {
    return pFile->HasFlag(CCachedFile::CACHED_MAPPED) &&
           !pFile->HasFlag(CCachedFile::CACHED_NOT_FOUND) && pFile->IsTemplate() &&
           pFile->GetBytes() == nullptr && pFile->m_dwSize > 0;
}

bool CFileCache::IsStale(const Shard& shard, const CCachedFile* pFile) {
    return shard.m_nLinks - pFile->m_nLinkedAt > shard.m_nRelinkSlack;
}

CCachedFile* CFileCache::UseShared(Shard& shard, CCachedFile* pFile, HANDLE* phFile,
                                   CCountedSharedHolder* pShared) {
    std::atomic_ref<int>(pFile->m_nUseCount).fetch_add(1, std::memory_order_relaxed);
    const bool bHasFile = pFile->HasFlag(CCachedFile::CACHED_MAPPED) &&
                          !pFile->HasFlag(CCachedFile::CACHED_NOT_FOUND);
    if (bHasFile) {
        *phFile = pFile->TakeQueuedHandle();
    }
    const bool bRelink = IsStale(shard, pFile);
    pShared->Release();
    if (bRelink) {
        // Moved to the recent end alone; the use keeps it alive, and one that left the table
        // meanwhile (discarded) stays off the ring.
        CCountedLockHolder holder(&shard.m_Lock);
        if (!pFile->HasFlag(CCachedFile::CACHED_DISCARD) && IsStale(shard, pFile)) {
            Unlink(pFile);
            LinkMostRecent(shard, pFile);
        }
    }
    return bHasFile && *phFile == INVALID_HANDLE_VALUE ? OpenForUse(pFile, phFile) : pFile;
}

CCachedFile* CFileCache::UseEntry(Shard& shard, CCachedFile* pFile, HANDLE* phFile, bool* pbOpen) {
    *pbOpen = false;
    if (pFile->m_pNext != &shard.m_Ring) {
        Unlink(pFile);
        LinkMostRecent(shard, pFile);
    }
    if (pFile->HasFlag(CCachedFile::CACHED_MAPPED) &&
        !pFile->HasFlag(CCachedFile::CACHED_NOT_FOUND)) {
        HANDLE hFile = pFile->TakeQueuedHandle();
        const bool bMapBytes =
            pFile->IsTemplate() && pFile->GetBytes() == nullptr && pFile->m_dwSize > 0;
        if (hFile == INVALID_HANDLE_VALUE && !bMapBytes) {
            *pbOpen = true;  // opened by the caller, after the lock
        } else {
            if (hFile == INVALID_HANDLE_VALUE) {
                hFile = OpenForReading(pFile->m_strPath);
            }
            if (hFile == INVALID_HANDLE_VALUE) {
                pFile->AddFlag(CCachedFile::CACHED_NOT_FOUND);
            } else if (bMapBytes && !pFile->MapBytes(hFile)) {
                // (Rare: the bytes of a template page freed by the expiry are read again.)
                const DWORD dwError = GetLastError();
                CloseHandle(hFile);
                if (Discard(shard, pFile) != nullptr) {
                    Free(pFile);
                }
                SetLastError(dwError);
                return nullptr;
            }
            *phFile = hFile;
        }
    }
    ++pFile->m_nUseCount;
    return pFile;
}

CCachedFile* CFileCache::UseAndUnlock(Shard& shard, CCachedFile* pFile, HANDLE* phFile,
                                      CCountedLockHolder* pHolder) {
    bool bOpen = false;
    CCachedFile* pUsed = UseEntry(shard, pFile, phFile, &bOpen);
    pHolder->Release();
    return bOpen ? OpenForUse(pUsed, phFile) : pUsed;
}

CCachedFile* CFileCache::OpenForUse(CCachedFile* pFile, HANDLE* phFile) {
    *phFile = OpenForReading(pFile->m_strPath);
    if (*phFile == INVALID_HANDLE_VALUE) {
        pFile->AddFlag(CCachedFile::CACHED_NOT_FOUND);
    }
    return pFile;
}

void CFileCache::Release(CCachedFile* pFile, HANDLE hFile) {
    if (pFile == nullptr) {
        return;
    }
    // The handle that is not queued and the entry that is done with are closed and freed
    // after the lock.
    // A shared hold: the entry is discarded, evicted or expired only under the lock alone, so
    // the flag and the count seen here stay as they are; other releases and hits change the
    // count, the queue and the expiry time by atomic steps.
    HANDLE hClose = nullptr;
    bool bFree = false;
    {
        CCountedSharedHolder holder(&m_pShards[pFile->m_nShard].m_Lock);
        if (hFile != INVALID_HANDLE_VALUE && hFile != nullptr) {
            if (pFile->HasFlag(CCachedFile::CACHED_DISCARD) || !pFile->QueueHandle(hFile)) {
                hClose = hFile;
            }
        }
        if (std::atomic_ref<int>(pFile->m_nUseCount).fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (pFile->HasFlag(CCachedFile::CACHED_DISCARD)) {
                bFree = true;  // off the table and the ring: nobody else reaches it
            } else {
                std::atomic_ref<ULONGLONG>(pFile->m_dwExpiry)
                    .store(GetTickCount64() + m_dwHoldMs, std::memory_order_relaxed);
            }
        }
    }
    if (hClose != nullptr) {
        CloseHandle(hClose);
    }
    if (bFree) {
        Free(pFile);
    }
}

void CFileCache::Revalidate(BOOL bDropAll) {
    // Raised first: an entry opened before this point and inserted after its shard was walked
    // is not kept, and one inserted before is in the table when the walk comes.
    ++m_nRevalidations;
    ++m_nMissGeneration;
    for (int i = 0; i < m_nShards; ++i) {
        RevalidateShard(m_pShards[i], bDropAll);
    }
    RebuildWatchList();
}

void CFileCache::RevalidateShard(Shard& shard, BOOL bDropAll) {
    // What to look at on the disk, copied under the shard's lock and looked at without it.
    struct Check {
        CCachedFile* pFile;
        CString strKey;
        CString strPath;
        platform::FileInfo info;
    };
    std::vector<Check> checks;
    {
        CCountedLockHolder holder(&shard.m_Lock);
        std::vector<CCachedFile*> stale;
        for (POSITION pos = shard.m_Table.GetStartPosition(); pos != nullptr;) {
            CString key;
            CCachedFile* pFile = nullptr;
            shard.m_Table.GetNextAssoc(pos, key, pFile);
            if (bDropAll || !pFile->HasFlag(CCachedFile::CACHED_MAPPED) ||
                pFile->HasFlag(CCachedFile::CACHED_NOT_FOUND)) {
                stale.push_back(pFile);
            } else {
                checks.push_back(Check{pFile, key, pFile->m_strPath, pFile->m_Info});
            }
        }
        for (CCachedFile*& pFile : stale) {
            pFile = Discard(shard, pFile);
        }
        holder.Release();
        FreeAll(stale);
    }
    std::vector<const Check*> changed;
    for (const Check& check : checks) {
        platform::FileInfo info;
        if (!platform::GetPathInfo(check.strPath, &info) || !SameFile(info, check.info)) {
            changed.push_back(&check);
        }
    }
    if (changed.empty()) {
        return;
    }
    std::vector<CCachedFile*> dropped;
    {
        CCountedLockHolder holder(&shard.m_Lock);
        for (const Check* pCheck : changed) {
            // Only the entry that was looked at: it may have been evicted and its key opened
            // anew.
            CCachedFile* pFound = nullptr;
            if (shard.m_Table.Lookup(pCheck->strKey, pFound) && pFound == pCheck->pFile) {
                dropped.push_back(Discard(shard, pFound));
            }
        }
    }
    FreeAll(dropped);
}

void CFileCache::FreeAll(const std::vector<CCachedFile*>& files) {
    for (CCachedFile* pFile : files) {
        if (pFile != nullptr) {
            Free(pFile);
        }
    }
}

void CFileCache::DropAllEntries() {
    for (int i = 0; i < m_nShards; ++i) {
        Shard& shard = m_pShards[i];
        CCountedLockHolder holder(&shard.m_Lock);
        for (POSITION pos = shard.m_Table.GetStartPosition(); pos != nullptr;) {
            CString key;
            CCachedFile* pFile = nullptr;
            shard.m_Table.GetNextAssoc(pos, key, pFile);
            Unlink(pFile);
            if (pFile->m_nUseCount > 0) {
                pFile->AddFlag(CCachedFile::CACHED_DISCARD);  // freed by its last release
            } else {
                Free(pFile);
            }
        }
        shard.m_Table.RemoveAll();
    }
    // The miss slots belong to the shards: emptied with every shard's lock taken in turn, so
    // no lookup is inside one.
    std::vector<std::unique_ptr<CCountedLockHolder>> holders;
    for (int i = 0; i < m_nShards; ++i) {
        holders.push_back(std::make_unique<CCountedLockHolder>(&m_pShards[i].m_Lock));
    }
    m_Misses.clear();
    m_Misses.shrink_to_fit();
}

CFileCache::Miss* CFileCache::MissSlot(size_t nHash) {
    if (m_Misses.empty()) {
        return nullptr;
    }
    return &m_Misses[nHash & (m_Misses.size() - 1)];
}

void CFileCache::NoticeChange(HANDLE hChange) {
    {
        CThreadHeapScope heap(0);
        CCountedLockHolder holder(&m_Lock);
        // The handle is reset only while it is still on the list (a rebuild closes them all).
        for (int i = 1; i < m_WatchHandles.GetSize(); ++i) {
            if (m_WatchHandles[i] == hChange) {
                FindNextChangeNotification(hChange);
                break;
            }
        }
        ++m_nMissGeneration;
    }
    if (m_pSite != nullptr) {
        m_pSite->FilesChanged();
    }
}

void CFileCache::CloseWatchNotifications() {
    for (int i = 1; i < m_WatchHandles.GetSize(); ++i) {
        if (m_WatchHandles[i] != INVALID_HANDLE_VALUE && m_WatchHandles[i] != nullptr) {
            FindCloseChangeNotification(m_WatchHandles[i]);
        }
    }
    if (m_WatchHandles.GetSize() > 1) {
        m_WatchHandles.SetSize(1);
    }
}

void CFileCache::RebuildWatchList() {
    if (m_WatchHandles.GetSize() == 0 || m_pSite == nullptr) {
        return;
    }
    CloseWatchNotifications();
    CStringArray directories;
    m_pSite->GetWatchDirectories(directories);
    for (int i = 0; i < directories.GetSize(); ++i) {
        if (m_WatchHandles.GetSize() >= static_cast<int>(MAXIMUM_WAIT_OBJECTS) - 1) {
            m_WatchHandles.Add(INVALID_HANDLE_VALUE);  // beyond the wait limit: polled
            break;
        }
        m_WatchHandles.Add(FindFirstChangeNotificationA(directories[i], TRUE, kWatchFilter));
    }
    if (m_hWatchRebuilt != nullptr) {
        SetEvent(m_hWatchRebuilt);
    }
}

std::vector<HANDLE> CFileCache::CopyWatchHandles() {
    std::vector<HANDLE> handles;
    CCountedLockHolder holder(&m_Lock);
    for (int i = 0; i < m_WatchHandles.GetSize(); ++i) {
        handles.push_back(m_WatchHandles[i]);
        if (i == 0) {
            handles.push_back(m_hWatchRebuilt);
        }
    }
    return handles;
}

int CFileCache::GetCount() {
    int nCount = 0;
    for (int i = 0; i < m_nShards; ++i) {
        CCountedLockHolder holder(&m_pShards[i].m_Lock);
        nCount += static_cast<int>(m_pShards[i].m_Table.GetCount());
    }
    return nCount;
}

CCachedFile* CFileCache::Discard(Shard& shard, CCachedFile* pFile) {
    shard.m_Table.RemoveKey(pFile->m_strKey);
    Unlink(pFile);
    pFile->AddFlag(CCachedFile::CACHED_DISCARD);
    return pFile->m_nUseCount <= 0 ? pFile : nullptr;
}

void CFileCache::LinkMostRecent(Shard& shard, CCachedFile* pFile) {
    pFile->m_nLinkedAt = ++shard.m_nLinks;
    pFile->m_pPrev = shard.m_Ring.m_pPrev;
    pFile->m_pNext = &shard.m_Ring;
    shard.m_Ring.m_pPrev->m_pNext = pFile;
    shard.m_Ring.m_pPrev = pFile;
}

void CFileCache::Unlink(CCachedFile* pFile) {
    pFile->m_pPrev->m_pNext = pFile->m_pNext;
    pFile->m_pNext->m_pPrev = pFile->m_pPrev;
    pFile->m_pNext = pFile->m_pPrev = pFile;
}

void CFileCache::Free(CCachedFile* pFile) {
    CThreadHeapScope heap(0);
    delete pFile;
}

void CFileCache::ExpireIdle() {
    CThreadHeapScope heap(0);
    CCountedLockHolder holder(&m_Lock);
    const ULONGLONG now = GetTickCount64();
    for (int i = 0; i < m_nShards; ++i) {
        Shard& shard = m_pShards[i];
        CCountedLockHolder shardHolder(&shard.m_Lock);
        for (CCachedFile* p = shard.m_Ring.m_pNext; p != &shard.m_Ring; p = p->m_pNext) {
            if (p->m_nUseCount == 0 && p->m_dwExpiry != CCachedFile::EXPIRY_RELEASED &&
                p->m_dwExpiry < now) {
                p->Cleanup();
                p->m_dwExpiry = CCachedFile::EXPIRY_RELEASED;
            }
        }
    }
}

DWORD CFileCache::FileCacheExpiryThreadProc(LPVOID pParam) {
    auto* pCache = static_cast<CFileCache*>(pParam);
    while (WaitForSingleObject(pCache->m_hExpiryStop, pCache->m_dwHoldMs) == WAIT_TIMEOUT) {
        pCache->ExpireIdle();
    }
    return 0;
}

DWORD CFileCache::DirectoryWatchThreadProc(LPVOID pParam) {
    auto* pCache = static_cast<CFileCache*>(pParam);
    const HANDLE hStop = pCache->m_WatchHandles[0];
    // A change forgets the misses at once; the revalidation of the entries waits until the
    // pause since the last one has passed, so a busy tree is not looked at without end.
    ULONGLONG nNextRevalidation = GetTickCount64() + pCache->m_dwWatchSleepMs;
    bool bChanged = false;
    for (;;) {
        // 0: the stop event, 1: the list rebuilt, then the notifications that could be made.
        std::vector<HANDLE> handles;
        bool bPolled = false;
        for (HANDLE h : pCache->CopyWatchHandles()) {
            if (h == INVALID_HANDLE_VALUE || h == nullptr) {
                bPolled = true;  // a directory that cannot be watched is looked at every pause
            } else {
                handles.push_back(h);
            }
        }
        DWORD dwTimeout = INFINITE;
        if (bChanged || bPolled) {
            const ULONGLONG now = GetTickCount64();
            dwTimeout = nNextRevalidation > now ? static_cast<DWORD>(nNextRevalidation - now) : 0;
        }
        const DWORD dwResult = handles.size() < 2
                                   ? WAIT_FAILED
                                   : WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                            handles.data(), FALSE, dwTimeout);
        if (dwResult == WAIT_OBJECT_0 || WaitForSingleObject(hStop, 0) == WAIT_OBJECT_0) {
            return 0;
        }
        if (dwResult == WAIT_OBJECT_0 + 1) {
            continue;  // someone else rebuilt the list: take it again
        }
        if (dwResult > WAIT_OBJECT_0 + 1 && dwResult < WAIT_OBJECT_0 + handles.size()) {
            pCache->NoticeChange(handles[dwResult - WAIT_OBJECT_0]);
            bChanged = true;
            if (GetTickCount64() < nNextRevalidation) {
                continue;
            }
        } else if (dwResult != WAIT_TIMEOUT) {
            // The wait itself failed: look again after a pause.
            if (WaitForSingleObject(hStop, pCache->m_dwWatchSleepMs) != WAIT_TIMEOUT) {
                return 0;
            }
            bChanged = true;
        }
        if (bChanged || bPolled) {
            CThreadHeapScope heap(0);
            CCountedLockHolder holder(&pCache->m_Lock);
            pCache->Revalidate(FALSE);
        }
        if (bPolled && pCache->m_pSite != nullptr) {
            pCache->m_pSite->FilesChanged();  // what changed there went unseen
        }
        bChanged = false;
        nNextRevalidation = GetTickCount64() + pCache->m_dwWatchSleepMs;
    }
}
