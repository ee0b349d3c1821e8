// CProxyCache: the index, its file and the sweep.
#include "services/proxy/proxy_cache.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/thread_heap.h"
#include "platform/beneath_file.h"
#include "services/proxy/cache_names.h"

namespace {

// Keeps a recency list of entries, a map from name to list position and a running byte total in
// step. Entries come in through Add and leave through RemoveLocked, and only LoadIndex and the
// destructor clear the lot at once. Init must come first: with no directory set, the load and the
// save return 0 and Add refuses every name. The marks of names in use are a separate set under
// their own lock and play no part in the index.
constexpr int64_t kMegabyte = 1048576;
constexpr int kIndexReadPiece = 65536;

}  // namespace

CProxyCache::CProxyCache() : m_clock([] { return std::time(nullptr); }) {}

CProxyCache::~CProxyCache() {
    // The entries were allocated under heap 0 and must be freed under it. They are cleared by hand
    // because the members' own destructors run only after this scope has ended.
    CThreadHeapScope heap(0);
    m_mapEntries.clear();
    m_listEntries.clear();
}

void CProxyCache::Init(const std::string& directory, int64_t nSizeLimitMB, int nSaveMinutes,
                       int nSweepMinutes) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_strDirectory = directory;
    // The closing slash makes the prefix test of RelativeName stop at a directory boundary: "/c/"
    // does not match "/cache/x".
    if (!m_strDirectory.empty() && m_strDirectory.back() != '/') {
        m_strDirectory += '/';
    }
    m_nSizeLimitMB = nSizeLimitMB;
    m_nSaveMinutes = nSaveMinutes;
    m_nSweepMinutes = nSweepMinutes;
    m_tLastSave = m_tLastSweep = m_clock();
}

void CProxyCache::SetClock(Clock clock) {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_clock = std::move(clock);
    // Times from two clocks cannot be compared, so both intervals start again on the new one.
    m_tLastSave = m_tLastSweep = m_clock();
}

// A plain comparison of text: below "/c/", the name "/c/a/b" gives "a/b", and "/c/" itself gives
// "".
std::string CProxyCache::RelativeName(const std::string& name) const {
    if (m_strDirectory.empty() || name.size() <= m_strDirectory.size() ||
        name.compare(0, m_strDirectory.size(), m_strDirectory) != 0) {
        return std::string();
    }
    return name.substr(m_strDirectory.size());
}

void CProxyCache::RemoveLeftovers() {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(m_strDirectory, error), end;
    // The increment sets the error afresh, so a file that cannot be removed does not end the walk;
    // a failed open or step does.
    for (; !error && it != end; it.increment(error)) {
        const std::string leaf = it->path().filename().string();
        if (leaf.find(proxy::kTemporarySuffix) != std::string::npos && !it->is_directory(error)) {
            std::filesystem::remove(it->path(), error);
        }
    }
}

int CProxyCache::LoadIndex() {
    platform::BeneathFile file;
    // Leaving here keeps the index in memory as it was; it is cleared only once the file has been
    // read.
    if (m_strDirectory.empty() || !file.Open(m_strDirectory, proxy::kIndexFileName,
                                             platform::BeneathFile::Mode::kRead, FALSE)) {
        return 0;
    }
    std::string text;
    char piece[kIndexReadPiece];
    for (int n; (n = file.Read(piece, sizeof piece)) > 0;) {
        text.append(piece, static_cast<size_t>(n));
    }
    CThreadHeapScope heap(0);
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_mapEntries.clear();
    m_listEntries.clear();
    m_nTotalBytes = 0;
    size_t nStart = 0;
    while (nStart < text.size()) {
        size_t nEnd = text.find('\n', nStart);
        if (nEnd == std::string::npos) {
            nEnd = text.size();
        }
        std::string line = text.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The last comma is the separator, since a path may hold commas itself: "/c/a,b,1700"
        // gives the name "/c/a,b" and the expiry 1700.
        const size_t nComma = line.rfind(',');
        if (nComma == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, nComma);
        const time_t expiry =
            static_cast<time_t>(std::strtoull(line.c_str() + nComma + 1, nullptr, 10));
        // Add puts each entry at the head, so lines read oldest first rebuild the order; of two
        // lines with one name the later wins.
        Add(name, expiry);
    }
    m_tLastSave = m_clock();
    return 1;
}

int CProxyCache::SaveIndex() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_strDirectory.empty()) {
        return 0;
    }
    // The suffix lets RemoveLeftovers find this file if a crash leaves it behind.
    const std::string temporary = std::string(proxy::kIndexFileName) + proxy::kTemporarySuffix;
    platform::BeneathFile file;
    if (!platform::MakeDirectories(m_strDirectory) ||
        !file.Open(m_strDirectory, temporary, platform::BeneathFile::Mode::kCreateWrite, FALSE)) {
        return 0;
    }
    std::string text;
    for (auto it = m_listEntries.rbegin(); it != m_listEntries.rend(); ++it) {
        text += it->strName;
        text += ',';
        text += std::to_string(static_cast<unsigned long long>(it->tExpiry));
        text += "\r\n";
    }
    // Each step runs only if the one before it succeeded, with the rename last. After a failure
    // m_tLastSave stays as it was, so the next Sweep tries again.
    if (!file.Write(text.data(), static_cast<int>(text.size())) || !file.Sync() ||
        !file.RenameTo(proxy::kIndexFileName)) {
        file.Unlink();
        return 0;
    }
    m_tLastSave = m_clock();
    return 1;
}

int CProxyCache::Add(const std::string& name, time_t expiry) {
    CThreadHeapScope heap(0);
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    const auto found = m_mapEntries.find(name);
    // The old entry goes first, even if the name is then refused. Otherwise its bytes would count
    // twice: a file that grew from 100 to 300 bytes must add 200 to the total.
    if (found != m_mapEntries.end()) {
        RemoveLocked(found->second);
    }
    const std::string relative = RelativeName(name);
    if (relative.empty() || proxy::IsReservedName(relative.c_str())) {
        return 0;
    }
    const int64_t nSize = platform::SizeBeneath(m_strDirectory, relative);
    if (nSize < 0) {
        return 0;
    }
    m_listEntries.push_front(Entry{name, expiry, nSize});
    // List iterators stay valid while other elements come and go, so the map may hold them.
    m_mapEntries[name] = m_listEntries.begin();
    m_nTotalBytes += nSize;
    return 1;
}

void CProxyCache::RemoveLocked(EntryList::iterator it) {
    m_nTotalBytes -= it->nSize;
    // The map goes first, because its key is read from the list element that the next line
    // destroys.
    m_mapEntries.erase(it->strName);
    m_listEntries.erase(it);
}

BOOL CProxyCache::DeleteLocked(EntryList::iterator it) {
    const std::string relative = RelativeName(it->strName);
    // A file that is already gone counts as deleted, or its entry would hold its bytes in the
    // total for good.
    const BOOL bGone = !platform::ExistsBeneath(m_strDirectory, relative);
    if (bGone || platform::UnlinkBeneath(m_strDirectory, relative)) {
        RemoveLocked(it);
        return TRUE;
    }
    return FALSE;
}

void CProxyCache::Sweep() {
    CThreadHeapScope heap(0);
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    const time_t now = m_clock();
    // Whole minutes, strictly more than the interval: with 15, a save is due after 960 seconds,
    // not after 900.
    if ((now - m_tLastSave) / 60 > m_nSaveMinutes) {
        SaveIndex();
    }
    if ((now - m_tLastSweep) / 60 <= m_nSweepMinutes) {
        return;
    }
    for (auto it = m_listEntries.begin(); it != m_listEntries.end();) {
        // Taken before the deletion, which may erase the element that it points to.
        const auto next = std::next(it);
        if (it->tExpiry <= now) {
            DeleteLocked(it);
        }
        it = next;
    }
    // The oldest first (the list's end: one pass, linear in the entries); one that cannot be
    // deleted is passed over.
    const int64_t nLimit = m_nSizeLimitMB * kMegabyte;
    std::vector<EntryList::iterator> oldestFirst;
    oldestFirst.reserve(m_listEntries.size());
    for (auto it = m_listEntries.rbegin(); it != m_listEntries.rend(); ++it) {
        // The base of a reverse iterator lies one past its element, hence the step back.
        oldestFirst.push_back(std::prev(it.base()));
    }
    for (const auto& it : oldestFirst) {
        if (m_nTotalBytes <= nLimit) {
            break;
        }
        DeleteLocked(it);  // erases only its own element: the others stay valid
    }
    m_tLastSweep = now;
}

BOOL CProxyCache::BeginUse(const std::string& name) {
    CThreadHeapScope heap(0);
    // A lock of its own, so that marking a name does not wait for a sweep that is deleting files.
    std::lock_guard<std::mutex> guard(m_UseLock);
    return m_inUse.insert(name).second;
}

// Only the request that got TRUE from BeginUse may call this; another would drop a mark it does
// not hold.
void CProxyCache::EndUse(const std::string& name) {
    CThreadHeapScope heap(0);
    std::lock_guard<std::mutex> guard(m_UseLock);
    m_inUse.erase(name);
}

std::list<std::pair<std::string, time_t>> CProxyCache::Entries() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    std::list<std::pair<std::string, time_t>> entries;
    for (auto it = m_listEntries.rbegin(); it != m_listEntries.rend(); ++it) {
        entries.emplace_back(it->strName, it->tExpiry);
    }
    return entries;
}

int64_t CProxyCache::TotalBytes() {
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_nTotalBytes;
}
