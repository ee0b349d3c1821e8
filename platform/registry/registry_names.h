// Names and paths of registry keys and values: validation, case folding and splitting.
//
// A name is at most 255 characters and holds no backslash; a path is names joined by single
// backslashes (one trailing backslash is tolerated). Names compare by their folded form, in
// which the ASCII letters a-z become A-Z and every other byte stays; subkeys are ordered by
// the folded bytes. Pure functions, no state, no locks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform::registry_detail {

constexpr size_t kMaxRegistryNameLength = 255;

// The case-folded form of a name or path.
std::string FoldName(std::string_view name);

// True when two names are equal apart from the case of ASCII letters.
bool NamesEqual(std::string_view a, std::string_view b);

// A valid key or value name: at most 255 characters, no backslash. Key names must also be
// non-empty (value names may be empty: the default value).
bool IsValidValueName(std::string_view name);
bool IsValidKeyName(std::string_view name);

// Splits a subkey path into names. NULL and "" give no names. A leading backslash or an empty
// name between two backslashes gives ERROR_BAD_PATHNAME; a name longer than 255 characters
// gives ERROR_INVALID_PARAMETER.
LONG SplitKeyPath(LPCSTR path, std::vector<std::string_view>& names);

}  // namespace platform::registry_detail
