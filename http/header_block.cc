#include "http/header_block.h"

#include <cstring>

#include "base/header_line.h"

namespace http {

void ForEachHeaderLine(LPCSTR headerBlock,
                       const std::function<bool(const CString& name, const CString& value)>& f) {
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
        const size_t nName = std::strcspn(p, core::kHeaderNameTerminators);
        const CString name(p, static_cast<int>(nName));
        p += nName;
        CString value;
        if (*p == ':') {
            ++p;
            while (*p == ' ') {
                ++p;
            }
            const size_t nValue = std::strcspn(p, "\r\n");
            value = CString(p, static_cast<int>(nValue));
            p += nValue;
        }
        if (!f(name, value)) {
            return;
        }
    }
}

BOOL ParseContentLength(LPCSTR text, ULONGLONG* pnLength) {
    if (text == nullptr) {
        return FALSE;
    }
    LPCSTR p = text;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return FALSE;
    }
    ULONGLONG n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + static_cast<ULONGLONG>(*p - '0');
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
    int nSeen = 0;
    http::ForEachHeaderLine(headerBlock, [&](const CString& lineName, const CString& lineValue) {
        if (lineName.CompareNoCase(name) == 0 && nSeen++ == nIndex) {
            value = lineValue;
            return false;
        }
        return true;
    });
}
