// The names of the proxy's cache: the file name of a URL, whether a URL may be cached, and
// the fixed names of the index and of temporary files.
//
// A cache name is the host (".port" appended for a port other than 80) followed by the path,
// with each of * < > ? | written as '_'; a name ending in '/' gets kDirectoryFileName. Since
// none of those five characters survives in a cache name, the fixed names below, which hold
// one, can never be the name of a cached URL.
//
// Stateless; no lock.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

class CProxyUrl;

namespace proxy {

inline constexpr char kDirectoryFileName[] = "|directory";
inline constexpr char kIndexFileName[] = "|index";
// A temporary file is its final leaf followed by this and a number.
inline constexpr char kTemporarySuffix[] = "|part";
// Characters of a URL that keep it out of the cache (besides the plain-host and dot-segment
// tests): a URL holding one is served without the cache.
inline constexpr char kNoCacheCharacters[] = "\\\"'`\r\n\t ";

// TRUE when name contains '|' (an index or temporary file, never a cached URL's file).
BOOL IsReservedName(LPCSTR name);

}  // namespace proxy

CString MakeCacheFileName(const CProxyUrl& url);
