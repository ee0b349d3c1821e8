#include "base/wildcard.h"

#include <cstring>
#include <utility>
#include <vector>

// The match is the walk that takes a text character and a pattern character together whenever
// they are equal (or the pattern has '?'), and lets any other '*' stand for 0, 1, 2 ...
// characters. Walking it by trying every choice of every '*' costs exponential time, so it is
// computed here as a table instead: row j says, for every position i of the text, whether the
// text from i matches the pattern from j. Row j follows from row j + 1 alone:
//   - the characters at i and j are equal, or the pattern has '?' (and the text has a
//     character): the answer of row j + 1 at i + 1 (this is taken before '*' is considered,
//     so a '*' in the text is met by a '*' in the pattern as an ordinary character);
//   - otherwise a pattern character other than '*' fails;
//   - otherwise ('*'): whether row j + 1 holds at any position from i to the end.
// The last row (the pattern used up) holds only at the end of the text.
BOOL MatchWildcard(LPCSTR text, LPCSTR pattern) {
    const char* t = text ? text : "";
    const char* p = pattern ? pattern : "";

    // Up to the pattern's first '*' the walk has no choice to make.
    while (*p != 0 && *p != '*') {
        if (*t == 0 || (*t != *p && *p != '?')) {
            return FALSE;
        }
        ++t;
        ++p;
    }
    if (*p == 0) {
        return *t == 0 ? TRUE : FALSE;
    }

    const size_t nText = std::strlen(t);
    const size_t nPattern = std::strlen(p);
    // Two rows of the table; short texts (host names, addresses) need no allocation.
    constexpr size_t kInlineRow = 256;
    unsigned char inlineRows[2][kInlineRow + 1];
    std::vector<unsigned char> heapRows;
    unsigned char* next = inlineRows[0];
    unsigned char* row = inlineRows[1];
    if (nText > kInlineRow) {
        heapRows.resize(2 * (nText + 1));
        next = heapRows.data();
        row = heapRows.data() + nText + 1;
    }
    std::memset(next, 0, nText + 1);
    next[nText] = 1;
    for (size_t j = nPattern; j-- > 0;) {
        const char pc = p[j];
        unsigned char bAnyFromHere = 0;  // row j + 1 holds at some position >= i
        for (size_t i = nText + 1; i-- > 0;) {
            bAnyFromHere |= next[i];
            if (i < nText && (t[i] == pc || pc == '?')) {
                row[i] = next[i + 1];
            } else if (pc != '*') {
                row[i] = 0;
            } else {
                row[i] = bAnyFromHere;
            }
        }
        std::swap(row, next);
    }
    return next[0] ? TRUE : FALSE;
}
