// Tick counts, the clock, the time zone and conversions between the time records.
//
// Ticks are milliseconds of CLOCK_MONOTONIC as a 64-bit count: GetTickCount returns the same
// 64-bit value as GetTickCount64, so no comparison of ticks wraps after 49.7 days. Keep ticks
// in ULONGLONG variables; a DWORD would cut them.
//
// SYSTEMTIME and FILETIME (platform/types.h) are the original platform's records: a broken-
// down date in UTC or local time, and 100-ns intervals since 1601-01-01 UTC. Local time and the
// time zone come from the C library's tz data (TZ, /etc/localtime). No state of its own
// besides the tick offset that tests may set; the C library's time-zone calls take its lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "platform/types.h"

typedef uint16_t WCHAR;  // the original platform's 16-bit wide character

// GetTimeZoneInformation's record: UTC = local time + Bias (minutes); the names are UTF-16.
struct TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;  // when standard time begins this year (wMonth 0: never)
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;  // when daylight time begins this year (wMonth 0: never)
    LONG DaylightBias;
};
typedef TIME_ZONE_INFORMATION* LPTIME_ZONE_INFORMATION;

#ifndef TIME_ZONE_ID_UNKNOWN
#define TIME_ZONE_ID_UNKNOWN 0u
#define TIME_ZONE_ID_STANDARD 1u
#define TIME_ZONE_ID_DAYLIGHT 2u
#endif
#ifndef TIME_ZONE_ID_INVALID
#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu
#endif

ULONGLONG GetTickCount64();
ULONGLONG GetTickCount();  // the same 64-bit count

void GetSystemTime(LPSYSTEMTIME lpSystemTime);  // now, UTC
void GetLocalTime(LPSYSTEMTIME lpSystemTime);   // now, local time
void GetSystemTimeAsFileTime(LPFILETIME lpFileTime);

// FALSE (ERROR_INVALID_PARAMETER) for a field out of range or a year outside 1601..30827;
// wDayOfWeek is ignored on input and computed on output.
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);

// Between UTC and local file times, with the time zone's offset at that instant (daylight
// saving time included where it applied then).
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);

// -1, 0 or 1 as the first time is earlier than, equal to or later than the second.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

// Returns TIME_ZONE_ID_STANDARD or TIME_ZONE_ID_DAYLIGHT for the current state, or
// TIME_ZONE_ID_UNKNOWN for a zone without daylight saving time.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);

namespace platform {

// Seconds since 1970-01-01 00:00 UTC, as time() gives them.
int64_t SecondsSince1970();

// FILETIME from and to a time since 1970 (seconds and nanoseconds, as struct stat holds it).
FILETIME FileTimeFromUnix(int64_t nSeconds, uint32_t nNanoseconds = 0);
int64_t UnixSecondsFromFileTime(const FILETIME& ft);

// Breaks nSeconds since 1970 down as UTC (bUtc) or as the local time of the zone (TZ,
// /etc/localtime); false when the C library cannot (a year beyond the range of its int).
bool BreakDownTime(int64_t nSeconds, bool bUtc, std::tm* pOut);

// The seconds since 1970 of a broken-down time taken as UTC (bUtc) or as local time, with the
// zone deciding on daylight saving time (tm_isdst is ignored). Fields out of their ranges are
// carried over as the C library does (month 13 is January of the next year); nullopt when the
// result does not fit.
std::optional<int64_t> SecondsFromBrokenDownTime(const std::tm& broken, bool bUtc);

// The abbreviation of the local zone now, standard or daylight as it applies (EST, EDT, UTC),
// with TZ read again first; at most 31 bytes.
std::string LocalZoneAbbreviation();

// Moves the tick count forward by nMilliseconds for the whole process, so tests can show that
// nothing changes behaviour when 32-bit ticks would have wrapped.
void AdvanceTickCountForTesting(ULONGLONG nMilliseconds);

}  // namespace platform
