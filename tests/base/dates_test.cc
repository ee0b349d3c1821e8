/*
 * Compares date texts written from SYSTEMTIME fields, and fields read from date texts, with values
 * held in the tests. HTTP and log dates are written both into a char buffer and into a CString,
 * and texts are parsed by both overloads of ParseHttpDate. One test sends dates through the
 * formatter and the parser in turn. The tests share no state.
 */
#include "base/dates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The weekday is taken as given, not worked out from the date, so a caller that wants a day name
// must pass 0 for Sunday to 6 for Saturday.
SYSTEMTIME MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                    WORD dayOfWeek = 0) {
    SYSTEMTIME st = {};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    st.wDayOfWeek = dayOfWeek;
    return st;
}

TEST(DatesTest, FormatHttpDate) {
    const struct {
        SYSTEMTIME time;
        const char* text;
    } cases[] = {
        {MakeTime(1994, 11, 6, 8, 49, 37, 0), "Sun, 06 Nov 1994 08:49:37 GMT"},
        {MakeTime(2024, 2, 29, 23, 59, 59, 4), "Thu, 29 Feb 2024 23:59:59 GMT"},
        {MakeTime(2000, 1, 1, 0, 0, 0, 6), "Sat, 01 Jan 2000 00:00:00 GMT"},
        {MakeTime(999, 12, 31, 1, 2, 3, 5), "Fri, 31 Dec 999 01:02:03 GMT"},
        // Out-of-range names never read outside the tables.
        {MakeTime(1994, 13, 6, 8, 49, 37, 7), "???, 06 ??? 1994 08:49:37 GMT"},
        {MakeTime(1994, 0, 6, 8, 49, 37, 65535), "???, 06 ??? 1994 08:49:37 GMT"},
    };
    for (const auto& c : cases) {
        char buf[core::kDateBufferSize];
        const int n = FormatHttpDate(buf, &c.time);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
        CString s;
        FormatHttpDateString(s, &c.time);
        EXPECT_EQ(s, c.text);
    }
}

TEST(DatesTest, FormatHttpDateFitsItsBufferForAnyFields) {
    const SYSTEMTIME widest = MakeTime(65535, 65535, 65535, 65535, 65535, 65535, 65535);
    char buf[core::kDateBufferSize];
    const int n = FormatHttpDate(buf, &widest);
    EXPECT_LT(n, core::kDateBufferSize);
    EXPECT_EQ(static_cast<int>(std::strlen(buf)), n);
}

TEST(DatesTest, FormatLogDate) {
    const SYSTEMTIME st = MakeTime(1994, 11, 6, 8, 49, 37, 0);
    char buf[core::kDateBufferSize];
    // The fill makes a write behind the text visible: buf[n] must still be 'X' afterwards.
    std::memset(buf, 'X', sizeof buf);
    const int n = FormatLogDate(buf, &st);
    EXPECT_EQ(n, 26);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "06/Nov/1994:08:49:37 +0000");
    EXPECT_EQ(buf[n], 'X');  // no NUL is written
    CString s;
    FormatLogDateString(s, &st);
    EXPECT_EQ(s, "06/Nov/1994:08:49:37 +0000");

    const SYSTEMTIME early = MakeTime(5, 1, 2, 3, 4, 5);
    FormatLogDateString(s, &early);
    EXPECT_EQ(s, "02/Jan/5:03:04:05 +0000");
}

TEST(DatesTest, FormatDateByPattern) {
    const SYSTEMTIME st = MakeTime(1994, 11, 6, 8, 49, 37, 0);
    CString s("old");
    FormatDateByPattern(s, &st);
    EXPECT_EQ(s, "Sun, 6 Nov 1994 08:49:37 +0000");
}

struct ParseCase {
    const char* text;
    WORD year, month, day, hour, minute, second;
};

class ParseHttpDateTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseHttpDateTest, ReadsTheFields) {
    const ParseCase& c = GetParam();
    const SYSTEMTIME st = ParseHttpDate(c.text);
    EXPECT_EQ(st.wYear, c.year);
    EXPECT_EQ(st.wMonth, c.month);
    EXPECT_EQ(st.wDay, c.day);
    EXPECT_EQ(st.wHour, c.hour);
    EXPECT_EQ(st.wMinute, c.minute);
    EXPECT_EQ(st.wSecond, c.second);
    EXPECT_EQ(st.wDayOfWeek, 0);
    EXPECT_EQ(st.wMilliseconds, 0);

    // The 0xAB fill would show through in a field that this overload leaves unset. memcmp is exact
    // because SYSTEMTIME is eight WORDs without padding.
    SYSTEMTIME out;
    std::memset(&out, 0xAB, sizeof out);
    ParseHttpDate(&out, c.text);
    EXPECT_EQ(std::memcmp(&out, &st, sizeof st), 0);
}

// Two-digit years below 80 fall in the 2000s, so 79 is 2079 and 80 is 1980. A month that is
// unknown or shorter than three letters reads as 13, one past December. Digits end at the first
// other character, so "6x" is 6, and 99999 stops at 65535 instead of wrapping to 34463.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseHttpDateTest,
    testing::Values(ParseCase{"Sun, 06 Nov 1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37},
                    ParseCase{"Sunday, 06-Nov-94 08:49:37 GMT", 1994, 11, 6, 8, 49, 37},
                    ParseCase{"Sunday, 06-Nov-79 08:49:37 GMT", 2079, 11, 6, 8, 49, 37},
                    ParseCase{"Sunday, 06-Nov-80 08:49:37 GMT", 1980, 11, 6, 8, 49, 37},
                    ParseCase{"Sun, 06 nov 1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37},
                    ParseCase{"Sun, 06 NOVEMBER 1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37},
                    ParseCase{"Sun, 06 Xyz 1994 08:49:37 GMT", 1994, 13, 6, 8, 49, 37},
                    ParseCase{"Sun, 06 No 1994 08:49:37 GMT", 1994, 13, 6, 8, 49, 37},
                    ParseCase{"Mon, 01 Jan 2024 00:00:00 GMT; length=1234", 2024, 1, 1, 0, 0, 0},
                    ParseCase{"  Tue,  31 Dec 2030 23:59:58 GMT", 2030, 12, 31, 23, 59, 58},
                    // Missing fields convert as 0 (the year 0 counts as a two-digit year).
                    ParseCase{"Sun, 06 Nov", 2000, 11, 6, 0, 0, 0},
                    ParseCase{"", 2000, 13, 0, 0, 0, 0}, ParseCase{nullptr, 2000, 13, 0, 0, 0, 0},
                    ParseCase{"Sun, 6x Nov 1994 8a:4:3", 1994, 11, 6, 8, 4, 3},
                    ParseCase{"Sun, 99999 Nov 1994 08:49:37", 1994, 11, 65535, 8, 49, 37},
                    // The asctime form: month before day, the year after the time.
                    ParseCase{"Sun Nov  6 08:49:37 1994", 1994, 11, 6, 8, 49, 37},
                    ParseCase{"Sun Nov 16 08:49:37 1994", 1994, 11, 16, 8, 49, 37},
                    ParseCase{"Thu dec 31 23:59:59 2099", 2099, 12, 31, 23, 59, 59},
                    ParseCase{"Sun Xyz  6 08:49:37 1994", 1994, 13, 6, 8, 49, 37},
                    ParseCase{"Sun Nov  6 08:49:37", 2000, 11, 6, 8, 49, 37}));

TEST(DatesTest, FormattedDateParsesBack) {
    for (WORD month = 1; month <= 12; ++month) {
        // The day runs from 11 to 22, which exists in each month. The weekday is month % 7, a
        // valid index but not the real day; it is left out of the comparison because parsing gives
        // 0.
        const SYSTEMTIME st = MakeTime(2023, month, static_cast<WORD>(month + 10), 13, 14, 15,
                                       static_cast<WORD>(month % 7));
        CString text;
        FormatHttpDateString(text, &st);
        const SYSTEMTIME back = ParseHttpDate(text);
        EXPECT_EQ(back.wYear, st.wYear);
        EXPECT_EQ(back.wMonth, st.wMonth);
        EXPECT_EQ(back.wDay, st.wDay);
        EXPECT_EQ(back.wHour, st.wHour);
        EXPECT_EQ(back.wMinute, st.wMinute);
        EXPECT_EQ(back.wSecond, st.wSecond);
    }
}

}  // namespace
