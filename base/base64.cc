/*
 * Decodes base64 text in one pass, four characters to at most three bytes, and hands the result
 * over only at the end. The input may stop after any character of a group.
 */
#include "base/base64.h"

#include <cstring>
#include <utility>

namespace {

unsigned Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a' + 26);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0' + 52);
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return 32;
}

}  // namespace

void DecodeBase64(CString& out, LPCSTR text) {
    const int nLength = text ? static_cast<int>(std::strlen(text)) : 0;
    CString result;
    // The text's length is room enough: one or two characters give one byte, three at most two,
    // four at most three.
    char* pOut = result.GetBuffer(nLength);
    int n = 0;
    LPCSTR p = text ? text : "";
    while (*p != 0) {
        const unsigned v1 = Base64Value(*p++);
        if (*p == 0) {
            pOut[n++] = static_cast<char>((v1 << 2) & 0xFF);  // a single character left over
            break;
        }
        const unsigned v2 = Base64Value(*p++);
        pOut[n++] = static_cast<char>(((v1 << 2) + (v2 >> 4)) & 0xFF);
        if (*p == 0) {
            break;
        }
        const char c3 = *p++;
        const unsigned v3 = Base64Value(c3);
        // Base64Value turns '=' into 32 like other foreign characters, so padding must be
        // recognised by the character itself. "QQ==" gives 16 and 16, hence the single byte 64 + 1
        // = 65, 'A'.
        if (c3 != '=') {
            pOut[n++] = static_cast<char>(((v2 << 4) | (v3 >> 2)) & 0xFF);
        }
        if (*p == 0) {
            break;
        }
        const char c4 = *p++;
        if (c4 != '=') {
            pOut[n++] = static_cast<char>(((v3 << 6) | Base64Value(c4)) & 0xFF);
        }
    }
    result.ReleaseBuffer(n);
    out = std::move(result);
}
