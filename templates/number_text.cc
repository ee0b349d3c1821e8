#include "templates/number_text.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/text_buffer.h"

namespace templates {
namespace {

// The white space the run-time library's conversions skip.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Skips the white space and one sign; true for a minus sign.
bool SkipSpaceAndSign(LPCSTR& text) {
    while (IsSpace(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    return negative;
}

// The leading digits as a magnitude, kept at most one past limit (enough to saturate).
uint64_t SaturatedDigits(LPCSTR text, uint64_t limit) {
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const auto digit = static_cast<uint64_t>(*text - '0');
        value = value > (limit - digit) / 10 ? limit + 1 : value * 10 + digit;
    }
    return value;
}

}  // namespace

int TextToInt(LPCSTR text) {
    if (!text) {
        return 0;
    }
    const bool negative = SkipSpaceAndSign(text);
    const uint64_t magnitude = SaturatedDigits(text, static_cast<uint64_t>(INT_MAX) + 1);
    if (negative) {
        return magnitude > static_cast<uint64_t>(INT_MAX) ? INT_MIN : -static_cast<int>(magnitude);
    }
    return magnitude > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(magnitude);
}

int TextToWrappedInt(LPCSTR text) {
    if (!text) {
        return 0;
    }
    const bool negative = SkipSpaceAndSign(text);
    uint32_t value = 0;  // unsigned arithmetic wraps modulo 2^32 by definition
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<int>(value);  // modulo 2^32 since C++20
}

int64_t TextToInt64(LPCSTR text) {
    if (!text) {
        return 0;
    }
    const bool negative = SkipSpaceAndSign(text);
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + 1;
    const uint64_t magnitude = SaturatedDigits(text, limit);
    if (negative) {
        return magnitude >= limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    return magnitude >= limit ? INT64_MAX : static_cast<int64_t>(magnitude);
}

double TextToDouble(LPCSTR text) {
    if (!text) {
        return 0.0;
    }
    const bool negative = SkipSpaceAndSign(text);
    if (*text == '+' || *text == '-') {
        return 0.0;  // a second sign: no number
    }
    // Most texts are short whole numbers (a counter, an index): up to 15 digits followed by
    // anything but a fraction or an exponent are exact as a double, the value the full
    // conversion below gives.
    constexpr int kExactDigits = 15;
    uint64_t whole = 0;
    int nDigits = 0;
    while (nDigits <= kExactDigits && text[nDigits] >= '0' && text[nDigits] <= '9') {
        whole = whole * 10 + static_cast<uint64_t>(text[nDigits] - '0');
        ++nDigits;
    }
    const char next = text[nDigits];
    if (nDigits > 0 && nDigits <= kExactDigits && next != '.' && next != 'e' && next != 'E') {
        const auto value = static_cast<double>(whole);
        return negative ? -value : value;
    }
    const char* end = text + std::strlen(text);
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(text, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the exponent's sign tells which.
        const char* exponent = text;
        while (exponent < result.ptr && *exponent != 'e' && *exponent != 'E') {
            ++exponent;
        }
        const bool tiny = exponent + 1 < result.ptr && exponent[1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

int DoubleToWrappedInt(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double kTwoTo63 = 9223372036854775808.0;
    int64_t whole;
    if (value >= kTwoTo63) {
        whole = INT64_MAX;
    } else if (value < -kTwoTo63) {
        whole = INT64_MIN;
    } else {
        whole = static_cast<int64_t>(value);  // in range: the fraction is dropped toward zero
    }
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
}

void AppendInteger(CTextBuffer* pOut, int64_t value) {
    char digits[24];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    pOut->Append(digits, static_cast<int>(result.ptr - digits));
}

void AppendDouble(CTextBuffer* pOut, double value) {
    if (std::isnan(value)) {
        pOut->Append("nan");
        return;
    }
    char text[32];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    pOut->Append(text, static_cast<int>(result.ptr - text));
}

}  // namespace templates
