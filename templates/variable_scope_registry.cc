// CVariableScope::LoadFromRegistry and CVariableScope::SaveToRegistry: a scope's variables as
// the string values of one registry key.
#include <cstring>
#include <memory>

#include "base/registry_tree.h"
#include "platform/registry/registry.h"
#include "templates/template_value.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace {

// A variable name has at most 63 characters, its text at most 8192 bytes of data.
constexpr DWORD kMaxNameChars = 63;
constexpr DWORD kMaxDataBytes = 8192;

// Closes a key on every way out.
class KeyHolder {
  public:
    KeyHolder() = default;
    ~KeyHolder() {
        if (m_hKey) {
            RegCloseKey(m_hKey);
        }
    }
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    PHKEY Address() { return &m_hKey; }
    HKEY Get() const { return m_hKey; }

  private:
    HKEY m_hKey = nullptr;
};

}  // namespace

BOOL CVariableScope::LoadFromRegistry(HKEY hParent, LPCSTR subkey, BOOL bMerge) {
    if (!bMerge) {
        m_Table.RemoveAll();
    }
    KeyHolder key;
    if (RegOpenKeyExA(hParent, subkey, 0, KEY_READ, key.Address()) != ERROR_SUCCESS) {
        return FALSE;
    }
    char name[kMaxNameChars + 1];
    auto data = std::make_unique<char[]>(kMaxDataBytes + 1);
    for (DWORD index = 0;; ++index) {
        DWORD cchName = sizeof name;
        DWORD cbData = kMaxDataBytes;
        DWORD dwType = 0;
        if (RegEnumValueA(key.Get(), index, name, &cchName, nullptr, &dwType,
                          reinterpret_cast<LPBYTE>(data.get()), &cbData) != ERROR_SUCCESS) {
            break;
        }
        data[cbData < kMaxDataBytes ? cbData : kMaxDataBytes] = '\0';
        SetText(name, data.get());
    }
    return TRUE;
}

BOOL CVariableScope::SaveToRegistry(HKEY hParent, LPCSTR subkey) {
    RegDeleteKeyA(hParent, subkey);
    KeyHolder key;
    DWORD dwDisposition = 0;
    if (RegCreateKeyExA(hParent, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, key.Address(), &dwDisposition) != ERROR_SUCCESS) {
        return FALSE;
    }
    // The key survives a failed deletion when it holds subkeys: its old values must not.
    if (dwDisposition == REG_OPENED_EXISTING_KEY && !RegDeleteAllValues(key.Get())) {
        return FALSE;
    }
    // A value that cannot be written fails the save: the caller's transaction then keeps the
    // variables as they were, instead of a save that says it is done and lost some.
    CString name;
    CString text;
    for (POSITION pos = GetStartPosition(); pos;) {
        GetNextText(pos, name, text);
        if (RegSetValueExA(key.Get(), name, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text.GetString()),
                           static_cast<DWORD>(text.GetLength()) + 1) != ERROR_SUCCESS) {
            return FALSE;
        }
    }
    return TRUE;
}
