// Ticks, clock, time zone and time-record conversions.
#include "platform/time.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>

namespace platform {
namespace {

// Converts between clock readings, file times, date records and the local zone's state. Most
// conversions pass through a signed count of seconds or milliseconds since 1970, which the two
// civil-date helpers turn into a calendar date or build from one. UTC dates mostly come from
// arithmetic here, while offsets, daylight flags and zone names come from the C library. The
// global functions at the end combine the helpers of the namespace above them. The one piece of
// mutable state kept here is the tick offset.
constexpr int64_t kTicksPerSecond = 10000000;            // FILETIME units per second
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;  // 369 years, 89 of them leap years
constexpr int64_t kSecondsPerDay = 86400;

// Atomic because a thread may advance it while others read ticks; GetTickCount64 adds it to each
// reading.
std::atomic<ULONGLONG> g_nTickOffset{0};

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. A
// value with the top bit set comes out negative.
int64_t FileTimeValue(const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime);
}

FILETIME MakeFileTime(int64_t nValue) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(nValue) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(nValue) >> 32);
    return ft;
}

// Days since 1970-01-01 of a proleptic Gregorian date (valid for every year used here).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of its year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 153 days make up each five-month run from March, and the
    // integer division spreads the 30- and 31-day months. January 1 gives (153 * 10 + 2) / 5 + 0 =
    // 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 moves day 0 from 0000-03-01 to
    // 1970-01-01. For that date era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras. Day 0 becomes
// 719468, which gives era 4, yoe 369, doy 306 and mp 10, hence January 1; the year is raised by
// one for January and February, giving 1970.
void CivilFromDays(int64_t z, int64_t* pYear, unsigned* pMonth, unsigned* pDay) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365, otherwise the last days of a cycle would be
    // counted into the following year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *pDay = doy - (153 * mp + 2) / 5 + 1;
    *pMonth = mp < 10 ? mp + 3 : mp - 9;
    *pYear = static_cast<int64_t>(yoe) + era * 400 + (*pMonth <= 2);
}

bool IsLeapYear(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1..12, because it indexes the table without a check.
unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Milliseconds since 1970 (UTC or local, as the caller means it) as a SYSTEMTIME.
void FillSystemTime(int64_t nMilliseconds, SYSTEMTIME* pst) {
    int64_t nDays = nMilliseconds / (kSecondsPerDay * 1000);
    int64_t nRest = nMilliseconds % (kSecondsPerDay * 1000);
    // Division truncates toward zero, so times before 1970 are moved to the previous day with a
    // positive remainder: -1 ms becomes day -1 and 86399999 ms, which is 1969-12-31 23:59:59.999.
    if (nRest < 0) {
        nRest += kSecondsPerDay * 1000;
        --nDays;
    }
    int64_t nYear;
    unsigned nMonth;
    unsigned nDay;
    CivilFromDays(nDays, &nYear, &nMonth, &nDay);
    pst->wYear = static_cast<WORD>(nYear);
    pst->wMonth = static_cast<WORD>(nMonth);
    pst->wDay = static_cast<WORD>(nDay);
    // Adding 11 (4 for Thursday plus 7) keeps the sum positive for negative days: day -1 gives 10
    // % 7 = 3, a Wednesday.
    pst->wDayOfWeek = static_cast<WORD>(((nDays % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    pst->wHour = static_cast<WORD>(nRest / 3600000);
    pst->wMinute = static_cast<WORD>(nRest / 60000 % 60);
    pst->wSecond = static_cast<WORD>(nRest / 1000 % 60);
    pst->wMilliseconds = static_cast<WORD>(nRest % 1000);
}

int64_t RealtimeMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The local zone at one instant: offset east of UTC in seconds, daylight flag, abbreviation.
struct ZoneState {
    long nOffset;
    bool bDaylight;
    std::string strName;
};

// The abbreviation is copied into a string because tm_zone points to storage of the C library. A
// negative tm_isdst (unknown) counts as standard time.
ZoneState ZoneAt(int64_t nSeconds) {
    const time_t t = static_cast<time_t>(nSeconds);
    tm local{};
    localtime_r(&t, &local);
    return ZoneState{local.tm_gmtoff, local.tm_isdst > 0,
                     local.tm_zone != nullptr ? local.tm_zone : ""};
}

// The first second in (nFrom, nTo] whose daylight flag differs from nFrom's.
int64_t FindTransition(int64_t nFrom, int64_t nTo) {
    const bool bStart = ZoneAt(nFrom).bDaylight;
    // Bisection: nFrom keeps the starting flag and nTo the other one, so the caller must pass ends
    // whose flags differ. One day takes about 17 steps.
    while (nTo - nFrom > 1) {
        const int64_t nMiddle = nFrom + (nTo - nFrom) / 2;
        if (ZoneAt(nMiddle).bDaylight == bStart) {
            nFrom = nMiddle;
        } else {
            nTo = nMiddle;
        }
    }
    return nTo;
}

// Writes at most 31 characters and the terminator, filling a 32-element name. Each byte outside
// ASCII becomes its own question mark, so a two-byte UTF-8 character yields two.
void CopyName(const std::string& strName, WCHAR* pDest) {
    size_t i = 0;
    for (; i < strName.size() && i < 31; ++i) {
        const auto c = static_cast<unsigned char>(strName[i]);
        pDest[i] = c < 0x80 ? c : '?';
    }
    pDest[i] = 0;
}

}  // namespace

int64_t SecondsSince1970() {
    return static_cast<int64_t>(::time(nullptr));
}

FILETIME FileTimeFromUnix(int64_t nSeconds, uint32_t nNanoseconds) {
    return MakeFileTime((nSeconds + kSecondsFrom1601To1970) * kTicksPerSecond + nNanoseconds / 100);
}

// The fraction is dropped while the count is still relative to 1601, so for non-negative file
// times the result rounds down even before 1970.
int64_t UnixSecondsFromFileTime(const FILETIME& ft) {
    return FileTimeValue(ft) / kTicksPerSecond - kSecondsFrom1601To1970;
}

bool BreakDownTime(int64_t nSeconds, bool bUtc, std::tm* pOut) {
    // UTC by arithmetic within a range whose years fit the int of tm_year (the C library's
    // gmtime_r takes the zone lock on every call); beyond it the library decides.
    constexpr int64_t kArithmeticRange = int64_t{1} << 45;  // about a million years
    if (bUtc && nSeconds > -kArithmeticRange && nSeconds < kArithmeticRange) {
        int64_t nDays = nSeconds / kSecondsPerDay;
        int64_t nRest = nSeconds % kSecondsPerDay;
        if (nRest < 0) {
            nRest += kSecondsPerDay;
            --nDays;
        }
        int64_t nYear;
        unsigned nMonth;
        unsigned nDay;
        CivilFromDays(nDays, &nYear, &nMonth, &nDay);
        *pOut = std::tm{};
        pOut->tm_sec = static_cast<int>(nRest % 60);
        pOut->tm_min = static_cast<int>(nRest / 60 % 60);
        pOut->tm_hour = static_cast<int>(nRest / 3600);
        pOut->tm_mday = static_cast<int>(nDay);
        pOut->tm_mon = static_cast<int>(nMonth) - 1;
        pOut->tm_year = static_cast<int>(nYear - 1900);
        pOut->tm_wday = static_cast<int>(((nDays % 7) + 11) % 7);  // 1970-01-01 was a Thursday
        // Zero-based, as tm_yday requires: January 1 minus itself is 0.
        pOut->tm_yday = static_cast<int>(nDays - DaysFromCivil(nYear, 1, 1));
        pOut->tm_isdst = 0;
        pOut->tm_gmtoff = 0;
        pOut->tm_zone = "GMT";
        return true;
    }
    const time_t t = static_cast<time_t>(nSeconds);
    return (bUtc ? gmtime_r(&t, pOut) : localtime_r(&t, pOut)) != nullptr;
}

std::optional<int64_t> SecondsFromBrokenDownTime(const std::tm& broken, bool bUtc) {
    // Works on a copy because timegm and mktime normalise the fields in place; the check below
    // relies on those normalised values.
    std::tm fields = broken;
    fields.tm_isdst = -1;
    const time_t t = bUtc ? timegm(&fields) : mktime(&fields);
    if (t == static_cast<time_t>(-1)) {
        // -1 is also the last second of 1969: it is the answer only when it breaks down to
        // the fields the call normalised (a failed call leaves other fields there).
        std::tm check{};
        if (!BreakDownTime(-1, bUtc, &check) || check.tm_year != fields.tm_year ||
            check.tm_mon != fields.tm_mon || check.tm_mday != fields.tm_mday ||
            check.tm_hour != fields.tm_hour || check.tm_min != fields.tm_min ||
            check.tm_sec != fields.tm_sec) {
            return std::nullopt;
        }
    }
    return static_cast<int64_t>(t);
}

std::string LocalZoneAbbreviation() {
    // localtime_r need not reread TZ by itself, so tzset comes first.
    tzset();
    const time_t now = ::time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) == nullptr || local.tm_zone == nullptr) {
        return std::string();
    }
    return std::string(local.tm_zone).substr(0, 31);
}

void AdvanceTickCountForTesting(ULONGLONG nMilliseconds) {
    g_nTickOffset += nMilliseconds;
}

}  // namespace platform

ULONGLONG GetTickCount64() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000u +
           static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u + platform::g_nTickOffset.load();
}

ULONGLONG GetTickCount() {
    return GetTickCount64();
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    platform::FillSystemTime(platform::RealtimeMilliseconds(), lpSystemTime);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    // The clock is read once, so the offset and the time it is applied to belong to the same
    // instant.
    const int64_t nNow = platform::RealtimeMilliseconds();
    const int64_t nSeconds = nNow / 1000;
    const long nOffset = platform::ZoneAt(nSeconds).nOffset;
    platform::FillSystemTime(nNow + static_cast<int64_t>(nOffset) * 1000, lpSystemTime);
}

void GetSystemTimeAsFileTime(LPFILETIME lpFileTime) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    *lpFileTime = platform::FileTimeFromUnix(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
    const SYSTEMTIME& st = *lpSystemTime;
    // The month is tested before DaysInMonth uses it as an index. The upper year limit also keeps
    // the 100-ns count below within a signed 64-bit value.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > platform::DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t nDays = platform::DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    const int64_t nSeconds =
        nDays * platform::kSecondsPerDay + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    *lpFileTime = platform::MakeFileTime((nSeconds + platform::kSecondsFrom1601To1970) *
                                             platform::kTicksPerSecond +
                                         static_cast<int64_t>(st.wMilliseconds) * 10000);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    // With the top bit set the signed value would be negative, so such times are refused.
    if ((lpFileTime->dwHighDateTime & 0x80000000u) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t nMilliseconds =
        platform::FileTimeValue(*lpFileTime) / 10000 - platform::kSecondsFrom1601To1970 * 1000;
    platform::FillSystemTime(nMilliseconds, lpSystemTime);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
    const int64_t nValue = platform::FileTimeValue(*lpFileTime);
    const long nOffset = platform::ZoneAt(platform::UnixSecondsFromFileTime(*lpFileTime)).nOffset;
    *lpLocalFileTime =
        platform::MakeFileTime(nValue + static_cast<int64_t>(nOffset) * platform::kTicksPerSecond);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
    const int64_t nValue = platform::FileTimeValue(*lpLocalFileTime);
    // The local time is treated as if it were UTC, merely to obtain its wall-clock fields; mktime
    // then reads those fields in the local zone. At UTC+2, 12:00 maps to 10:00 UTC, so nShift is
    // -7200. Shifting the original value keeps its fraction of a second.
    const int64_t nLocalSeconds = platform::UnixSecondsFromFileTime(*lpLocalFileTime);
    const time_t tLocal = static_cast<time_t>(nLocalSeconds);
    tm fields{};
    gmtime_r(&tLocal, &fields);  // the local wall-clock fields
    fields.tm_isdst = -1;
    const time_t tUtc = mktime(&fields);
    const int64_t nShift = static_cast<int64_t>(tUtc) - nLocalSeconds;
    *lpFileTime = platform::MakeFileTime(nValue + nShift * platform::kTicksPerSecond);
    return TRUE;
}

LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
    // Compared unsigned, so values with the top bit set rank as the latest rather than as
    // negative.
    const uint64_t a = static_cast<uint64_t>(platform::FileTimeValue(*lpFileTime1));
    const uint64_t b = static_cast<uint64_t>(platform::FileTimeValue(*lpFileTime2));
    return a < b ? -1 : (a > b ? 1 : 0);
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTzi) {
    tzset();
    // Zeroing leaves wMonth 0 in a change date that is not found, and StandardBias at 0.
    std::memset(lpTzi, 0, sizeof *lpTzi);
    const int64_t nNow = platform::SecondsSince1970();
    const platform::ZoneState now = platform::ZoneAt(nNow);

    // Walk this year day by day (at noon UTC) for the standard and daylight states and the
    // changes between them.
    SYSTEMTIME today;
    GetSystemTime(&today);
    const int64_t nYearStart =
        platform::DaysFromCivil(today.wYear, 1, 1) * platform::kSecondsPerDay;
    const int nDays = platform::IsLeapYear(today.wYear) ? 366 : 365;
    std::optional<platform::ZoneState> standard;
    std::optional<platform::ZoneState> daylight;
    std::optional<int64_t> toDaylight;
    std::optional<int64_t> toStandard;
    // Starts at noon on December 31, and the loop runs through noon on the next January 1, so
    // changes at either edge of the year are seen.
    int64_t nPrevious = nYearStart - platform::kSecondsPerDay / 2;
    bool bPreviousDaylight = platform::ZoneAt(nPrevious).bDaylight;
    for (int d = 0; d <= nDays; ++d) {
        const int64_t nSample =
            nYearStart + d * platform::kSecondsPerDay + platform::kSecondsPerDay / 2;
        const platform::ZoneState state = platform::ZoneAt(nSample);
        (state.bDaylight ? daylight : standard).emplace(state);
        if (state.bDaylight != bPreviousDaylight) {
            // The flags at the two neighbouring noons differ, which is what FindTransition needs.
            // If the year has several changes of one kind, the last one found stays.
            const int64_t nChange = platform::FindTransition(nPrevious, nSample);
            (state.bDaylight ? toDaylight : toStandard).emplace(nChange);
        }
        bPreviousDaylight = state.bDaylight;
        nPrevious = nSample;
    }
    if (!standard) {
        standard = now;  // a zone that keeps one offset all year and calls it daylight
        daylight.reset();
    }

    // The sign flips because Bias is added to local time to get UTC: an offset of -18000 seconds
    // gives 300 minutes.
    lpTzi->Bias = static_cast<LONG>(-standard->nOffset / 60);
    platform::CopyName(standard->strName, lpTzi->StandardName);
    if (!daylight) {
        platform::CopyName(standard->strName, lpTzi->DaylightName);
        return TIME_ZONE_ID_UNKNOWN;
    }
    platform::CopyName(daylight->strName, lpTzi->DaylightName);
    // Relative to Bias: daylight at -14400 against standard at -18000 gives -60.
    lpTzi->DaylightBias = static_cast<LONG>(-(daylight->nOffset - standard->nOffset) / 60);
    // Each change date in the local time that was in force just before it.
    if (toDaylight) {
        platform::FillSystemTime((*toDaylight + standard->nOffset) * 1000, &lpTzi->DaylightDate);
    }
    if (toStandard) {
        platform::FillSystemTime((*toStandard + daylight->nOffset) * 1000, &lpTzi->StandardDate);
    }
    return now.bDaylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}
