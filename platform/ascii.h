// ASCII character helpers for the parsers and comparisons that must not depend on the locale:
// case folding of the letters A-Z / a-z only (every other byte stays), comparison without
// regard to that case, and the value of a decimal or hexadecimal digit. No state, no lock.
#pragma once

#include <string_view>

namespace platform {

constexpr char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

constexpr char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// True when a and b are equal apart from the case of ASCII letters.
constexpr bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// The value of c as a digit of base (10 or 16; 'a'..'f' and 'A'..'F' for 10 to 15), or -1 when
// c is not one.
constexpr int DigitValue(char c, int base = 16) {
    const int value = (c >= '0' && c <= '9')   ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
    return value < base ? value : -1;
}

}  // namespace platform
