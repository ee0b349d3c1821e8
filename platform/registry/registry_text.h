// The REGEDIT4 text form of registry trees: import and export, as the registry editor reads and
// writes them.
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Example]
//   "Text"="a \"quoted\" C:\\path"
//   @="the default value"
//   "Number"=dword:0000002a
//   "Bytes"=hex:01,02,ff
//   "Expand"=hex(2):25,50,41,54,48,25,00
//   "Multi"=hex(7):61,00,62,00,00
//   "Gone"=-
//
//   [-HKEY_LOCAL_MACHINE\Software\Old]
//
// A section names a key by its full name (the hive written out, or HKLM, HKCU, HKU) and creates
// it; "[-KEY]" deletes the key with everything below it; "name"=- deletes a value. Strings know
// two escapes, \\ and \". hex(N): stands for a value of type N (hexadecimal); byte lists may go
// on over several lines, each but the last ending in a backslash. Blank lines and lines that
// start with ';' are skipped. Export writes each key's values in their registry order and its
// subkeys depth first, so that importing the text into an empty registry rebuilds the same tree
// byte for byte: a REG_SZ value that is not plain one-line text ending in a single NUL is written
// as hex(1):, a REG_DWORD of other than four bytes as hex(4):.
//
// Import parses the whole text before it changes anything and then applies it in one registry
// transaction (all or nothing). Errors carry the line number. Stateless; the registry does the
// locking.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace platform {

struct RegistryTextOperation {
    enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
    Kind kind = Kind::kCreateKey;
    int line = 0;
    HKEY hive = nullptr;
    std::string keyName;  // as written in the section, for messages
    std::string keyPath;  // below the hive; empty for the hive itself
    std::string valueName;
    DWORD type = 0;
    std::string data;
};

// Splits "HKEY_LOCAL_MACHINE\a\b" (or "HKLM\a\b") into its hive and the path below it; false
// for an unknown hive or a malformed path.
bool SplitRegistryKeyName(const std::string& keyName, HKEY& hive, std::string& path);

// Parses REGEDIT4 text into operations in file order; false with "line N: ..." in error.
bool ParseRegistryText(std::string_view text, std::vector<RegistryTextOperation>& operations,
                       std::string& error);

// Applies parsed operations in one transaction; false (nothing applied) with a message.
bool ApplyRegistryText(const std::vector<RegistryTextOperation>& operations, std::string& error);

// Parse and apply.
bool ImportRegistryText(std::string_view text, std::string& error);

// Writes the key named keyName with everything below it as REGEDIT4 text, from one snapshot.
bool ExportRegistryText(const std::string& keyName, std::string& text, std::string& error);

// One value's data in the text form ("\"text\"", "dword:0000002a", "hex:01,02" ...), for a line
// that starts with prefix (which counts for the wrapping of long byte lists).
std::string FormatRegistryTextData(DWORD type, std::string_view data, size_t prefixLength);

// A short description of a registry error code, with the code: "not found (error 2)".
std::string RegistryErrorText(LONG error);

}  // namespace platform
