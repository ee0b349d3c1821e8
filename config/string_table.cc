/*
 * Fills the name-to-text tables from registry values and writes them back. LoadValues and
 * SaveValues do the work, both for this class and for a derived one that needs other buffer sizes,
 * a filter or the open key afterwards. Loading, copying and saving leave any locking to the
 * caller.
 */
#include "config/string_table.h"

#include <cstring>
#include <memory>

#include "base/registry_tree.h"
#include "base/registry_values.h"
#include "platform/ascii.h"
#include "platform/registry/registry.h"

CRegStringTable& CRegStringTable::operator=(const CRegStringTable& source) {
    config::AssignTable(*this, source, [&] { CopyEntries(source, TRUE); });
    return *this;
}

void CRegStringTable::Load() {
    LoadValues(64, 64, nullptr);
}

void CRegStringTable::LoadValues(DWORD cchName, DWORD cbData, AcceptValue accept) {
    RemoveAll();
    std::unique_ptr<char[]> name(new char[cchName]);
    std::unique_ptr<char[]> data(new char[cbData]);
    for (DWORD dwIndex = 0;; ++dwIndex) {
        // RegEnumValueA overwrites both sizes with the lengths it found, so they are set again
        // each round; otherwise a short value would shrink the room for the next.
        DWORD cchNameRead = cchName;
        DWORD cbDataRead = cbData;
        if (RegEnumValueA(m_hKey, dwIndex, name.get(), &cchNameRead, nullptr, nullptr,
                          reinterpret_cast<BYTE*>(data.get()), &cbDataRead) != ERROR_SUCCESS) {
            return;
        }
        if (accept && !accept(data.get(), cbDataRead)) {
            return;
        }
        // Registry data need not end in a NUL, so the search for one stops at the bytes read:
        // "abc" stored in 3 bytes gives length 3.
        int nText = static_cast<int>(strnlen(data.get(), cbDataRead));
        SetAt(platform::Lowered(name.get()), CString(data.get(), nText));
    }
}

BOOL CRegStringTable::Lookup(LPCSTR name, CString& text) {
    return config::LookupInChain(this, name, text);
}

BOOL CRegStringTable::SaveValues(HKEY hParent, LPCSTR subkey, config::RegKey& key) const {
    if (key.Create(hParent, subkey) != ERROR_SUCCESS) {
        return FALSE;
    }
    BOOL bOk = RegDeleteAllValues(key.Get());
    CString name;
    CString text;
    for (POSITION pos = GetStartPosition(); pos;) {
        GetNextAssoc(pos, name, text);
        if (RegSetString(key.Get(), name, text) != ERROR_SUCCESS) {
            // The failure is noted and the loop goes on, so one bad entry does not keep the others
            // from being written.
            bOk = FALSE;
        }
    }
    return bOk;
}

BOOL CRegStringTable::SaveToRegistry(HKEY hParent, LPCSTR subkey) {
    config::RegKey key;
    return SaveValues(hParent, subkey, key);
}

void CRegStringTable::CopyEntries(const CRegStringTable& source, BOOL bReplace) {
    config::MergeEntries(*this, source, bReplace);
}

namespace {

// Takes exactly nLength bytes, so name may point into a longer text: "Host: x" with length 4 gives
// "host".
CString LowerKey(LPCSTR name, int nLength) {
    CString key(name, nLength);
    for (int i = 0; i < nLength; ++i) {
        key.SetAt(i, platform::LowerAscii(key[i]));
    }
    return key;
}

}  // namespace

void CStringTable::SetAtNoCase(LPCSTR name, int nLength, LPCSTR value) {
    SetAt(LowerKey(name, nLength), value);
}

BOOL CStringTable::LookupNoCase(LPCSTR name, int nLength, CString& value) const {
    return Lookup(LowerKey(name, nLength), value);
}
