// Byte-range lists resolved against a file size.
#include "http/byte_ranges.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using http::ByteRange;

struct RangeCase {
    const char* list;
    DWORD dwSize;
    std::vector<ByteRange> expected;
};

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

}  // namespace
