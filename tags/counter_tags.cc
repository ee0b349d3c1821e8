/*
 * Keeps named 32-bit counts in memory and mirrors them to a registry key. Registration loads the
 * key before binding the tag; after that Emit reads, sets or raises a count under the map's lock
 * and, when a save is due, has a background thread write the counts. The map's change flag and
 * save tick, guarded by that same lock, decide whether and when anything is written. SaveCounters
 * and the tag's destructor save on the calling thread, after waiting for a background save.
 */
#include "tags/counter_tags.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/text_buffer.h"
#include "base/thread_heap.h"
#include "config/reg_table.h"
#include "config/registry_keys.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_transaction.h"
#include "platform/time.h"
#include "tags/module_registrars.h"
#include "templates/number_text.h"
#include "templates/tag_error.h"
#include "templates/tag_names.h"
#include "templates/variable_scope.h"

namespace {

// In milliseconds, the unit of GetTickCount64.
constexpr ULONGLONG kSaveInterval = 60000;
constexpr int kMaxNameLength = 255;  // the registry's limit for a value name
constexpr int kInvalidParameter = 87;
constexpr char kNameTooLong[] = "counter: the counter name is too long";

// The running server's counter tag (owned by the handler scope), for the save at stop.
std::mutex g_CurrentLock;
CCounterTag* g_pCurrent = nullptr;

// A copy of the counters, taken when they changed since the last save (else false).
bool CopyChangedCounters(CCounterMap& map, std::vector<std::pair<CString, DWORD>>* pCopy) {
    auto& copy = *pCopy;
    CThreadHeapScope heap(0);
    CCountedLockHolder holder(&map.m_Lock);
    if (!map.m_bChanged) {
        return false;
    }
    // Cleared under the same lock as the copy is taken, so a count changed while the registry is
    // being written raises the flag again and goes into the next save.
    map.m_bChanged = false;
    copy.reserve(static_cast<size_t>(map.m_Counters.GetCount()));
    POSITION pos = map.m_Counters.GetStartPosition();
    while (pos != nullptr) {
        CString name;
        DWORD value = 0;
        map.m_Counters.GetNextAssoc(pos, name, value);
        copy.emplace_back(name, value);
    }
    return true;
}

}  // namespace

CCounterMap::CCounterMap() : m_Counters(10) {}

// Names are stored in lower case, so "Hits" and "hits" are one counter. Takes no lock and leaves
// m_bChanged alone: the caller holds m_Lock and marks a real change itself, while Load uses this
// without making the map look changed.
void CCounterMap::SetCount(LPCSTR name, int nameLength, DWORD value) {
    m_Counters.SetAt(platform::Lowered(CString(name, nameLength)), value);
}

BOOL CCounterMap::GetCount(LPCSTR name, int nameLength, DWORD& value) {
    return m_Counters.Lookup(platform::Lowered(CString(name, nameLength)), value);
}

void CCounterMap::Load(HKEY root, LPCSTR subkey) {
    CThreadHeapScope heap(0);
    CCountedLockHolder holder(&m_Lock);
    m_Counters.RemoveAll();
    // Stays 0 when the key cannot be opened, which makes the first increment ask for a save at
    // once. After a full load the tick is the current time, so the first request waits out the
    // interval.
    m_dwSaveTick = 0;
    m_bChanged = false;
    config::RegKey key;
    if (key.Open(root, subkey) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD index = 0;; ++index) {
        char name[kMaxNameLength + 1];
        DWORD cchName = sizeof name;
        DWORD data = 0;
        DWORD cbData = sizeof data;
        const LONG result = RegEnumValueA(key.Get(), index, name, &cchName, nullptr, nullptr,
                                          reinterpret_cast<LPBYTE>(&data), &cbData);
        if (result == ERROR_MORE_DATA) {
            continue;  // data over 4 bytes: not a counter
        }
        if (result != ERROR_SUCCESS) {
            break;
        }
        // On success cchName excludes the terminating zero. A value with fewer than four bytes of
        // data becomes a counter at 0.
        SetCount(name, static_cast<int>(cchName), cbData == sizeof data ? data : 0);
    }
    m_dwSaveTick = GetTickCount64();
}

void CCounterMap::Save(HKEY root, LPCSTR subkey) {
    std::vector<std::pair<CString, DWORD>> counters;
    // The lock is held only for the copy, so tags can go on counting during the slower registry
    // work below.
    if (!CopyChangedCounters(*this, &counters)) {
        return;
    }
    {
        platform::RegistryTransaction transaction;
        config::RegKey key;
        if (transaction.Status() != ERROR_SUCCESS || key.Create(root, subkey) != ERROR_SUCCESS) {
            return;
        }
        // Remove every value that is not a counter; a deletion moves the later ones up.
        std::vector<CString> stale;
        for (DWORD index = 0;; ++index) {
            char name[kMaxNameLength + 1];
            DWORD cchName = sizeof name;
            const LONG result =
                RegEnumValueA(key.Get(), index, name, &cchName, nullptr, nullptr, nullptr, nullptr);
            if (result == ERROR_NO_MORE_ITEMS) {
                break;
            }
            if (result != ERROR_SUCCESS) {
                continue;
            }
            const CString lowered = platform::Lowered(name);
            const bool bCounter = std::any_of(counters.begin(), counters.end(),
                                              [&](const auto& c) { return c.first == lowered; });
            // A counter whose value name has capitals is removed as well: "Views" lowers to
            // "views", which is a counter but differs in spelling, so the old value is deleted and
            // "views" is written below.
            if (!bCounter || lowered != name) {
                stale.push_back(CString(name));
            }
        }
        for (const CString& name : stale) {
            RegDeleteValueA(key.Get(), name);
        }
        for (const auto& [name, value] : counters) {
            RegSetValueExA(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof value);
        }
        transaction.Commit();
    }
    CCountedLockHolder holder(&m_Lock);
    // Restarts the interval from the end of the write; Emit reads this tick under the same lock.
    m_dwSaveTick = GetTickCount64();
}

CCounterTag::CCounterTag() = default;

CCounterTag::~CCounterTag() {
    {
        // Withdrawn first, so SaveCounters can no longer reach this object. The comparison leaves
        // the pointer alone when a newer tag has already taken its place.
        std::lock_guard<std::mutex> lock(g_CurrentLock);
        if (g_pCurrent == this) {
            g_pCurrent = nullptr;
        }
    }
    // Also joins the saver thread, which uses this object and must have ended before the members
    // are destroyed.
    SaveNow();
}

void CCounterTag::SaveNow() {
    {
        // The saver never takes m_SaverLock, so joining it while holding the lock cannot deadlock.
        std::lock_guard<std::mutex> lock(m_SaverLock);
        if (m_Saver.joinable()) {
            m_Saver.join();
        }
    }
    m_Counters.Save(HKEY_LOCAL_MACHINE, CountersKey);
}

void CCounterTag::RequestSave() {
    std::lock_guard<std::mutex> lock(m_SaverLock);
    if (m_bSaving.load()) {
        return;  // the running save writes a later copy anyway
    }
    // A thread that has finished is still joinable, and assigning over a joinable std::thread
    // terminates the process.
    if (m_Saver.joinable()) {
        m_Saver.join();  // it has finished
    }
    // Set before the thread starts, so a request that comes in before it first runs already sees a
    // save under way.
    m_bSaving = true;
    CThreadHeapScope heap(0);
    m_Saver = std::thread([this] {
        CThreadHeapScope saverHeap(0);
        m_Counters.Save(HKEY_LOCAL_MACHINE, CountersKey);
        // The last step of the thread, so a later request that sees false waits only briefly in
        // join.
        m_bSaving = false;
    });
}

void CCounterTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    LPCSTR name =
        (argv != nullptr && argv[0] != nullptr) ? argv[0] : templates::names::kDefaultCounterName;
    const int nameLength = static_cast<int>(std::strlen(name));
    // A name of exactly 255 bytes still passes; a longer one could not be stored as a registry
    // value name.
    if (nameLength > kMaxNameLength) {
        ReportTagError(pOut, pScope, kNameTooLong, kInvalidParameter, "");
        return;
    }
    const bool bHasNumber = argv != nullptr && argv[0] != nullptr && argv[1] != nullptr;
    const int number = bHasNumber ? templates::TextToInt(argv[1]) : 0;
    DWORD result = 0;
    bool bSaveDue = false;
    {
        CThreadHeapScope heap(0);
        CCountedLockHolder holder(&m_Counters.m_Lock);
        // -1 only reads the count. An unknown name gives 0, the initial value of result, and is
        // not added to the map.
        if (bHasNumber && number == -1) {
            m_Counters.GetCount(name, nameLength, result);
        } else if (bHasNumber) {
            // Other negative numbers wrap: -2 is stored and shown as 4294967294. Setting asks for
            // no save; the changed flag leaves the value for the next one.
            result = static_cast<DWORD>(number);
            m_Counters.SetCount(name, nameLength, result);
            m_Counters.m_bChanged = true;
        } else {
            const ULONGLONG now = GetTickCount64();
            // With a tick of 100000, an increment at 160000 is not yet due and one at 160001 is.
            // Moving the tick under the lock lets only one of several simultaneous callers make
            // the request.
            if (now > m_Counters.m_dwSaveTick + kSaveInterval || m_Counters.m_dwSaveTick == 0) {
                m_Counters.m_dwSaveTick = now;  // one save request a minute
                bSaveDue = true;
            }
            m_Counters.GetCount(name, nameLength, result);
            // Unsigned, so a count of 4294967295 goes on to 0.
            ++result;
            m_Counters.SetCount(name, nameLength, result);
            m_Counters.m_bChanged = true;
        }
    }
    // Done after the counter lock is released, so starting a thread does not hold up other
    // callers.
    if (bSaveDue) {
        RequestSave();
    }
    pOut->Append(std::to_string(result).c_str());
}

void RegisterCounterTags(CVariableScope* pHandlers) {
    CThreadHeapScope heap(0);
    auto* pTag = new CCounterTag;
    pTag->m_Counters.Load(HKEY_LOCAL_MACHINE, CountersKey);
    pHandlers->SetValue(templates::names::kCounter, pTag);
    // Taken only after SetValue: should that call destroy an earlier tag, its destructor locks
    // this same non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_CurrentLock);
    g_pCurrent = pTag;
}

void SaveCounters() {
    // Held through the whole save, so a tag being destroyed on another thread waits in its
    // destructor until SaveNow has returned.
    std::lock_guard<std::mutex> lock(g_CurrentLock);
    if (g_pCurrent != nullptr) {
        g_pCurrent->SaveNow();
    }
}
