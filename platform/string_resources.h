// The program's string table: compiled-in texts by 16-bit resource number.
//
// Window titles, questions and HTTP reason phrases are loaded by number, as string resources
// are on the original platform (resource 0xE000 is the application title; a status code's
// number gives its reason phrase). The texts that this layer knows are compiled in below;
// higher layers that own texts of their own (the chat pages, the template variable defaults,
// the administration dialogs) add their tables with RegisterStringResources at start-up.
//
// Lookups take no lock: registered tables are published with release/acquire ordering and are
// never removed. Registration itself is serialised by one mutex.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"

namespace platform {

struct StringResource {
    UINT nId;
    LPCSTR pszText;
};

// The text of a string resource, or NULL when there is none. A number listed in more than one
// table gives the text of the compiled-in table, else of the table registered first.
LPCSTR FindStringResource(UINT nId);

// Copies the text into pBuffer (cut to nBufferMax - 1 characters, NUL-terminated); returns
// the characters copied, 0 when there is no such resource.
int LoadStringResource(UINT nId, char* pBuffer, int nBufferMax);

// The text with %1 .. %99 replaced by the inserts (platform/messages formatting); empty when
// the resource is missing or names an insert beyond nInserts.
std::string FormatStringResource(UINT nId, const char* const* inserts, int nInserts);

// Adds a table of nCount entries. The table must live as long as the program (static data).
// FALSE when too many tables were registered.
BOOL RegisterStringResources(const StringResource* pTable, size_t nCount);

}  // namespace platform
