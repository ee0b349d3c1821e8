/*
 * Scans a request's header text in place and parses Content-Length values. One template walker
 * hands out name and value as views into the block, so they hold only while that block stays
 * unchanged. ForEachHeaderLine copies both views for each line it passes on, while GetHeaderValue
 * compares views and copies just the match. A callback returning false ends the walk.
 */
#include "http/header_block.h"

#include <cstring>
#include <string_view>

#include "base/header_line.h"
#include "platform/ascii.h"

namespace http {

namespace {

// The walk itself: f(name, value) over the block's own bytes, with no copy.
template <class F>
void ForEachHeaderSpan(LPCSTR headerBlock, F&& f) {
    if (headerBlock == nullptr) {
        return;
    }
    LPCSTR p = headerBlock;
    for (;;) {
        while (*p == '\r' || *p == '\n') {
            ++p;
        }
        if (*p == '\0') {
            return;
        }
        // The count also stops at the terminating NUL, so a last line without CR LF stays in
        // bounds. Without a colon, p rests on the line end, which the next turn skips.
        const size_t nName = std::strcspn(p, core::kHeaderNameTerminators);
        const std::string_view name(p, nName);
        p += nName;
        std::string_view value;
        if (*p == ':') {
            ++p;
            while (*p == ' ') {
                ++p;
            }
            const size_t nValue = std::strcspn(p, "\r\n");
            value = std::string_view(p, nValue);
            p += nValue;
        }
        if (!f(name, value)) {
            return;
        }
    }
}

CString ToString(std::string_view text) {
    return CString(text.data(), static_cast<int>(text.size()));
}

}  // namespace

void ForEachHeaderLine(LPCSTR headerBlock,
                       const std::function<bool(const CString& name, const CString& value)>& f) {
    ForEachHeaderSpan(headerBlock, [&](std::string_view name, std::string_view value) {
        return f(ToString(name), ToString(value));
    });
}

BOOL ParseContentLength(LPCSTR text, ULONGLONG* pnLength) {
    if (text == nullptr) {
        return FALSE;
    }
    LPCSTR p = text;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    // At least one digit is required, so blank text and signs such as "+5" fail.
    if (*p < '0' || *p > '9') {
        return FALSE;
    }
    ULONGLONG n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + static_cast<ULONGLONG>(*p - '0');
        // Checked after each digit: n is at most 2^53 before the next multiplication, so n * 10 +
        // 9 cannot overflow 64 bits.
        if (n > (1ull << 53)) {
            return FALSE;
        }
        ++p;
    }
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p != '\0') {
        return FALSE;
    }
    *pnLength = n;
    return TRUE;
}

}  // namespace http

void GetHeaderValue(CString& value, LPCSTR name, LPCSTR headerBlock, int nIndex) {
    value.Empty();
    if (name == nullptr) {
        return;
    }
    // Compared in place: no line is copied but the one asked for (every request asks).
    const std::string_view wanted(name);
    int nSeen = 0;
    http::ForEachHeaderSpan(
        headerBlock, [&](std::string_view lineName, std::string_view lineValue) {
            // The counter advances only on a name match: with nIndex 1, the first match is passed
            // over (0) and the second taken (1).
            if (platform::EqualsNoCaseAscii(lineName, wanted) && nSeen++ == nIndex) {
                value = http::ToString(lineValue);
                return false;
            }
            return true;
        });
}
