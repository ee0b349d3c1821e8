/*
 * Checks how text becomes numbers and how numbers become text. The text conversions share one
 * reading: leading blanks, an optional sign, then as much as forms a number, with 0 for null or
 * for text that starts with no number. They differ when the value does not fit: one form stops at
 * the type's limit, the other keeps the low 32 bits. Two tables list edge cases, and a generated
 * set compares whole numbers with std::from_chars.
 */
#include "templates/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "base/text_buffer.h"

namespace {

using namespace templates;

// Wrapping works on the full value, not on one already limited to 64 bits: 9223372036854775808 is
// 2^63, whose low 32 bits are 0, while INT64_MAX would give -1. Likewise 4294967297 is 2^32 + 1
// and wraps to 1. A sign must touch its digits, so "- 1" is 0.
TEST(NumberTextTest, IntegerConversions) {
    const struct {
        LPCSTR text;
        int saturated;
        int wrapped;
        int64_t wide;
    } cases[] = {
        {"42", 42, 42, 42},
        {"  \t\n-17x", -17, -17, -17},
        {"+8", 8, 8, 8},
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"- 1", 0, 0, 0},
        {"--1", 0, 0, 0},
        {"2147483647", INT_MAX, INT_MAX, 2147483647},
        {"2147483648", INT_MAX, INT_MIN, 2147483648LL},
        {"-2147483648", INT_MIN, INT_MIN, -2147483648LL},
        {"-2147483649", INT_MIN, INT_MAX, -2147483649LL},
        {"4294967297", INT_MAX, 1, 4294967297LL},
        {"9223372036854775807", INT_MAX, -1, INT64_MAX},
        {"9223372036854775808", INT_MAX, 0, INT64_MAX},
        {"-9223372036854775808", INT_MIN, 0, INT64_MIN},
        {"-99999999999999999999999", INT_MIN, 159383553, INT64_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextToInt(c.text), c.saturated);
        EXPECT_EQ(TextToWrappedInt(c.text), c.wrapped);
        EXPECT_EQ(TextToInt64(c.text), c.wide);
    }
    EXPECT_EQ(TextToInt(nullptr), 0);
    EXPECT_EQ(TextToWrappedInt(nullptr), 0);
    EXPECT_EQ(TextToInt64(nullptr), 0);
}

// An exponent without digits is left unread, so "1e" is 1. A comma ends the number whatever the
// locale, and hexadecimal stops after the 0. Too large becomes infinity, too small becomes 0.
TEST(NumberTextTest, DoubleConversions) {
    const struct {
        LPCSTR text;
        double value;
    } cases[] = {
        {"1.5", 1.5},    {" -2.25e2x", -225.0}, {"+.5", 0.5},        {"5.", 5.0},
        {"1e", 1.0},     {"abc", 0.0},          {"", 0.0},           {"+-1", 0.0},
        {"1,5", 1.0},    {"0x10", 0.0},         {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL},
        {"1e-400", 0.0}, {"inf", HUGE_VAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextToDouble(c.text), c.value);
    }
    EXPECT_TRUE(std::isnan(TextToDouble("nan")));
    EXPECT_EQ(TextToDouble(nullptr), 0.0);
}

// Whole numbers take a short way: for every length of digits around where it ends, and whatever
// follows them, the value is the full conversion's.
TEST(NumberTextTest, WholeNumbersConvertAsTheFullConversion) {
    const char* const kFollowers[] = {"", "x", ".5", ".", "e3", "E-2", ",7", " 1", "%"};
    for (int nDigits = 1; nDigits <= 20; ++nDigits) {
        std::string digits;
        for (int i = 0; i < nDigits; ++i) {
            // Stepping by 7 modulo 10 gives ten different digits in a row; length 3 gives "307".
            // Lengths 10 and 20 begin with 0, which covers leading zeros.
            digits += static_cast<char>('0' + (i * 7 + nDigits) % 10);
        }
        for (const char* sign : {"", "-", "+", " -"}) {
            for (const char* follower : kFollowers) {
                const std::string number = digits + follower;
                const std::string text = sign + number;
                SCOPED_TRACE(text);
                double expected = 0.0;
                // from_chars accepts neither blanks nor a plus sign, so it gets the number without
                // its prefix and the minus is applied afterwards.
                std::from_chars(number.data(), number.data() + number.size(), expected);
                if (std::strchr(sign, '-')) {
                    expected = -expected;
                }
                EXPECT_EQ(TextToDouble(text.c_str()), expected);
            }
        }
    }
    // -0.0 compares equal to 0.0, so the sign needs a check of its own.
    EXPECT_TRUE(std::signbit(TextToDouble("-0")));
    EXPECT_EQ(TextToDouble("0000000000000000000012"), 12.0);  // leading zeros past the short way
}

// The fraction is dropped toward zero, then the value is limited to 64 bits before its low half is
// taken. This differs from the text form, which wraps the full value.
TEST(NumberTextTest, DoubleToWrappedInt) {
    EXPECT_EQ(DoubleToWrappedInt(-2.7), -2);
    EXPECT_EQ(DoubleToWrappedInt(2147483648.0), INT_MIN);
    EXPECT_EQ(DoubleToWrappedInt(4294967297.9), 1);
    EXPECT_EQ(DoubleToWrappedInt(1e300), -1);  // INT64_MAX's low 32 bits
    EXPECT_EQ(DoubleToWrappedInt(-1e300), 0);  // INT64_MIN's low 32 bits
    EXPECT_EQ(DoubleToWrappedInt(std::nan("")), 0);
}

// INT64_MIN has no positive counterpart in 64 bits, so negating it first would overflow. The sum
// 0.1 + 0.2 is slightly above 0.3 and shows that output is rounded; a NaN loses its sign.
TEST(NumberTextTest, Output) {
    CTextBuffer out;
    AppendInteger(&out, INT64_MIN);
    out.AppendChar(' ');
    AppendInteger(&out, 0);
    out.AppendChar(' ');
    AppendDouble(&out, 0.1 + 0.2);
    out.AppendChar(' ');
    AppendDouble(&out, -1e300);
    out.AppendChar(' ');
    AppendDouble(&out, -std::nan(""));
    EXPECT_EQ(std::string(out.View()), "-9223372036854775808 0 0.3 -1e+300 nan");
}

}  // namespace
