// Deleting and copying whole registry key trees.
#include "base/registry_tree.h"

#include <string>
#include <vector>

namespace {

// Names are at most 255 characters; this is room enough with the NUL.
constexpr DWORD kNameBuffer = 260;

// Folds only a to z, byte by byte, so that key paths differing just in ASCII case compare equal;
// other bytes stay as they are.
std::string FoldAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return text;
}

// True when hDstParent\dst would be hSrc's own key or lie below it.
bool DestinationInsideSource(HKEY hSrc, HKEY hDstParent, LPCSTR dst) {
    std::string source, destination;
    if (platform::GetRegistryKeyPath(hSrc, source) != ERROR_SUCCESS ||
        platform::GetRegistryKeyPath(hDstParent, destination) != ERROR_SUCCESS) {
        return false;  // the open and create calls will report what is wrong
    }
    // A null and an empty dst both mean hDstParent itself. Trailing backslashes are dropped so
    // that "A\" compares like "A".
    std::string relative = dst != nullptr ? dst : "";
    while (!relative.empty() && relative.back() == '\\') {
        relative.pop_back();
    }
    if (!relative.empty()) {
        destination += '\\' + relative;
    }
    source = FoldAscii(source);
    destination = FoldAscii(destination);
    // The backslash added to the source keeps siblings apart: for source K\A, destination K\A\B
    // counts as inside, while K\AB does not.
    return destination == source || destination.compare(0, source.size() + 1, source + '\\') == 0;
}

// Works depth first: the subkeys go before the key that holds them. What was deleted before a
// failure stays deleted.
BOOL DeleteTree(HKEY hParent, LPCSTR name) {
    HKEY hKey = nullptr;
    if (RegOpenKeyA(hParent, name, &hKey) != ERROR_SUCCESS) {
        return FALSE;
    }
    char subkey[kNameBuffer];
    // Index 0 is asked for each time because a deletion moves the remaining subkeys down; a
    // climbing index would skip some. A subkey that cannot be deleted must end the walk, or it
    // would come back here without end.
    while (RegEnumKeyA(hKey, 0, subkey, kNameBuffer) == ERROR_SUCCESS) {
        if (!DeleteTree(hKey, subkey)) {
            RegCloseKey(hKey);
            return FALSE;
        }
    }
    RegCloseKey(hKey);
    return RegDeleteKeyA(hParent, name) == ERROR_SUCCESS;
}

void CopyValues(HKEY hSrc, HKEY hDst) {
    for (DWORD index = 0;; ++index) {
        char name[kNameBuffer];
        DWORD nameLength = kNameBuffer;
        DWORD type = 0;
        DWORD size = 0;
        // Asks for name, type and data size only. nameLength is set anew in each round because the
        // call overwrites it with the length of the name found.
        if (RegEnumValueA(hSrc, index, name, &nameLength, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS) {
            return;
        }
        std::vector<BYTE> data(size);
        // A value that cannot be read, for instance because it has grown beyond size since the
        // enumeration, is left out and the copy goes on.
        if (RegQueryValueExA(hSrc, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            RegSetValueExA(hDst, name, 0, type, data.data(), size);
        }
    }
}

// The source is opened before the destination is created, so a missing source leaves no empty key
// behind. The recursion passes one name for both sides, which keeps the shape of the tree.
void CopyTree(HKEY hSrcParent, LPCSTR src, HKEY hDstParent, LPCSTR dst) {
    HKEY hSrc = nullptr;
    if (RegOpenKeyA(hSrcParent, src, &hSrc) != ERROR_SUCCESS) {
        return;
    }
    // Copying a key into its own tree would copy the copy again, without end.
    if (DestinationInsideSource(hSrc, hDstParent, dst)) {
        RegCloseKey(hSrc);
        return;
    }
    HKEY hDst = nullptr;
    if (RegCreateKeyA(hDstParent, dst, &hDst) != ERROR_SUCCESS) {
        RegCloseKey(hSrc);
        return;
    }
    CopyValues(hSrc, hDst);
    char subkey[kNameBuffer];
    // The index climbs here, unlike in DeleteTree, because copied subkeys stay in the source.
    for (DWORD index = 0; RegEnumKeyA(hSrc, index, subkey, kNameBuffer) == ERROR_SUCCESS; ++index) {
        CopyTree(hSrc, subkey, hDst, subkey);
    }
    RegCloseKey(hDst);
    RegCloseKey(hSrc);
}

}  // namespace

BOOL RegDeleteAllValues(HKEY hKey) {
    platform::RegistryTransaction transaction;
    BOOL result = FALSE;
    while (true) {
        char name[kNameBuffer];
        DWORD nameLength = kNameBuffer;
        const LONG rc =
            RegEnumValueA(hKey, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            // Only running out of values counts as success; another enumeration error leaves
            // FALSE.
            result = rc == ERROR_NO_MORE_ITEMS;
            break;
        }
        // A value that cannot be deleted would come back at index 0 for ever: stop.
        if (RegDeleteValueA(hKey, name) != ERROR_SUCCESS) {
            break;
        }
    }
    // The loop ends only by break, so the commit also follows a failure and keeps the deletions
    // made so far.
    transaction.Commit();
    return result;
}

BOOL RegDeleteKeyTree(HKEY hParent, LPCSTR name) {
    platform::RegistryTransaction transaction;
    // DeleteTree opens no transaction itself, so this one spans all levels of the recursion.
    const BOOL result = DeleteTree(hParent, name);
    transaction.Commit();
    return result;
}

void RegCopyKeyTree(HKEY hSrcParent, LPCSTR src, HKEY hDstParent, LPCSTR dst) {
    platform::RegistryTransaction transaction;
    CopyTree(hSrcParent, src, hDstParent, dst);
    transaction.Commit();
}
