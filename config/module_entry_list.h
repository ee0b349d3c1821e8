// Module lists: the module entries {path, file, number, loaded module} that the HTTP
// configuration and every HTTP site keep, with their registry form.
//
// An entry's m_strName is a path that always ends with a forward slash once loaded; m_strValue
// is the entry's file path; m_dwValue and m_hModule are not stored. m_hModule is a module that
// the entry's user loaded for it: the entry owns it and frees it when the entry is destroyed or
// assigned to (a copy does not take the module: it stays with the entry that loaded it; a move
// hands it over).
//
// Registry layout of a list's key: entry i (from 0) is the subkey named i in decimal, holding
// the REG_SZ values "Path" (m_strName) and "Module" (m_strValue). A save rewrites the key as a
// whole, so no entry survives that the list no longer holds; a load takes the subkeys in the
// order the registry enumerates them.
//
// No lock: a list belongs to its owner, who serialises its users (the site settings' lock).
#pragma once

#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"

class CModuleEntry {
  public:
    CModuleEntry() = default;
    CModuleEntry(const CModuleEntry& source)
        : m_strName(source.m_strName), m_strValue(source.m_strValue), m_dwValue(source.m_dwValue) {}
    CModuleEntry(CModuleEntry&& source) noexcept;
    CModuleEntry& operator=(const CModuleEntry& source);
    CModuleEntry& operator=(CModuleEntry&& source) noexcept;
    ~CModuleEntry() { FreeModule(); }

    // Frees the loaded module, if any (FreeLibrary), and forgets it.
    void FreeModule();

    CString m_strName;
    CString m_strValue;
    DWORD m_dwValue = 0;
    HMODULE m_hModule = nullptr;
};

// Empties both texts and reads hParent\name: the two values when present, then a slash
// appended to the path unless it ends with one. FALSE when the key does not open.
BOOL LoadModuleEntry(CModuleEntry& entry, HKEY hParent, LPCSTR name);

// Frees the loaded modules of nCount entries (their texts go with the entries themselves).
void DestructModuleEntries(CModuleEntry* pEntries, int nCount);

class CModuleEntryList : public CList<CModuleEntry, const CModuleEntry&> {
  public:
    CModuleEntryList() : CList(10) {}

    // Empties the list (loaded modules freed), then appends one entry per subkey of
    // hParent\subkey. FALSE (with the list empty) when that key does not open.
    BOOL LoadFromRegistry(HKEY hParent, LPCSTR subkey);
    // Deletes hParent\subkey with its tree, creates it again and writes one numbered subkey per
    // entry. FALSE when the key cannot be created or a write fails. Frees no module.
    BOOL SaveToRegistry(HKEY hParent, LPCSTR subkey) const;
};
