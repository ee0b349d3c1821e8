#include "config/virtual_directory.h"

#include "config/registry_keys.h"
#include "config/registry_tree.h"
#include "core/registry_values.h"
#include "platform/registry.h"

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
    {
        CCountedLockHolder holder(&m_Records.m_Lock);
        m_Records.BindToKey(aliasKey.Get(), RecordsSubkey);
    }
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
            SetAt(config::LowerCaseName(name), entry);
        }
    });
}

BOOL CRegVirtualDirectoryTable::Lookup(LPCSTR alias, CVirtualDirectory& entry) {
    return config::FindInChain(this, [&](CRegVirtualDirectoryTable& table) {
        const CVirtualDirectory* pEntry = table.PLookup(alias);
        if (!pEntry) {
            return false;
        }
        entry = *pEntry;
        return true;
    });
}

BOOL CRegVirtualDirectoryTable::SaveToRegistry(HKEY hParent, LPCSTR subkey) {
    config::RegKey key;
    if (key.Create(hParent, subkey) != ERROR_SUCCESS) {
        return FALSE;
    }
    BOOL bOk = RegDeleteAllValues(key.Get());
    if (!config::RemoveStaleSubkeys(
            key.Get(), [&](const CString& name) { return PLookup(name) != nullptr; })) {
        bOk = FALSE;
    }
    CString alias;
    CVirtualDirectory entry;
    for (POSITION pos = GetStartPosition(); pos;) {
        GetNextAssoc(pos, alias, entry);
        config::RegKey aliasKey;
        if (aliasKey.Create(key.Get(), alias) != ERROR_SUCCESS) {
            bOk = FALSE;
            continue;
        }
        if (!RegDeleteAllValues(aliasKey.Get()) ||
            RegSetString(aliasKey.Get(), DirectoryValue, entry.m_strDirectory) != ERROR_SUCCESS ||
            !entry.m_Rules.SaveToRegistry(aliasKey.Get(), RulesSubkey) ||
            !entry.m_Records.SaveToRegistry(aliasKey.Get(), RecordsSubkey)) {
            bOk = FALSE;
        }
    }
    return bOk;
}

void CRegVirtualDirectoryTable::CopyEntries(const CRegVirtualDirectoryTable& source,
                                            BOOL bReplace) {
    CString alias;
    CVirtualDirectory entry;
    for (POSITION pos = source.GetStartPosition(); pos;) {
        source.GetNextAssoc(pos, alias, entry);
        if (bReplace) {
            RemoveKey(alias);
            SetAt(alias, entry);
        } else if (!PLookup(alias)) {
            SetAt(alias, entry);
        }
    }
}
