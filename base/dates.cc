#include "base/dates.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/ascii.h"

namespace core {

LPCSTR const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
LPCSTR const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

LPCSTR DayName(WORD wDayOfWeek) {
    return wDayOfWeek < 7 ? kDayNames[wDayOfWeek] : "???";
}

LPCSTR MonthName(WORD wMonth) {
    return (wMonth >= 1 && wMonth <= 12) ? kMonthNames[wMonth - 1] : "???";
}

}  // namespace core

namespace {

// The separator sets of the date fields: after the day name comes a comma (or a blank), the
// day ends at a blank or a hyphen, month and year are separated by blanks or hyphens, and the
// time by colons. The same sets read the asctime form, whose fields are separated by blanks.
constexpr char kDayNameSeparators[] = " \t,";
constexpr char kDaySeparators[] = " \t,-";
constexpr char kMonthYearSeparators[] = " \t-";
constexpr char kTimeSeparators[] = " \t:";

// Skips the characters of the set, then takes the run up to the next one.
std::string_view NextField(LPCSTR& p, LPCSTR separators) {
    p += std::strspn(p, separators);
    const size_t n = std::strcspn(p, separators);
    std::string_view field(p, n);
    p += n;
    return field;
}

// The decimal value of the field's leading digits (0 without any), kept within a WORD.
WORD LeadingNumber(std::string_view field) {
    unsigned long value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 0xFFFF) {
            value = 0xFFFF;
        }
    }
    return static_cast<WORD>(value);
}

// The first three characters of field against the three of name, without regard to case.
bool EqualsNoCase3(std::string_view field, LPCSTR name) {
    return field.size() >= 3 &&
           platform::EqualsNoCaseAscii(field.substr(0, 3), std::string_view(name, 3));
}

// True when the field starts with a letter (a month name where a day was expected).
bool IsAsciiLetter(std::string_view field) {
    return !field.empty() &&
           ((field[0] >= 'a' && field[0] <= 'z') || (field[0] >= 'A' && field[0] <= 'Z'));
}

// The month number of a name by its first three letters (any case); 13 for none.
WORD MonthNumber(std::string_view name) {
    for (WORD i = 0; i < 12; ++i) {
        if (EqualsNoCase3(name, core::kMonthNames[i])) {
            return static_cast<WORD>(i + 1);
        }
    }
    return 13;
}

// Writes the formatted text into out through a buffer of kDateBufferSize bytes.
template <typename Formatter>
void FormatIntoString(CString& out, const SYSTEMTIME* pTime, Formatter format) {
    char buf[core::kDateBufferSize];
    const int n = format(buf, pTime);
    out = CString(buf, n);
}

}  // namespace

SYSTEMTIME ParseHttpDate(LPCSTR text) {
    SYSTEMTIME st = {};
    LPCSTR p = text ? text : "";
    NextField(p, kDayNameSeparators);  // the day name is not used
    // The asctime form ("Sun Nov  6 08:49:37 1994") names the month before the day, and the
    // year comes last.
    LPCSTR afterDayName = p;
    const bool bAsctime = IsAsciiLetter(NextField(afterDayName, kDaySeparators));
    if (bAsctime) {
        st.wMonth = MonthNumber(NextField(p, kMonthYearSeparators));
        st.wDay = LeadingNumber(NextField(p, kDaySeparators));
    } else {
        st.wDay = LeadingNumber(NextField(p, kDaySeparators));
        st.wMonth = MonthNumber(NextField(p, kMonthYearSeparators));
    }
    WORD wYear = bAsctime ? 0 : LeadingNumber(NextField(p, kMonthYearSeparators));
    st.wHour = LeadingNumber(NextField(p, kTimeSeparators));
    st.wMinute = LeadingNumber(NextField(p, kTimeSeparators));
    st.wSecond = LeadingNumber(NextField(p, kTimeSeparators));
    if (bAsctime) {
        wYear = LeadingNumber(NextField(p, kMonthYearSeparators));
    }
    if (wYear < 100) {
        wYear = static_cast<WORD>(wYear + (wYear >= 80 ? 1900 : 2000));
    }
    st.wYear = wYear;
    return st;
}

void ParseHttpDate(SYSTEMTIME* out, LPCSTR text) {
    *out = ParseHttpDate(text);
}

namespace {

// Writes value in decimal, with leading zeros up to nWidth digits; returns the end.
char* PutNumber(char* p, unsigned value, int nWidth) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < nWidth) {
        digits[n++] = '0';
    }
    while (n > 0) {
        *p++ = digits[--n];
    }
    return p;
}

char* PutText(char* p, LPCSTR text) {
    const size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
}

// "HH:MM:SS".
char* PutClock(char* p, const SYSTEMTIME* pTime) {
    p = PutNumber(p, pTime->wHour, 2);
    *p++ = ':';
    p = PutNumber(p, pTime->wMinute, 2);
    *p++ = ':';
    return PutNumber(p, pTime->wSecond, 2);
}

}  // namespace

// Both formats are written digit by digit (they run for every answer and every log line).
// Every field is 16-bit, so the text stays far below kDateBufferSize.
int FormatHttpDate(char* buf, const SYSTEMTIME* pTime) {
    char* p = PutText(buf, core::DayName(pTime->wDayOfWeek));
    *p++ = ',';
    *p++ = ' ';
    p = PutNumber(p, pTime->wDay, 2);
    *p++ = ' ';
    p = PutText(p, core::MonthName(pTime->wMonth));
    *p++ = ' ';
    p = PutNumber(p, pTime->wYear, 1);
    *p++ = ' ';
    p = PutClock(p, pTime);
    p = PutText(p, " GMT");
    *p = '\0';
    return static_cast<int>(p - buf);
}

void FormatHttpDateString(CString& out, const SYSTEMTIME* pTime) {
    FormatIntoString(out, pTime, FormatHttpDate);
}

int FormatLogDate(char* buf, const SYSTEMTIME* pTime) {
    char* p = PutNumber(buf, pTime->wDay, 2);
    *p++ = '/';
    p = PutText(p, core::MonthName(pTime->wMonth));
    *p++ = '/';
    p = PutNumber(p, pTime->wYear, 1);
    *p++ = ':';
    p = PutClock(p, pTime);
    p = PutText(p, " +0000");  // no NUL: callers use the length
    return static_cast<int>(p - buf);
}

void FormatLogDateString(CString& out, const SYSTEMTIME* pTime) {
    FormatIntoString(out, pTime, FormatLogDate);
}

void FormatDateByPattern(CString& out, const SYSTEMTIME* pTime) {
    out.Format("%s, %u %s %u %02u:%02u:%02u +0000", core::DayName(pTime->wDayOfWeek), pTime->wDay,
               core::MonthName(pTime->wMonth), pTime->wYear, pTime->wHour, pTime->wMinute,
               pTime->wSecond);
}
