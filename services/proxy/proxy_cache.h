// CProxyCache: the index of the proxy's cache files, their expiry and total size, the sweep
// that keeps both in bounds, and the marks of the names that requests are using.
//
// The index lists every cached file (full path) with its expiry time and the size it had when
// it was added, the most recent at the head. It lives in memory from the start of the proxy
// to its stop and in the index file (kIndexFileName in the cache directory) as lines of
// "path,expiry" in seconds since 1970, oldest first. The file is written to a temporary name,
// synced and renamed, so a crash leaves the old index or the new one, never half of one. A
// load drops lines naming files that are missing or lie outside the cache directory.
//
// Sweep runs after every GET and HEAD: after the save interval it saves the index; after the
// sweep interval it deletes expired files and then the oldest ones until the total is within
// the size limit. A file that cannot be deleted stays indexed and is skipped.
//
// A request that writes or reads a cache file marks its name first (BeginUse); a second
// request for a marked name goes without the cache.
//
// Locks: m_Lock (recursive: the sweep saves, a load adds) guards everything; file deletions
// happen while it is held. Index entries and their texts are allocated with the process heap
// installed, since they outlive the requests.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/types.h"

class CProxyCache {
  public:
    using Clock = std::function<time_t()>;

    CProxyCache();
    ~CProxyCache();
    CProxyCache(const CProxyCache&) = delete;
    CProxyCache& operator=(const CProxyCache&) = delete;

    // The cache directory (ending in '/'), the size limit and the two intervals.
    void Init(const std::string& directory, int64_t nSizeLimitMB, int nSaveMinutes,
              int nSweepMinutes);
    // Removes temporary files left by an earlier run.
    void RemoveLeftovers();
    // 1 when the index file was read, 0 when it could not be opened.
    int LoadIndex();
    // 1 when written, 0 when it could not be.
    int SaveIndex();
    // Indexes name (a full path) with its expiry; 1 when added, 0 when the file is missing or
    // outside the cache directory.
    int Add(const std::string& name, time_t expiry);
    void Sweep();

    // FALSE when another request uses name.
    BOOL BeginUse(const std::string& name);
    void EndUse(const std::string& name);

    // Tests: the clock, the entries oldest first, the total.
    void SetClock(Clock clock);
    std::list<std::pair<std::string, time_t>> Entries();
    int64_t TotalBytes();
    const std::string& Directory() const { return m_strDirectory; }
    // The part of name below the cache directory; "" when it is not below it.
    std::string RelativeName(const std::string& name) const;

  private:
    struct Entry {
        std::string strName;
        time_t tExpiry;
        int64_t nSize;
    };
    using EntryList = std::list<Entry>;

    void RemoveLocked(EntryList::iterator it);
    // Deletes the entry's file; TRUE (and the entry removed) when it was deleted or was gone.
    BOOL DeleteLocked(EntryList::iterator it);

    std::recursive_mutex m_Lock;
    EntryList m_listEntries;  // most recent first
    std::unordered_map<std::string, EntryList::iterator> m_mapEntries;
    int64_t m_nTotalBytes = 0;
    int m_nSaveMinutes = 15;
    int m_nSweepMinutes = 60;
    int64_t m_nSizeLimitMB = 0;
    std::string m_strDirectory;
    time_t m_tLastSave = 0;
    time_t m_tLastSweep = 0;
    Clock m_clock;
    std::mutex m_UseLock;
    std::set<std::string> m_inUse;
};
