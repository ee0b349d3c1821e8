/*
 * Reads, merges, writes and looks up records keyed by file-name extension. A load sets the
 * defaults first, lets stored values override them, and files the record under its lower-cased
 * name. A save clears the values of each record's subkey before writing, so only the current value
 * names remain. A lookup hands the search to the parent chain.
 */
#include "config/named_record.h"

#include "base/registry_tree.h"
#include "base/registry_values.h"
#include "platform/registry/registry.h"

namespace {

constexpr char kText1Value[] = "CommandTemplate";
constexpr char kText2Value[] = "WorkingDirectory";
constexpr char kRunFlagValue[] = "RunAlways";
constexpr char kRunnerValue[] = "Runner";
constexpr char kOldRunnerValue[] = "WindowsCgi";

// Reads a REG_DWORD-sized value; FALSE when it is missing.
bool QueryDword(HKEY hKey, LPCSTR name, DWORD& value) {
    DWORD dwData = 0;
    DWORD cbData = sizeof dwData;
    if (RegQueryValueExA(hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&dwData), &cbData) !=
        ERROR_SUCCESS) {
        return false;
    }
    // Written only on success, so a missing or oversized value leaves the caller's default in
    // place.
    value = dwData;
    return true;
}

LONG SetDword(HKEY hKey, LPCSTR name, DWORD value) {
    return RegSetValueExA(hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

}  // namespace

BOOL CNamedRecord::LoadFromKey(HKEY hParent, LPCSTR name) {
    // The defaults come before the open, so a reused record keeps nothing old even when the key is
    // missing.
    m_strText1.Empty();
    m_strText2.Empty();
    m_dwFlag = RUNNER_CGI;
    m_dwValue = 1;
    config::RegKey key;
    if (key.Open(hParent, name) != ERROR_SUCCESS) {
        return FALSE;
    }
    RegQueryString(key.Get(), kText1Value, m_strText1);
    RegQueryString(key.Get(), kText2Value, m_strText2);
    QueryDword(key.Get(), kRunFlagValue, m_dwValue);
    DWORD dwOldRunner = 0;
    // The older value wins whenever it can be read: 0 gives RUNNER_CGI even if "Runner" holds 2,
    // and any other number gives RUNNER_WINDOWS_CGI.
    if (QueryDword(key.Get(), kOldRunnerValue, dwOldRunner)) {
        m_dwFlag = dwOldRunner ? RUNNER_WINDOWS_CGI : RUNNER_CGI;
    } else {
        QueryDword(key.Get(), kRunnerValue, m_dwFlag);
    }
    return TRUE;
}

void CNamedRecordMap::Merge(const CNamedRecordMap& source, BOOL bReplace) {
    config::MergeEntries(*this, source, bReplace);
}

BOOL CNamedRecordMap::SaveToRegistry(HKEY hParent, LPCSTR subkey) const {
    config::RegKey key;
    return config::SaveEntrySubkeys(
        key, hParent, subkey, *this,
        [](HKEY hKey, const CString& name, const CNamedRecord& record) {
            config::RegKey recordKey;
            if (recordKey.Create(hKey, name) != ERROR_SUCCESS) {
                return false;
            }
            const HKEY hRecord = recordKey.Get();
            // Deleting first removes an old "WindowsCgi" value, which would otherwise outrank the
            // "Runner" written below at the next load. The chain stops at the first failure.
            return RegDeleteAllValues(hRecord) &&
                   RegSetString(hRecord, kText1Value, record.m_strText1) == ERROR_SUCCESS &&
                   RegSetString(hRecord, kText2Value, record.m_strText2) == ERROR_SUCCESS &&
                   SetDword(hRecord, kRunFlagValue, record.m_dwValue) == ERROR_SUCCESS &&
                   SetDword(hRecord, kRunnerValue, record.m_dwFlag) == ERROR_SUCCESS;
        });
}

CRegNamedRecordTable& CRegNamedRecordTable::operator=(const CRegNamedRecordTable& source) {
    config::AssignTable(*this, source, [&] { Merge(source, TRUE); });
    return *this;
}

void CRegNamedRecordTable::Load() {
    config::ForEachSubkeyName(m_hKey, [&](LPCSTR name) {
        CNamedRecord record;
        if (record.LoadFromKey(m_hKey, name)) {
            // A subkey "PL" is stored as "pl", the form Lookup expects.
            SetAt(platform::Lowered(name), record);
        }
    });
}

BOOL CRegNamedRecordTable::Lookup(LPCSTR extension, CNamedRecord& record) {
    return config::LookupInChain(this, extension, record);
}
