/*
 * Loads, copies and saves URL aliases, each with a directory, access rules and handler records.
 * The table's Load builds every entry through CVirtualDirectory::LoadFromKey, which binds rules
 * and records to subkeys of their own, and SaveToRegistry writes the same layout back. Lookup
 * hands out a copy of the entry, not a reference into the table.
 */
#include "config/virtual_directory.h"

#include "base/registry_tree.h"
#include "base/registry_values.h"
#include "config/registry_keys.h"
#include "platform/registry/registry.h"

namespace {

bool IsPathSeparator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

CVirtualDirectory& CVirtualDirectory::operator=(const CVirtualDirectory& source) {
    if (this != &source) {
        m_strDirectory = source.m_strDirectory;
        m_Rules = source.m_Rules;
        m_Records = source.m_Records;
    }
    return *this;
}

BOOL CVirtualDirectory::LoadFromKey(HKEY hTableKey, LPCSTR alias) {
    // Everything is emptied before the key is opened, so a reused entry whose alias is gone does
    // not keep the previous directory, rules or records.
    m_strDirectory.Empty();
    m_Rules.m_Lines.RemoveAll();
    {
        CCountedLockHolder holder(&m_Records.m_Lock);
        m_Records.RemoveAll();
    }
    config::RegKey aliasKey;
    if (aliasKey.Open(hTableKey, alias) != ERROR_SUCCESS) {
        return FALSE;
    }
    RegQueryString(aliasKey.Get(), DirectoryValue, m_strDirectory);
    m_Rules.LoadFromRegistry(aliasKey.Get(), RulesSubkey);
    config::BindUnderLock(m_Records, aliasKey.Get(), RecordsSubkey);
    // Cuts exactly one separator: "/srv/www/" becomes "/srv/www", while "/srv/www//" still ends in
    // one. The length test comes first because an empty directory would be indexed at -1.
    int nLength = m_strDirectory.GetLength();
    if (nLength > 0 && IsPathSeparator(m_strDirectory[nLength - 1])) {
        m_strDirectory = m_strDirectory.Left(nLength - 1);
    }
    return TRUE;
}

CRegVirtualDirectoryTable& CRegVirtualDirectoryTable::operator=(
    const CRegVirtualDirectoryTable& source) {
    config::AssignTable(*this, source, [&] { CopyEntries(source, TRUE); });
    return *this;
}

void CRegVirtualDirectoryTable::Load() {
    RemoveAll();
    config::ForEachSubkeyName(m_hKey, [&](LPCSTR name) {
        CVirtualDirectory entry;
        if (entry.LoadFromKey(m_hKey, name)) {
            SetAt(platform::Lowered(name), entry);
        }
    });
}

BOOL CRegVirtualDirectoryTable::Lookup(LPCSTR alias, CVirtualDirectory& entry) {
    return config::LookupInChain(this, alias, entry);
}

BOOL CRegVirtualDirectoryTable::SaveToRegistry(HKEY hParent, LPCSTR subkey) {
    config::RegKey key;
    return config::SaveEntrySubkeys(
        key, hParent, subkey, *this,
        [](HKEY hKey, const CString& alias, const CVirtualDirectory& entry) {
            config::RegKey aliasKey;
            if (aliasKey.Create(hKey, alias) != ERROR_SUCCESS) {
                return false;
            }
            const HKEY hAlias = aliasKey.Get();
            // The steps run left to right and stop at the first failure, so when the directory
            // cannot be written, the alias's rules and records are not saved either.
            return RegDeleteAllValues(hAlias) &&
                   RegSetString(hAlias, DirectoryValue, entry.m_strDirectory) == ERROR_SUCCESS &&
                   entry.m_Rules.SaveToRegistry(hAlias, RulesSubkey) &&
                   entry.m_Records.SaveToRegistry(hAlias, RecordsSubkey);
        });
}

void CRegVirtualDirectoryTable::CopyEntries(const CRegVirtualDirectoryTable& source,
                                            BOOL bReplace) {
    config::MergeEntries(*this, source, bReplace);
}
