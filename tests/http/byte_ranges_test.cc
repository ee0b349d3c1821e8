// Byte-range lists resolved against a file size.
#include "http/byte_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using http::ByteRange;

// The list comes without a unit, and both ends of an expected range are inclusive: {0, 99} is 100
// bytes.
struct RangeCase {
    const char* list;
    DWORD dwSize;
    std::vector<ByteRange> expected;
};

// "-100" means the last 100 bytes, 1000 - 100 = 900 to 999. A start past the end becomes the last
// byte, a reversed pair the whole file, and numbers too large for a DWORD act as very large ones
// instead of wrapping. Parts without a number are dropped, and an empty file has no ranges.
const RangeCase kCases[] = {
    {"0-99", 1000, {{0, 99}}},
    {"-100", 1000, {{900, 999}}},
    {"900-", 1000, {{900, 999}}},
    {"0-99,200-299", 1000, {{0, 99}, {200, 299}}},
    {"50-10", 1000, {{0, 999}}},
    {"0-5000", 1000, {{0, 999}}},
    {"-5000", 1000, {{0, 999}}},
    {"5000-", 1000, {{999, 999}}},
    {"999-999", 1000, {{999, 999}}},
    {"0-0", 1, {{0, 0}}},
    {"99999999999999999999-", 1000, {{999, 999}}},
    {"0-99999999999999999999", 1000, {{0, 999}}},
    {"-99999999999999999999", 1000, {{0, 999}}},
    {"abc,10-19", 1000, {{10, 19}}},
    {",,-,", 1000, {}},
    {"", 1000, {}},
    {"0-10", 0, {}},
};

TEST(ByteRangesTest, ResolvesAgainstTheSize) {
    for (const RangeCase& c : kCases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(c.expected, http::ParseByteRanges(c.list, c.dwSize));
    }
}

// A list of n ranges "0-0,1-1,..." (each one byte) or n times "0-" (each the whole file).
std::string RangeList(int n, bool bWhole) {
    std::string list;
    for (int i = 0; i < n; ++i) {
        list += (i ? "," : "") +
                (bWhole ? std::string("0-") : std::to_string(i) + "-" + std::to_string(i));
    }
    return list;
}

struct ServableCase {
    const char* name;
    std::string list;
    DWORD dwSize;
    bool bServable;
};

// Two limits apply, the number of ranges and the sum of their lengths. Overlap alone is allowed:
// 300 + 300 = 600 fits into 1000, but 600 + 600 = 1200 does not. The 101 ranges add up to only 101
// bytes, so there the count alone refuses.
TEST(ByteRangesTest, ServesFewRangesThatFitTheFile) {
    const ServableCase cases[] = {
        {"one", "0-99", 1000, true},
        {"whole file once", "0-", 1000, true},
        {"whole file twice", "0-,0-", 1000, false},
        {"overlapping past the size", "0-599,400-999", 1000, false},
        {"overlapping within the size", "0-299,200-499", 1000, true},
        {"100 ranges", RangeList(100, false), 1000, true},
        {"101 ranges", RangeList(101, false), 1000, false},
        {"3000 whole-file ranges", RangeList(3000, true), 50u << 20, false},
        {"none", "", 1000, false},
    };
    for (const ServableCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ByteRange> ranges = http::ParseByteRanges(c.list.c_str(), c.dwSize);
        // The parser may stop one past the limit: that is enough to show the list is too long,
        // without storing all 3000.
        EXPECT_LE(ranges.size(), http::kMaxByteRanges + 1);
        EXPECT_EQ(c.bServable, http::AreRangesServable(ranges, c.dwSize));
    }
}

}  // namespace
