// ListDirectoryTree: every directory and file below a root directory, for the administrator's
// view of a site's document tree.
//
// An entry is the path below the root, with '/' between names and one at the start; a
// directory's entry also ends with '/' and comes after every entry below it ("/a/b/", "/a/",
// "/f"). Within a directory the names are taken in byte order, so a listing does not depend on
// the order the file system keeps them in. Symbolic links below the root (which may be one) are
// never followed: a link, to a directory or not, is listed like a file and not entered, so a
// link loop is one entry and the walk ends. Names the caller's filter refuses (files only) are left
// out. The walk stops when nMaxEntries entries are listed; the listing then says it is incomplete.
// A directory that cannot be read (the root included) adds nothing below it; an empty root names
// none.
//
// No state, no locks; one call reads the tree on the calling thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

struct DirectoryTreeListing {
    std::vector<std::string> entries;
    bool bComplete = true;  // false when the walk stopped at the largest number of entries
};

// keepFile: called with a file's name (not its path); false leaves the file out.
DirectoryTreeListing ListDirectoryTree(LPCSTR pszRoot, size_t nMaxEntries,
                                       const std::function<bool(const char*)>& keepFile);

}  // namespace platform
