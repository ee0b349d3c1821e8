// Content types by file-name extension, and the lookup with a default entry that the
// content-type tags share.
//
// The extension is the text after the last '.' of a path's last component, lower-cased; it is
// looked up in the site's content-type table and then its server-wide parent
// (CRegStringTable::Lookup); when the path has no extension or neither table knows it, the
// entry under kDefaultTypeKey gives the type, and without one the type is empty. Extensions
// compare without regard to case.
//
// Stateless; each table takes its own lock (released before its parent is asked).
#pragma once

#include <string_view>

#include "http/table_names.h"
#include "platform/string.h"
#include "platform/types.h"

class CRegStringTable;

namespace http {

// The key of the default entry of the content-type and named-text tables.
inline constexpr const auto& kDefaultTypeKey = kWildcardName;

// The lower-cased extension of path's last component; empty without one.
CString FileExtension(LPCSTR path);
// The same as written (a view into path).
std::string_view FileExtensionAsWritten(LPCSTR path);

// The text of key (lower-cased first) in the table or its parents, else of kDefaultTypeKey.
// An empty key goes to the default at once. FALSE (and text empty) when neither is there.
BOOL LookupWithDefault(CRegStringTable& table, LPCSTR key, CString& text);

}  // namespace http
