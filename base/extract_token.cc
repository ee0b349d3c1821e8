/*
 * Finds a token in one walk over the text, measuring each token in place and copying only the
 * wanted one.
 */
#include "base/extract_token.h"

#include <cstring>

CString ExtractToken(LPCSTR text, LPCSTR delimiters, int nIndex) {
    if (text == nullptr || nIndex < 0) {
        return CString();
    }
    const auto isDelimiter = [delimiters](char c) {
        // strchr also finds the terminating NUL, so without the first test the skipping loop would
        // run past the end of the text.
        return c != '\0' && delimiters != nullptr && std::strchr(delimiters, c) != nullptr;
    };
    LPCSTR p = text;
    for (int i = 0;; ++i) {
        while (isDelimiter(*p)) {
            ++p;
        }
        if (*p == '\0') {
            return CString();
        }
        LPCSTR pEnd = p;
        while (*pEnd != '\0' && !isDelimiter(*pEnd)) {
            ++pEnd;
        }
        if (i == nIndex) {
            return CString(p, static_cast<int>(pEnd - p));
        }
        p = pEnd;
    }
}
