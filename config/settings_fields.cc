// Reading and writing one settings field.
#include "config/settings_fields.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/registry_values.h"
#include "base/shared_setting.h"
#include "config/settings_names.h"
#include "platform/registry/registry.h"
#include "platform/secret_seal.h"

namespace config {

// The casts rely on kind: pMember must point to a 4-byte number for kNumber and to a CString
// otherwise. FALSE comes only from a secret that exists but cannot be read; a missing number
// leaves the member as it was.
BOOL ReadField(HKEY hKey, LPCSTR pszName, FieldKind kind, void* pMember) {
    switch (kind) {
        case FieldKind::kNumber: {
            DWORD dwData = 0;
            DWORD cbData = sizeof dwData;
            // A value longer than four bytes fails the call, and a shorter one succeeds with, say,
            // cbData 2, so the size test keeps a partly filled number out of the member.
            if (RegQueryValueExA(hKey, pszName, nullptr, nullptr, reinterpret_cast<BYTE*>(&dwData),
                                 &cbData) == ERROR_SUCCESS &&
                cbData == sizeof dwData) {
                // A running instance's connections read the member meanwhile. Every number
                // member is 4 bytes (DWORD, or BOOL and LONG, its signed kin).
                core::StoreSetting(*static_cast<DWORD*>(pMember), dwData);
            }
            return TRUE;
        }
        case FieldKind::kText:
            RegQueryString(hKey, pszName, *static_cast<CString*>(pMember));
            return TRUE;
        case FieldKind::kSecret: {
            // Opened where the registry is: on another machine's root the far side opens it
            // with its own key (a sealed text read here would not open, and load empty).
            std::string plain;
            const LONG rc = platform::RegQuerySealedString(hKey, pszName, &plain);
            // A secret that was never stored is no error and leaves the member unchanged.
            if (rc == ERROR_FILE_NOT_FOUND) {
                return TRUE;
            }
            if (rc != ERROR_SUCCESS) {
                return FALSE;
            }
            *static_cast<CString*>(pMember) = CString(plain.data(), static_cast<int>(plain.size()));
            std::fill(plain.begin(), plain.end(), '\0');
            return TRUE;
        }
    }
    return TRUE;
}

void CopyField(FieldKind kind, void* pTo, const void* pFrom) {
    if (kind == FieldKind::kNumber) {
        // Stored the same way as in ReadField, because connections may be reading the target; text
        // and secrets share the plain CString assignment below.
        core::StoreSetting(*static_cast<DWORD*>(pTo), *static_cast<const DWORD*>(pFrom));
    } else {
        *static_cast<CString*>(pTo) = *static_cast<const CString*>(pFrom);
    }
}

LONG WriteField(HKEY hKey, LPCSTR pszName, FieldKind kind, const void* pMember) {
    switch (kind) {
        case FieldKind::kNumber:
            return RegSetValueExA(hKey, pszName, 0, REG_DWORD, static_cast<const BYTE*>(pMember),
                                  sizeof(DWORD));
        case FieldKind::kText:
            return RegSetString(hKey, pszName, *static_cast<const CString*>(pMember));
        case FieldKind::kSecret: {
            const CString& text = *static_cast<const CString*>(pMember);
            // The length is passed explicitly, so a NUL inside the secret does not cut it short;
            // ReadField rebuilds the text by size too.
            return platform::RegSetSealedString(
                hKey, pszName, std::string_view(text, static_cast<size_t>(text.GetLength())));
        }
    }
    // Reached only when kind is none of the three cases.
    return ERROR_INVALID_PARAMETER;
}

CString WithoutTrailingSeparator(const CString& directory) {
    const int n = directory.GetLength();
    const char c = n > 0 ? directory[n - 1] : '\0';
    // strchr also finds the terminating NUL, so an empty directory has to be ruled out first. Only
    // one separator is removed: if '/' is one, "a//" becomes "a/" and "/" becomes empty.
    if (c != '\0' && std::strchr(defaults::kDirectorySeparators, c) != nullptr) {
        return directory.Left(n - 1);
    }
    return directory;
}

CString KeyDisplayName(HKEY hKey) {
    std::string path;
    if (hKey == nullptr || platform::GetRegistryKeyPath(hKey, path) != ERROR_SUCCESS) {
        return CString();
    }
    // For SOFTWARE\Portolan the backslash is at 8 and the name starts at 9; a path without a
    // backslash is returned whole.
    const size_t nSlash = path.rfind('\\');
    return CString(path.c_str() + (nSlash == std::string::npos ? 0 : nSlash + 1));
}

}  // namespace config
