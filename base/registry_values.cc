// Text values of the registry and duplicated key handles.
#include "base/registry_values.h"

#include <cstring>
#include <utility>

namespace {

// A value may be rewritten between the size query and the read; try again a few times.
constexpr int kReadAttempts = 4;

}  // namespace

LONG RegQueryString(HKEY hKey, LPCSTR name, CString& value) {
    LONG rc = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < kReadAttempts && rc == ERROR_MORE_DATA; ++attempt) {
        DWORD size = 0;
        rc = RegQueryValueExA(hKey, name, nullptr, nullptr, nullptr, &size);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        CString text;
        LPSTR buffer = text.GetBuffer(static_cast<int>(size));
        DWORD got = size;
        rc = RegQueryValueExA(hKey, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &got);
        if (rc == ERROR_SUCCESS) {
            // Only the bytes returned count: stop at the first NUL among them, or take them all.
            const void* nul = std::memchr(buffer, '\0', got);
            const DWORD length =
                nul != nullptr ? static_cast<DWORD>(static_cast<const char*>(nul) - buffer) : got;
            text.ReleaseBuffer(static_cast<int>(length));
            value = std::move(text);
        } else {
            text.ReleaseBuffer(0);
        }
    }
    return rc;
}

LONG RegSetString(HKEY hKey, LPCSTR name, const CString& value) {
    return RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.GetString()),
                          static_cast<DWORD>(value.GetLength()) + 1);
}

HKEY DuplicateRegKey(HKEY hKey) {
    if (hKey == nullptr) {
        return nullptr;
    }
    HKEY copy = nullptr;
    if (RegOpenKeyExA(hKey, nullptr, 0, KEY_ALL_ACCESS, &copy) != ERROR_SUCCESS) {
        return nullptr;
    }
    return copy;
}
