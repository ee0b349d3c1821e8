// The fixed names of the HTTP configuration's tables that mean more than one entry.
//
// kWildcardName is the one text that stands for "any": in an access rule's resource or who
// position it matches everything, and in the content-type and type-text tables it names the
// default entry, whose value applies to every name the table does not list. The type-text
// table reserves a second name, kDirectoryTypeName, for the text of directories, which have no
// content type. Both are lower case, as the tables store their names.
//
// Constants only.
#pragma once

namespace http {

inline constexpr char kWildcardName[] = "*";
inline constexpr char kDirectoryTypeName[] = "directory";

}  // namespace http
