// The date texts the server writes and reads.
//
// HTTP header dates ("Sun, 06 Nov 1994 08:49:37 GMT"), access-log time stamps
// ("06/Nov/1994:08:49:37 +0000"), the date line of outgoing mail, and the parse of the HTTP
// dates that arrive in request headers and in the proxy's cache index. Dates travel as
// SYSTEMTIME records in Greenwich time. The functions never fail: a malformed date parses to
// zeros or to month 13, and a record whose day of the week or month is out of range formats
// with "???" in place of the name.
//
// Stateless; no lock.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

namespace core {

// Enough for any text that the char* formatters write, NUL included.
inline constexpr int kDateBufferSize = 64;

// The English three-letter day names, Sunday first, by day of the week (0 to 6).
extern LPCSTR const kDayNames[7];
// The English three-letter month names, January first, by month - 1.
extern LPCSTR const kMonthNames[12];

// The name of a day of the week or month, or "???" when it is out of range.
LPCSTR DayName(WORD wDayOfWeek);
LPCSTR MonthName(WORD wMonth);

}  // namespace core

// Parses the day, month name, year (two-digit years as 19xx from 80, else 20xx), hour, minute
// and second of an HTTP date in any of the three forms a server must read: the comma form
// ("Sun, 06 Nov 1994 08:49:37 GMT"), the hyphen form ("Sunday, 06-Nov-94 08:49:37 GMT") and
// the asctime form ("Sun Nov  6 08:49:37 1994", told apart by the month name after the day's). The
// day of the week and the milliseconds are 0; missing fields are 0; an unknown month name gives
// month 13. NULL parses as the empty text.
SYSTEMTIME ParseHttpDate(LPCSTR text);
void ParseHttpDate(SYSTEMTIME* out, LPCSTR text);

// Writes "Day, DD Mon YYYY HH:MM:SS GMT" and a NUL into buf (kDateBufferSize bytes); returns
// the length without the NUL.
int FormatHttpDate(char* buf, const SYSTEMTIME* pTime);
void FormatHttpDateString(CString& out, const SYSTEMTIME* pTime);

// Writes "DD/Mon/YYYY:HH:MM:SS +0000" into buf (kDateBufferSize bytes) without a NUL; returns
// its length.
int FormatLogDate(char* buf, const SYSTEMTIME* pTime);
void FormatLogDateString(CString& out, const SYSTEMTIME* pTime);

// out = the date line text of outgoing mail, "Day, D Mon YYYY HH:MM:SS +0000" (RFC 5322).
void FormatDateByPattern(CString& out, const SYSTEMTIME* pTime);
