// Ticks, the time records and their conversions, and the time zone.
#include "platform/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/thread.h"

namespace {

// Checks the tick counter, the conversions between SYSTEMTIME, FILETIME and Unix seconds, and the
// local time zone functions. Value and Make translate a FILETIME to and from one 64-bit number, so
// that expected results can be written as plain integers, and Date builds the calendar side.
// Conversions of fixed dates are compared with exact numbers, while readings of the current time
// are compared within one second. Tests that depend on a zone go through TimeZoneTest, which
// changes the process-wide TZ variable and puts it back afterwards.
uint64_t Value(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The inverse of Value: the mask keeps the low 32 bits and the shift gives the high ones.
// 0x100000000 becomes low 0, high 1.
FILETIME Make(uint64_t n) {
    return FILETIME{static_cast<DWORD>(n & 0xFFFFFFFFu), static_cast<DWORD>(n >> 32)};
}

// Nothing is checked here, so tests can also build impossible dates such as month 13. wDayOfWeek
// stays 0 whatever the date is.
SYSTEMTIME Date(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

TEST(TickTest, TicksAreSixtyFourBitAndMonotonic) {
    // Checked at compile time: a tick function returning 32 bits would stop the build rather than
    // fail at run time.
    static_assert(std::is_same_v<decltype(GetTickCount()), ULONGLONG>);
    static_assert(std::is_same_v<decltype(GetTickCount64()), ULONGLONG>);
    ULONGLONG nLast = GetTickCount64();
    for (int i = 0; i < 10000; ++i) {
        // nLast starts from GetTickCount64 and is then compared with GetTickCount, so the two
        // functions must also agree on one clock.
        const ULONGLONG nNow = GetTickCount();
        ASSERT_GE(nNow, nLast);
        nLast = nNow;
    }
    const ULONGLONG nBefore = GetTickCount64();
    Sleep(25);
    // Only a lower bound is tested, because a sleep may last longer than asked on a busy machine.
    EXPECT_GE(GetTickCount64() - nBefore, 25u);
}

TEST(TickTest, CountsPastThirtyTwoBitsWithoutWrapping) {
    const ULONGLONG nBefore = GetTickCount64();
    // Moves the count on by 2^32 milliseconds, about 49.7 days, which is where a 32-bit counter
    // would have come round to its old value. The test does not take the advance back.
    platform::AdvanceTickCountForTesting(ULONGLONG{1} << 32);
    const ULONGLONG nAfter = GetTickCount64();
    EXPECT_GE(nAfter, nBefore + (ULONGLONG{1} << 32));
    EXPECT_GT(nAfter, ULONGLONG{0xFFFFFFFFu});
    EXPECT_GT(nAfter + 1000, nBefore);  // a 64-bit comparison across the old wrap point holds
}

struct ConversionCase {
    SYSTEMTIME st;
    uint64_t nFileTime;
    // The weekday expected from the conversion back. It is kept apart from st because Date leaves
    // the weekday there at 0.
    WORD wDayOfWeek;
};

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, RoundTripsBothWays) {
    const ConversionCase& c = GetParam();
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ(Value(ft), c.nFileTime);
    // A fresh record, so that a field the conversion failed to write would show up as 0 instead of
    // repeating the input.
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMinute, c.st.wMinute);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.wDayOfWeek);
}

// File times count 100-nanosecond steps from the start of 1601, so that date gives 0. 1970 begins
// 11644473600 seconds later, and times 10000000 that is 116444736000000000. One millisecond is
// 10000 steps, as the end of the 1900 value shows. Weekdays count from Sunday as 0. The last row
// is the latest moment accepted.
INSTANTIATE_TEST_SUITE_P(
    Dates, ConversionTest,
    testing::Values(ConversionCase{Date(1601, 1, 1), 0, 1},
                    ConversionCase{Date(1899, 12, 31, 23, 59, 59, 999), 94354847999990000, 0},
                    ConversionCase{Date(1900, 3, 1, 0, 0, 0, 1), 94405824000010000, 4},
                    ConversionCase{Date(1970, 1, 1), 116444736000000000, 4},
                    ConversionCase{Date(2000, 2, 29, 12, 34, 56, 789), 125963012967890000, 2},
                    ConversionCase{Date(2038, 1, 19, 3, 14, 8), 137919572480000000, 2},
                    ConversionCase{Date(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000, 5},
                    ConversionCase{Date(30827, 12, 31, 23, 59, 59, 999), 9223149887999990000, 5}));

TEST(ConversionRulesTest, FieldsOutOfRangeAreRefused) {
    // Each date breaks one limit. 1900 has no 29 February, since a century year is a leap year
    // only when 400 divides it. 1600 lies before file time 0. The start of 30828 would still fit a
    // signed 64-bit count, so it is the limit on the year that refuses it.
    const SYSTEMTIME bad[] = {
        Date(2000, 0, 1),           Date(2000, 13, 1),
        Date(2000, 1, 0),           Date(1900, 2, 29),
        Date(2000, 2, 30),          Date(2001, 4, 31),
        Date(2000, 1, 1, 24),       Date(2000, 1, 1, 0, 60),
        Date(2000, 1, 1, 0, 0, 60), Date(2000, 1, 1, 0, 0, 0, 1000),
        Date(1600, 12, 31),         Date(30828, 1, 1),
    };
    for (const SYSTEMTIME& st : bad) {
        SCOPED_TRACE(testing::Message() << st.wYear << "-" << st.wMonth << "-" << st.wDay << " "
                                        << st.wHour << ":" << st.wMinute << ":" << st.wSecond);
        FILETIME ft{};
        // Cleared for each date, so that the error code left by the previous one cannot satisfy
        // the check below.
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The top bit is set, which makes the value negative when read as a signed 64-bit number. Such
    // file times have no date.
    const FILETIME negative = Make(0x8000000000000000ull);
    SYSTEMTIME st{};
    EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
}

TEST(ConversionRulesTest, DayOfWeekIsIgnoredOnInput) {
    SYSTEMTIME st = Date(1970, 1, 1);
    // 1 January 1970 was a Thursday, 4. The wrong weekday must neither be refused nor shift the
    // result.
    st.wDayOfWeek = 6;
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(Value(ft), 116444736000000000u);
}

TEST(ConversionRulesTest, CompareFileTimeOrdersUnsignedSixtyFourBitValues) {
    struct Case {
        uint64_t a;
        uint64_t b;
        LONG nExpected;
    };
    // The last pair has equal high words, so the low words decide, and they must be compared
    // unsigned: read as signed, 0xFFFFFFFF would be -1 and would sort before 1.
    const Case cases[] = {{1, 2, -1},
                          {2, 1, 1},
                          {5, 5, 0},
                          {0xFFFFFFFFull, 0x100000000ull, -1},  // the high word decides
                          {0x100000001ull, 0x1FFFFFFFFull, -1}};
    for (const Case& c : cases) {
        const FILETIME a = Make(c.a);
        const FILETIME b = Make(c.b);
        EXPECT_EQ(CompareFileTime(&a, &b), c.nExpected) << c.a << " vs " << c.b;
    }
}

TEST(ConversionRulesTest, UnixTimesConvertBothWays) {
    // The seconds and nanoseconds of 2000-02-29 12:34:56.789, the same moment as in the table
    // above. 789000000 nanoseconds are 7890000 steps of 100, the last digits of the file time.
    // Going back to whole seconds drops that fraction.
    const FILETIME ft = platform::FileTimeFromUnix(951827696, 789000000);
    EXPECT_EQ(Value(ft), 125963012967890000u);
    EXPECT_EQ(platform::UnixSecondsFromFileTime(ft), 951827696);
    const int64_t nNow = platform::SecondsSince1970();
    // The clock may pass into the next second between the two readings, hence the tolerance of 1.
    EXPECT_LE(std::abs(nNow - static_cast<int64_t>(std::time(nullptr))), 1);
    FILETIME ftNow{};
    GetSystemTimeAsFileTime(&ftNow);
    EXPECT_LE(std::abs(platform::UnixSecondsFromFileTime(ftNow) - nNow), 1);
}

// The UTC break-down is done without the C library: every field must be what gmtime_r gives,
// across leap days, centuries, times before 1970 and the far years.
TEST(ConversionRulesTest, UtcBreakDownMatchesTheCLibrary) {
    // Edges where a break-down tends to slip: 86399 and 86400 are the last second of one day and
    // the first of the next, and -1 needs rounding down to the day before 1970, not towards zero.
    // 951782400 and 951868799 are the first and last second of 29 February 2000.
    std::vector<int64_t> seconds = {0,
                                    -1,
                                    86399,
                                    86400,
                                    951782400,
                                    951868799,
                                    4107542399,
                                    -2208988800,
                                    -62135596800,
                                    253402300799,
                                    253402300800,
                                    int64_t{-86400} * 365 * 400,
                                    (int64_t{1} << 45) - 1,
                                    -(int64_t{1} << 45) + 1};
    // The step is 90 days and 1777 seconds, so the time of day moves along with the date. That
    // adds 1543 moments between about 1843 and 2223.
    for (int64_t n = -4000000000; n < 8000000000; n += 7777777) {
        seconds.push_back(n);
    }
    for (const int64_t n : seconds) {
        std::tm mine{};
        ASSERT_TRUE(platform::BreakDownTime(n, true, &mine)) << n;
        const time_t t = static_cast<time_t>(n);
        std::tm theirs{};
        ASSERT_NE(gmtime_r(&t, &theirs), nullptr) << n;
        EXPECT_EQ(mine.tm_sec, theirs.tm_sec) << n;
        EXPECT_EQ(mine.tm_min, theirs.tm_min) << n;
        EXPECT_EQ(mine.tm_hour, theirs.tm_hour) << n;
        EXPECT_EQ(mine.tm_mday, theirs.tm_mday) << n;
        EXPECT_EQ(mine.tm_mon, theirs.tm_mon) << n;
        EXPECT_EQ(mine.tm_year, theirs.tm_year) << n;
        EXPECT_EQ(mine.tm_wday, theirs.tm_wday) << n;
        EXPECT_EQ(mine.tm_yday, theirs.tm_yday) << n;
        EXPECT_EQ(mine.tm_isdst, theirs.tm_isdst) << n;
        EXPECT_EQ(mine.tm_gmtoff, theirs.tm_gmtoff) << n;
        // The zone names are compared as text, because the two sides may point to different
        // strings.
        EXPECT_STREQ(mine.tm_zone, theirs.tm_zone) << n;
    }
}

TEST(ConversionRulesTest, SystemTimeIsNowInUtc) {
    SYSTEMTIME st{};
    GetSystemTime(&st);
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    EXPECT_LE(std::abs(platform::UnixSecondsFromFileTime(ft) - platform::SecondsSince1970()), 1);
}

// Sets TZ for one test and restores it.
class TimeZoneTest : public testing::Test {
  protected:
    void SetUp() override {
        // The string returned by getenv may change once setenv runs, so SetUp copies it into
        // m_old.
        const char* pszOld = std::getenv("TZ");
        if (pszOld != nullptr) {
            m_old = pszOld;
        }
    }
    void TearDown() override {
        // An empty m_old means TZ was not set at all. That differs from TZ set to an empty string,
        // so the variable is removed rather than blanked.
        if (m_old) {
            setenv("TZ", m_old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void Use(const char* pszZone) {
        setenv("TZ", pszZone, 1);
        // Makes the C library read the changed TZ at once.
        tzset();
    }

  private:
    std::optional<std::string> m_old;
};

// Keeps the low byte of each character, which is enough for the ASCII zone names used here. The
// name must end in a zero.
std::string Narrow(const WCHAR* pName) {
    std::string s;
    for (; *pName != 0; ++pName) {
        s += static_cast<char>(*pName);
    }
    return s;
}

// In POSIX zone strings the sign is turned round: CET-1 is one hour ahead of UTC. M3.5.0 is the
// last Sunday of March, at 02:00 when no hour is given, and /3 sets the change back at 03:00.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// A southern zone: daylight time starts in October and ends in April, so it runs across the new
// year.
constexpr const char* kEastAustralia = "AEST-10AEDT,M10.1.0,M4.1.0/3";

TEST_F(TimeZoneTest, LocalFileTimeUsesTheOffsetOfThatInstant) {
    Use(kCentralEurope);
    struct Case {
        SYSTEMTIME utc;
        WORD wLocalHour;
    };
    // Noon UTC is 13:00 in January and 14:00 in July. Using today's offset for both would get one
    // of them wrong, in whatever season the test runs.
    const Case cases[] = {{Date(2024, 1, 15, 12), 13}, {Date(2024, 7, 15, 12), 14}};
    for (const Case& c : cases) {
        FILETIME ftUtc{};
        FILETIME ftLocal{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.utc, &ftUtc));
        ASSERT_TRUE(FileTimeToLocalFileTime(&ftUtc, &ftLocal));
        SYSTEMTIME local{};
        FileTimeToSystemTime(&ftLocal, &local);
        EXPECT_EQ(local.wHour, c.wLocalHour);
        FILETIME ftBack{};
        ASSERT_TRUE(LocalFileTimeToFileTime(&ftLocal, &ftBack));
        EXPECT_EQ(Value(ftBack), Value(ftUtc));
    }
}

TEST_F(TimeZoneTest, LocalTimeIsUtcPlusTheZoneOffset) {
    Use("XYZ-3");
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    GetSystemTime(&utc);
    GetLocalTime(&local);
    FILETIME ftUtc{};
    FILETIME ftLocal{};
    SystemTimeToFileTime(&utc, &ftUtc);
    SystemTimeToFileTime(&local, &ftLocal);
    const int64_t nDifference =
        platform::UnixSecondsFromFileTime(ftLocal) - platform::UnixSecondsFromFileTime(ftUtc);
    // XYZ-3 is three hours ahead all year. The two clocks are read one after the other, so a
    // second may pass between them.
    EXPECT_LE(std::abs(nDifference - 3 * 3600), 1);
}

TEST_F(TimeZoneTest, InformationGivesBiasNamesAndChangeDates) {
    struct Case {
        const char* pszZone;
        LONG nBias;
        LONG nDaylightBias;
        const char* pszStandard;
        const char* pszDaylight;
        WORD wDaylightMonth;  // 0: no daylight saving time
        WORD wDaylightHour;
        WORD wStandardMonth;
        WORD wStandardHour;
    };
    // Bias is in minutes and is what must be added to local time to get UTC, so zones ahead of UTC
    // are negative: three hours ahead is -180. DaylightBias is added on top of it in summer: -60
    // and -60 make -120 for CEST. A zone without daylight time repeats its standard name.
    const Case cases[] = {
        {"UTC0", 0, 0, "UTC", "UTC", 0, 0, 0, 0},
        {"XYZ-3", -180, 0, "XYZ", "XYZ", 0, 0, 0, 0},
        {kCentralEurope, -60, -60, "CET", "CEST", 3, 2, 10, 3},
        {kEastAustralia, -600, -60, "AEST", "AEDT", 10, 2, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszZone);
        Use(c.pszZone);
        TIME_ZONE_INFORMATION tzi{};
        const DWORD dwResult = GetTimeZoneInformation(&tzi);
        EXPECT_EQ(tzi.Bias, c.nBias);
        EXPECT_EQ(tzi.DaylightBias, c.nDaylightBias);
        EXPECT_EQ(tzi.StandardBias, 0);
        EXPECT_EQ(Narrow(tzi.StandardName), c.pszStandard);
        EXPECT_EQ(Narrow(tzi.DaylightName), c.pszDaylight);
        EXPECT_EQ(tzi.DaylightDate.wMonth, c.wDaylightMonth);
        EXPECT_EQ(tzi.StandardDate.wMonth, c.wStandardMonth);
        if (c.wDaylightMonth == 0) {
            EXPECT_EQ(dwResult, TIME_ZONE_ID_UNKNOWN);
            // Without daylight time there are no change dates, so the hours and weekday below have
            // nothing to be compared with.
            continue;
        }
        EXPECT_EQ(tzi.DaylightDate.wHour, c.wDaylightHour);
        EXPECT_EQ(tzi.DaylightDate.wDayOfWeek, 0);  // both zones change on a Sunday
        EXPECT_EQ(tzi.StandardDate.wHour, c.wStandardHour);
        const time_t tNow = std::time(nullptr);
        tm local{};
        localtime_r(&tNow, &local);
        // Which answer is right depends on the day the test runs, so the C library is asked
        // whether daylight time applies now.
        EXPECT_EQ(dwResult, local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD);
    }
}

}  // namespace
