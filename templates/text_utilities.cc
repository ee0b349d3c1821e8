/*
 * Folds names to lower case and cuts tokens out of delimited text.
 */
#include "templates/text_utilities.h"

#include <cstring>

#include "platform/ascii.h"

char* CopyLowerCase(char* dst, LPCSTR src) {
    while (*src) {
        *dst++ = platform::LowerAscii(*src++);
    }
    *dst = '\0';
    return dst;
}

void ExtractNextToken(CString& out, LPCSTR* pCursor, LPCSTR delimiters) {
    LPCSTR p = *pCursor;
    // The test of *p comes first because strchr also finds the terminating NUL, which would carry
    // the loop past the end.
    while (*p && std::strchr(delimiters, *p)) {
        ++p;
    }
    LPCSTR start = p;
    while (*p && !std::strchr(delimiters, *p)) {
        ++p;
    }
    out = CString(start, static_cast<int>(p - start));
    *pCursor = p;
}

namespace templates {

void LowerName::Assign(LPCSTR name, int nLength, char prefix) {
    const int nPrefix = prefix ? 1 : 0;
    const int nTotal = nLength + nPrefix;
    // A total of 63 bytes plus the NUL still fits inline; 64 goes to the heap, whose buffer is
    // kept for later names and only replaced by a larger one.
    if (nTotal + 1 <= kInline) {
        m_pData = m_inline;
    } else {
        if (m_nHeapSize < nTotal + 1) {
            m_heap = std::make_unique<char[]>(static_cast<size_t>(nTotal) + 1);
            m_nHeapSize = nTotal + 1;
        }
        m_pData = m_heap.get();
    }
    char* dst = m_pData;
    if (nPrefix) {
        *dst++ = prefix;
    }
    m_bHasNul = false;
    for (int i = 0; i < nLength; ++i) {
        const char c = name[i];
        // Copying continues past a NUL byte, so GetLength may exceed strlen of the result.
        m_bHasNul |= (c == '\0');
        *dst++ = platform::LowerAscii(c);
    }
    *dst = '\0';
    m_nLength = nTotal;
}

}  // namespace templates
