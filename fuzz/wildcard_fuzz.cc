// Fuzz target of MatchWildcard against a reference: the input is split at its first NUL into
// text and pattern, and the result must equal that of a plain table-driven form of the rules
// (a character that equals the pattern's, or a '?', advances both, so a '*' in the text is met
// by a '*' in the pattern as itself; any other '*' stands for any run; the match succeeds when
// text and pattern end together).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/wildcard.h"

namespace {

bool ReferenceMatch(const std::string& text, const std::string& pattern) {
    const size_t n = text.size();
    const size_t m = pattern.size();
    // match[i][j]: text from i matches pattern from j. Filled from the ends backwards.
    std::vector<std::vector<char>> match(n + 1, std::vector<char>(m + 1, 0));
    match[n][m] = 1;
    for (size_t j = m; j-- > 0;) {
        for (size_t i = n + 1; i-- > 0;) {
            const char p = pattern[j];
            if (i < n && (p == '?' || p == text[i])) {
                match[i][j] = match[i + 1][j + 1];
            } else if (p == '*') {
                char any = 0;
                for (size_t k = i; k <= n && !any; ++k) {
                    any = match[k][j + 1];
                }
                match[i][j] = any;
            } else {
                match[i][j] = 0;
            }
        }
    }
    return match[0][0] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 512) {
        return 0;  // the reference is quadratic; longer inputs find nothing new
    }
    const char* const pBytes = reinterpret_cast<const char*>(data);
    const void* pNul = std::memchr(pBytes, '\0', size);
    const size_t nText = pNul ? static_cast<size_t>(static_cast<const char*>(pNul) - pBytes) : size;
    const std::string text(pBytes, nText);
    std::string pattern = pNul ? std::string(pBytes + nText + 1, size - nText - 1) : std::string();
    pattern = pattern.substr(0, std::strlen(pattern.c_str()));
    const bool bMatch = MatchWildcard(text.c_str(), pattern.c_str()) != FALSE;
    if (bMatch != ReferenceMatch(text, pattern)) {
        __builtin_trap();
    }
    return 0;
}
