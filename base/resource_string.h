// The program's string resources as CStrings: loaded by number, or formatted with inserts.
//
// The texts live in the platform's string table (platform/string_resources); these helpers
// only give them the shape the windows' code uses. No state.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

namespace core {

// The text of string resource nId; empty when there is none.
CString LoadResourceString(UINT nId);

// The text of string resource nId with %1 replaced by pszInsert; empty when there is none.
CString FormatResourceString(UINT nId, LPCSTR pszInsert);

}  // namespace core
