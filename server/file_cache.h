// CFileCache and CCachedFile: each HTTP service's cache of resolved, opened files.
//
// Acquire turns a request's URL path into a CCachedFile: the physical path, what kind of answer
// the path calls for (a file, a template page, a program, a redirect, a directory, an image
// map, nothing), the access rules that apply (those of its virtual directory and its own rule
// file), its content type, the response header lines of a plain answer, and an open file.
// Entries are shared by all requests of the service, counted while in use, kept for a hold
// time after their last use, dropped when their files or the configuration change, and evicted
// least recently used first when the cache is full.
//
// Paths: the URL path is taken with '\' as a separator like '/'; a path that holds a NUL, CR
// or LF is refused, and a path component "." or ".." or the name of a rule file (or its
// backup) is not found, so a resolved path never leaves the document root or the virtual
// directory it starts in. Names keep their case: "/A.html" and "/a.html" are different files,
// as on the file system. The key is the path followed by a line feed (which no URL holds) and
// the effective user id of the calling thread, so files opened under different identities
// (a logged-on user, the site's run-as account) are cached apart.
//
// Files: a plain file is sent from its open handle (sendfile, or pread when copying), so only
// template pages hold their bytes in memory (a read-only view, which the platform makes as a
// private copy; base/holders.h owns it). Each request borrows its own handle from the entry's
// queue of idle handles (up to 127). The expiry thread closes idle handles and frees the bytes
// of entries unused for the hold time; the entry stays, and its next use reopens the file.
// Revalidation compares the size, modification time and inode of the path with those seen at
// open. A file is opened and looked at once (open, fstat; its first bytes only for text types,
// which may be template pages).
//
// Misses: a path where nothing exists is remembered, in a table of as many slots as the cache
// has entries (a new miss takes over the slot of an old one), so a repeated 404 touches no
// disk. Misses are forgotten all at once, by raising m_nMissGeneration: at every revalidation
// and configuration change, and as soon as the directory watch sees any change (before the
// revalidation, which waits for its pause), so a file created after its 404 is served at once.
// A miss found across such a change is not kept.
//
// The cache reaches its owner through core::FileCacheSite (the HTTP service implements it), so
// this layer needs nothing above it.
//
// Memory: entries and the table are allocated with the process heap installed, since workers
// run on private heaps.
// Shards: the entries are spread over m_nShards shards by the hash of their key (one shard for
// a small cache, up to kMaxShards for a large one, each with at least kMinShardEntries
// entries). Each shard has its own lock, its own table, its own least-recently-used ring and an
// equal share of the size bound, so requests for different paths rarely meet on one lock; the
// eviction is least recently used within the shard. The remembered misses are spread the same
// way: a miss slot belongs to the shard of the keys that hash to it.
// Locks: a shard's m_Lock guards its table, its ring, and its entries' counts, handle queues
// and bytes, and the miss slots of the shard. The cache's m_Lock guards the watch list and
// serialises revalidation, expiry and shutdown, which take each shard's lock in turn inside it
// (never the other way round); a hit and a miss take only their shard's lock. A hit, a
// remembered miss and a release take it shared: under a shared hold the table, the ring and
// the entries' bytes only are read, and the use counts, the handle queues and the expiry times
// change by atomic steps; everything else (inserting, discarding, evicting, expiring, moving an
// entry in the ring, reading a template page's bytes again) takes it alone. The ring's order
// is kept within a quarter of a large shard's bound: a hit moves its entry (taking the lock
// alone once more) only when enough others were moved or inserted since it was. The generation
// counters (m_nRevalidations, m_nMissGeneration) and m_dwValidated are atomic, read without a
// lock. A miss looks up under its shard's lock, then resolves and opens the new entry
// (CCachedFile::Open, which calls the site and so takes the site settings' lock and the tables'
// locks one at a time) without it, and takes it again to insert: when another request inserted
// the same key meanwhile, that entry is used and the new one dropped; when the cache was
// revalidated meanwhile, the new entry serves its request only and is never inserted. A slow
// disk or a large rule file thus holds only its own request, never the site's other ones.
// Revalidation looks at the files (stat) with no shard lock held. No file is opened or closed
// and no entry freed under a shard lock either (but a template page's bytes read again): a hit
// whose entry has no idle handle opens one after the lock, and the entries an eviction, a
// revalidation or a last release drops are freed after it. Sending, expanding and running
// happen after Acquire returned, outside every lock, on the entry's bytes and the borrowed
// handle. Threads: an expiry thread and a directory-watch thread per cache (Init to Shutdown).
// The watch thread tells the site of every change (FileCacheSite::FilesChanged) after it
// released m_Lock.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "base/counted_lock.h"
#include "base/holders.h"
#include "base/text_buffer.h"
#include "config/named_record.h"
#include "config/rule_list.h"
#include "platform/collections.h"
#include "platform/file.h"
#include "platform/string.h"
#include "platform/types.h"

namespace core {

// What the cache asks of the service that owns it.
class FileCacheSite {
  public:
    virtual ~FileCacheSite() = default;

    // The redirect target of a path (lower case) in the site's path table.
    virtual BOOL FindRedirect(LPCSTR lowerPath, CString& target) = 0;
    // The virtual directory of an alias (lower case): its directory and its rules.
    virtual BOOL FindVirtualDirectory(LPCSTR alias, CString& directory, CRuleList& rules) = 0;
    // The handler record of an extension (lower case, without the dot): in the virtual
    // directory alias (NULL or empty: none) with the site's table as its parent, else in the
    // site's table.
    virtual BOOL FindHandler(LPCSTR alias, LPCSTR extension, CNamedRecord& record) = 0;
    virtual CString GetDocumentRoot() = 0;
    virtual CString GetDefaultDocuments() = 0;
    virtual void GetContentType(CString& type, LPCSTR filePath) = 0;
    virtual void MapUrlToPath(CString& path, LPCSTR url) = 0;
    // The rules of the rule file that belongs to path (directory or document).
    virtual void LoadFileRules(CRuleList* pList, LPCSTR path) = 0;
    // The directories whose changes revalidate the cache: the document root first, then every
    // virtual directory.
    virtual void GetWatchDirectories(CStringArray& directories) = 0;
    // TRUE for a path component that must never be served (a rule file or its backup).
    virtual BOOL IsHiddenName(LPCSTR component) = 0;
    // Called by the directory-watch thread (no lock held) when something changed below a
    // watched directory, so the site can forget what it read from there (its rule files).
    virtual void FilesChanged() {}
};

// The texts that mark template pages and shape the prepared header lines.
inline constexpr char kTemplateMarker[] = "%SCRIPT%";
inline constexpr int kTemplateMarkerLength = 8;
inline constexpr int kTemplateMarkerWindow = 129;
inline constexpr char kTextTypePrefix[] = "text/";
// A file of this content type is always a template page, and is sent as kTemplateOutputType.
inline constexpr char kTemplateContentType[] = "text/x-portolan-template";
inline constexpr char kTemplateOutputType[] = "text/html";
inline constexpr char kImageMapExtension[] = "map";
inline constexpr char kPlainFileHeaderLine[] = "Accept-Ranges: bytes\r\n";
inline constexpr char kTemplateHeaderLine[] = "Accept-Ranges: none\r\n";
// Separates the path from the identity in a key; never part of a URL the cache accepts.
inline constexpr char kKeySeparator = '\n';

}  // namespace core

class CFileCache;

class CCachedFile {
  public:
    static constexpr DWORD CACHED_TEMPLATE = 0x01;
    static constexpr DWORD CACHED_NOT_FOUND = 0x02;
    static constexpr DWORD CACHED_REDIRECT = 0x04;
    static constexpr DWORD CACHED_PROGRAM = 0x08;
    static constexpr DWORD CACHED_DIRECTORY = 0x10;
    static constexpr DWORD CACHED_VIRTUAL_DIR = 0x20;
    static constexpr DWORD CACHED_MAPPED = 0x40;
    static constexpr DWORD CACHED_IMAGE_MAP = 0x80;
    static constexpr DWORD CACHED_DISCARD = 0x100;
    // With CACHED_NOT_FOUND: nothing exists at the path (remembered as a miss).
    static constexpr DWORD CACHED_ABSENT = 0x200;

    static constexpr int HANDLE_QUEUE_SIZE = 128;
    static constexpr ULONGLONG EXPIRY_RELEASED = ~0ull;

    CCachedFile();
    ~CCachedFile();
    CCachedFile(const CCachedFile&) = delete;
    CCachedFile& operator=(const CCachedFile&) = delete;

    // Resolves path (normalised, starting with '/') through the site and opens what it names;
    // returns the open file handle for the caller, else INVALID_HANDLE_VALUE. Failures are
    // kept in m_dwFlags (CACHED_NOT_FOUND) and the last error.
    HANDLE Open(core::FileCacheSite* pSite, LPCSTR path);
    // Frees the bytes and closes every queued handle.
    void Cleanup();

    // The flags are read by the requests that use the entry, outside the cache's lock, while
    // the cache may mark the entry (discarded, not found) under it: both sides access the word
    // atomically. Open sets the flags before the entry is published.
    BOOL IsTemplate() const { return HasFlag(CACHED_TEMPLATE); }
    BOOL HasFlag(DWORD dwFlag) const {
        return (std::atomic_ref<DWORD>(const_cast<DWORD&>(m_dwFlags))
                    .load(std::memory_order_relaxed) &
                dwFlag) != 0;
    }
    // Marks a published entry: under the entry's shard lock, or by a request that holds a use
    // of it (the word is atomic).
    void AddFlag(DWORD dwFlag) {
        std::atomic_ref<DWORD>(m_dwFlags).fetch_or(dwFlag, std::memory_order_relaxed);
    }
    // The template page's bytes (NULL while not in memory or for an empty file).
    const BYTE* GetBytes() const { return static_cast<const BYTE*>(m_View.m_pView); }

    CCachedFile* m_pNext;
    CCachedFile* m_pPrev;
    int m_nUseCount;
    int m_nShard;  // the shard whose lock guards the entry
    FILETIME m_ftLastWrite;
    ULONGLONG m_dwExpiry;
    DWORD m_dwFlags;
    CString m_strKey;
    CString m_strPath;  // the physical path
    CString m_strUrl;   // the normalised URL (for a program, up to its component)
    // The idle handles: a slot is empty (NULL) or holds one; taken and filled by single atomic
    // steps, so requests under a shared hold of the shard's lock share the queue.
    HANDLE m_hFileQueue[HANDLE_QUEUE_SIZE];
    // The slots in use: only [0, m_nQueueSlots) may hold a handle. It grows by an atomic step
    // when a release finds them all full, and goes back to 0 when the queue is closed.
    int m_nQueueSlots = 0;
    // The shard's link count when the entry was last put at the recent end of its ring.
    ULONGLONG m_nLinkedAt = 0;
    CString m_strLastModified;
    CRuleList m_FileRules;  // the rules of the document's own rule file
    CString m_strContentType;
    CTextBuffer m_Headers;  // the prepared header lines of a plain answer
    HANDLE m_hMapping;
    CMappedViewHolder m_View;
    DWORD m_dwSize;
    CString m_strScriptName;
    CString m_strExtra;  // the redirect target, or a program's path after its component
    CString m_strPathTranslated;
    CNamedRecord m_Handler;
    CRuleList m_VdirRules;
    int m_nRootLength;          // length of the root part of m_strPath
    platform::FileInfo m_Info;  // size, time and inode at open

    // ---- a slot for the page code: what it made of the bytes (a template's parsed form) ----
    // Opaque to the cache. Read and set by the requests using the entry under the slot's own
    // small lock (held for a pointer copy, never the cache's); emptied whenever the bytes are
    // read again or freed, so what it holds was made from the bytes the entry holds now (or,
    // for a request still running, held before). A form given up is freed after the lock.
    std::shared_ptr<const void> GetParsedForm() const;
    void SetParsedForm(std::shared_ptr<const void> form);

    // ---- the handle queue (caller holds the entry's shard lock, shared or exclusive) -------
    int QueuedHandles() const;
    HANDLE TakeQueuedHandle();       // INVALID_HANDLE_VALUE when empty
    BOOL QueueHandle(HANDLE hFile);  // FALSE when full (the caller closes it)
    void CloseQueuedHandles();

  private:
    // Reads the whole file into a private view; FALSE with the last error on failure.
    BOOL MapBytes(HANDLE hFile);
    void BuildHeaders();
    // Step 8 of Open: the document's own rules and its content type (lower case).
    void LoadRulesAndType(core::FileCacheSite* pSite);

    mutable CCountedLock m_ParsedFormLock;
    std::shared_ptr<const void> m_ParsedForm;
    friend class CFileCache;
};

class CFileCache {
  public:
    static constexpr DWORD WATCH_SLEEP_MS = 10000;
    static constexpr DWORD THREAD_STOP_WAIT_MS = 1000;

    CFileCache();
    ~CFileCache();
    CFileCache(const CFileCache&) = delete;
    CFileCache& operator=(const CFileCache&) = delete;

    void Init(core::FileCacheSite* pSite, int nMaxEntries, BOOL bCopyData, DWORD dwHoldMs);
    // The entry for path (nLength bytes) with one use, and in *phFile a borrowed handle (or
    // INVALID_HANDLE_VALUE). NULL when the path does not start with '/', holds a forbidden
    // byte, or nothing could be opened; the last error tells why (ERROR_ACCESS_DENIED for a
    // file the caller may not read).
    CCachedFile* Acquire(LPCSTR path, int nLength, HANDLE* phFile, LPCSTR user);
    void Release(CCachedFile* pFile, HANDLE hFile);
    void Shutdown();

    // Drops stale entries (all of them with bDropAll) and rebuilds the watch list. Caller
    // holds m_Lock (no shard lock) with the process heap installed.
    void Revalidate(BOOL bDropAll);
    void RebuildWatchList();

    // Entries in the table (for tests and diagnostics); takes each shard's lock.
    int GetCount();

    static constexpr int kMaxShards = 16;
    static constexpr int kMinShardEntries = 64;

    // A share of the cache: its lock, its table, its ring and its share of the bound.
    struct alignas(64) Shard {
        Shard() : m_Table(10) {}
        CCountedLock m_Lock;
        CMap<CString, LPCSTR, CCachedFile*, CCachedFile*> m_Table;
        CCachedFile m_Ring;  // sentinel of the ring, least recently used first
        int m_nMaxEntries = 2;
        // Entries put at the recent end so far (under the lock alone). A hit moves its entry
        // there only when more than m_nRelinkSlack were put there since it was: a small shard
        // keeps an exact order, a large one an order within a quarter of its bound.
        ULONGLONG m_nLinks = 0;
        ULONGLONG m_nRelinkSlack = 0;
    };

    CCountedLock m_Lock;
    CArray<HANDLE, HANDLE> m_WatchHandles;  // 0: the stop event; then the notifications
    // The change tick the entries' configuration is at least as new as.
    std::atomic<ULONGLONG> m_dwValidated{0};
    // Raised by every Revalidate: a miss opened across one is not kept.
    std::atomic<ULONGLONG> m_nRevalidations{0};
    int m_nMaxEntries;
    DWORD m_dwHoldMs;
    BOOL m_bCopyData;
    core::FileCacheSite* m_pSite;
    HANDLE m_hWatchThread;
    HANDLE m_hExpiryThread;
    HANDLE m_hExpiryStop;
    HANDLE m_hWatchRebuilt;  // set when the watch list changed under the watch thread
    // The least time between two revalidations by the watch thread (WATCH_SLEEP_MS; tests
    // shorten it before Init).
    DWORD m_dwWatchSleepMs;

    std::unique_ptr<Shard[]> m_pShards;
    int m_nShards = 0;  // a power of two

    // The remembered misses (see the header comment), each slot under its shard's lock.
    struct Miss {
        CString strKey;
        ULONGLONG nGeneration = 0;  // valid while equal to m_nMissGeneration
    };
    std::vector<Miss> m_Misses;  // a power of two slots, at least m_nShards
    std::atomic<ULONGLONG> m_nMissGeneration{1};

  private:
    static DWORD FileCacheExpiryThreadProc(LPVOID pParam);
    static DWORD DirectoryWatchThreadProc(LPVOID pParam);

    // Takes the entry off its shard's table and ring and marks it discarded. Caller holds the
    // shard's lock; returns the entry when no request holds it, for the caller to free once it
    // gave the lock back (NULL when its last release frees it).
    static CCachedFile* Discard(Shard& shard, CCachedFile* pFile);
    // Frees the entries that are not NULL (no lock held).
    static void FreeAll(const std::vector<CCachedFile*>& files);
    // A hit (the shard's lock held): the entry counted in use, with a handle borrowed from its
    // queue when it has a file. *pbOpen is set when the queue was empty: the caller then gives
    // the lock back and calls OpenForUse, so no file is opened under the lock (but a template
    // page whose bytes must be read again, which needs the lock for them).
    static CCachedFile* UseEntry(Shard& shard, CCachedFile* pFile, HANDLE* phFile, bool* pbOpen);
    // TRUE for an entry whose template bytes must be read again (only under the lock alone).
    static bool NeedsBytes(const CCachedFile* pFile);
    // TRUE when the entry is due to move to the recent end (either hold of the lock).
    static bool IsStale(const Shard& shard, const CCachedFile* pFile);
    // A hit under a shared hold (pShared): the use counted and a handle taken by atomic steps,
    // the hold given back, then the entry moved to the recent end under the lock alone when it
    // is due and the file opened when no idle handle was queued.
    static CCachedFile* UseShared(Shard& shard, CCachedFile* pFile, HANDLE* phFile,
                                  CCountedSharedHolder* pShared);
    // UseEntry, then the shard's lock given back (pHolder holds it) and the file opened when
    // the entry had no idle handle.
    static CCachedFile* UseAndUnlock(Shard& shard, CCachedFile* pFile, HANDLE* phFile,
                                     CCountedLockHolder* pHolder);
    // Opens the entry's file for a request that counted a use (no lock held); a file that
    // cannot be opened marks the entry not found.
    static CCachedFile* OpenForUse(CCachedFile* pFile, HANDLE* phFile);
    static void LinkMostRecent(Shard& shard, CCachedFile* pFile);
    static void Unlink(CCachedFile* pFile);
    // Frees an entry (Cleanup, then delete) with the process heap installed.
    static void Free(CCachedFile* pFile);
    Shard& ShardOf(size_t nHash) { return m_pShards[nHash & static_cast<size_t>(m_nShards - 1)]; }
    // Drops the stale entries of one shard; see Revalidate.
    static void RevalidateShard(Shard& shard, BOOL bDropAll);
    // Frees or marks every entry of every shard and empties the tables (Shutdown).
    void DropAllEntries();
    void ExpireIdle();
    Miss* MissSlot(size_t nHash);  // caller holds the lock of the hash's shard
    // What the watch thread does when notification hChange fires: resets it and forgets the
    // misses; then tells the site.
    void NoticeChange(HANDLE hChange);
    void CloseWatchNotifications();
    std::vector<HANDLE> CopyWatchHandles();

    std::atomic<bool> m_bRunning;
};
