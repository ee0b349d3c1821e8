/*
 * Maps resource numbers to constant texts by linear search, first in the built-in table and then
 * in the tables added at run time. LoadStringResource and FormatStringResource both go through
 * FindStringResource and differ in how they deliver the text. Registration takes the mutex;
 * readers only load the table count and then read the slots below it, which do not change once
 * counted.
 */
#include "platform/string_resources.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/messages.h"

namespace {

using platform::StringResource;

constexpr StringResource kStrings[] = {
    // The program's own texts.
    {0xE000, "Portolan"},
    {2048, "Server Properties"},
    {2055, "The changes take effect when the server starts again. Restart the server now?"},
    {2057, "%1 connections are still active. Stop the server and exit anyway?"},
    {2065, "Server Properties on %1"},
    {2098, "Another copy of the program is already running, but its window could not be found."},
    // HTTP reason phrases, by status code.
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {411, "Length Required"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {416, "Requested Range Not Satisfiable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
};

struct RegisteredTable {
    const StringResource* pTable;
    size_t nCount;
};

constexpr size_t kMaxTables = 32;

// Constant initialisation makes these three ready before dynamic initialisers run, so a static
// object's constructor may already register a table.
constinit RegisteredTable g_tables[kMaxTables] = {};
constinit std::atomic<size_t> g_nTables{0};
constinit std::mutex g_registerLock;

LPCSTR FindIn(const StringResource* pTable, size_t nCount, UINT nId) {
    for (size_t i = 0; i < nCount; ++i) {
        if (pTable[i].nId == nId) {
            return pTable[i].pszText;
        }
    }
    return nullptr;
}

}  // namespace

namespace platform {

LPCSTR FindStringResource(UINT nId) {
    LPCSTR pszText = FindIn(kStrings, sizeof(kStrings) / sizeof(kStrings[0]), nId);
    // Acquire pairs with the release store in RegisterStringResources: a reader that sees count n
    // also sees the first n slots filled.
    size_t nTables = g_nTables.load(std::memory_order_acquire);
    for (size_t i = 0; pszText == nullptr && i < nTables; ++i) {
        pszText = FindIn(g_tables[i].pTable, g_tables[i].nCount, nId);
    }
    return pszText;
}

int LoadStringResource(UINT nId, char* pBuffer, int nBufferMax) {
    if (pBuffer == nullptr || nBufferMax <= 0) {
        return 0;
    }
    LPCSTR pszText = FindStringResource(nId);
    if (pszText == nullptr) {
        pBuffer[0] = '\0';
        return 0;
    }
    size_t n = strlen(pszText);
    // For "Forbidden" and nBufferMax 5, n is cut from 9 to 4; the buffer holds "Forb" and its NUL,
    // and 4 is returned.
    if (n > static_cast<size_t>(nBufferMax - 1)) {
        n = static_cast<size_t>(nBufferMax - 1);
    }
    memcpy(pBuffer, pszText, n);
    pBuffer[n] = '\0';
    return static_cast<int>(n);
}

std::string FormatStringResource(UINT nId, const char* const* inserts, int nInserts) {
    std::string text;
    LPCSTR pszText = FindStringResource(nId);
    if (pszText != nullptr) {
        FormatInserts(pszText, inserts, nInserts, &text);
    }
    return text;
}

BOOL RegisterStringResources(const StringResource* pTable, size_t nCount) {
    std::lock_guard<std::mutex> guard(g_registerLock);
    // Relaxed is enough here, since the count changes only under the mutex.
    size_t n = g_nTables.load(std::memory_order_relaxed);
    if (n == kMaxTables || pTable == nullptr) {
        return FALSE;
    }
    // The slot is filled before the count goes up; the other way round a reader could reach an
    // empty slot.
    g_tables[n] = {pTable, nCount};
    g_nTables.store(n + 1, std::memory_order_release);
    return TRUE;
}

}  // namespace platform
