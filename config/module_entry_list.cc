/*
 * Turns a registry key with one subkey per module into a list of entries and back. A load builds
 * each entry on the stack, fills it and appends it to the list. A save replaces the whole key and
 * numbers the entries by position. Copying an entry leaves the module handle behind and moving
 * takes it, so neither gives one handle two owners.
 */
#include "config/module_entry_list.h"

#include <utility>

#include "base/registry_tree.h"
#include "base/registry_values.h"
#include "config/reg_table.h"
#include "platform/module.h"
#include "platform/registry/registry.h"

namespace {

constexpr char kPathValue[] = "Path";
constexpr char kModuleValue[] = "Module";

}  // namespace

CModuleEntry::CModuleEntry(CModuleEntry&& source) noexcept
    : m_strName(std::move(source.m_strName)),
      m_strValue(std::move(source.m_strValue)),
      m_dwValue(source.m_dwValue),
      m_hModule(std::exchange(source.m_hModule, nullptr)) {}

CModuleEntry& CModuleEntry::operator=(const CModuleEntry& source) {
    if (this != &source) {
        // m_hModule stays null afterwards: the source keeps its own handle, and sharing it would
        // call FreeLibrary twice for one load.
        FreeModule();
        m_strName = source.m_strName;
        m_strValue = source.m_strValue;
        m_dwValue = source.m_dwValue;
    }
    return *this;
}

CModuleEntry& CModuleEntry::operator=(CModuleEntry&& source) noexcept {
    if (this != &source) {
        FreeModule();
        m_strName = std::move(source.m_strName);
        m_strValue = std::move(source.m_strValue);
        m_dwValue = source.m_dwValue;
        m_hModule = std::exchange(source.m_hModule, nullptr);
    }
    return *this;
}

void CModuleEntry::FreeModule() {
    if (m_hModule) {
        FreeLibrary(m_hModule);
        // Clearing the handle lets the destructor run after DestructModuleEntries without freeing
        // the module again.
        m_hModule = nullptr;
    }
}

BOOL LoadModuleEntry(CModuleEntry& entry, HKEY hParent, LPCSTR name) {
    entry.m_strName.Empty();
    entry.m_strValue.Empty();
    config::RegKey key;
    if (key.Open(hParent, name) != ERROR_SUCCESS) {
        return FALSE;
    }
    RegQueryString(key.Get(), kPathValue, entry.m_strName);
    RegQueryString(key.Get(), kModuleValue, entry.m_strValue);
    int nLength = entry.m_strName.GetLength();
    // The length test comes first, so an empty path never indexes position -1; it becomes "/". A
    // path "/api" becomes "/api/".
    if (nLength == 0 || entry.m_strName[nLength - 1] != '/') {
        entry.m_strName += '/';
    }
    return TRUE;
}

void DestructModuleEntries(CModuleEntry* pEntries, int nCount) {
    for (int i = 0; i < nCount; ++i) {
        pEntries[i].FreeModule();
    }
}

BOOL CModuleEntryList::LoadFromRegistry(HKEY hParent, LPCSTR subkey) {
    RemoveAll();
    config::RegKey key;
    if (key.Open(hParent, subkey) != ERROR_SUCCESS) {
        return FALSE;
    }
    // Names are not read as numbers: if the registry lists "10" before "2", entry 10 comes first.
    config::ForEachSubkeyName(key.Get(), [&](LPCSTR name) {
        CModuleEntry entry;
        if (LoadModuleEntry(entry, key.Get(), name)) {
            AddTail(entry);
        }
    });
    return TRUE;
}

BOOL CModuleEntryList::SaveToRegistry(HKEY hParent, LPCSTR subkey) const {
    // Without this, a list cut from three entries to one would leave subkeys 1 and 2 for the next
    // load to pick up.
    RegDeleteKeyTree(hParent, subkey);  // a missing key is fine
    config::RegKey key;
    if (key.Create(hParent, subkey) != ERROR_SUCCESS) {
        return FALSE;
    }
    BOOL bOk = TRUE;
    int nIndex = 0;
    for (POSITION pos = GetHeadPosition(); pos; ++nIndex) {
        const CModuleEntry& entry = GetNext(pos);
        CString name;
        name.Format("%d", nIndex);
        config::RegKey entryKey;
        // The first failed step skips the rest of this entry, but the loop goes on and the number
        // still advances.
        if (entryKey.Create(key.Get(), name) != ERROR_SUCCESS ||
            RegSetString(entryKey.Get(), kPathValue, entry.m_strName) != ERROR_SUCCESS ||
            RegSetString(entryKey.Get(), kModuleValue, entry.m_strValue) != ERROR_SUCCESS) {
            bOk = FALSE;
        }
    }
    return bOk;
}
