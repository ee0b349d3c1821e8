/*
 * Walks the pattern once from left to right, cutting it into backslash escapes and runs of one
 * repeated character, and appends each element's text straight to the buffer. The only state
 * carried from one element to the next is hourSeen, which decides whether an m run, or an n run of
 * two or more, means the minute or the month.
 */
#include "templates/date_time_format.h"

#include "base/dates.h"
#include "base/text_buffer.h"
#include "platform/ascii.h"
#include "templates/number_text.h"

namespace {

LPCSTR const kFullDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
LPCSTR const kFullMonthNames[12] = {"January",   "February", "March",    "April",
                                    "May",       "June",     "July",     "August",
                                    "September", "October",  "November", "December"};

// A number without a leading zero (k 1) or with at least two digits (k 2 or more).
void AppendNumber(CTextBuffer* pOut, int value, int k) {
    // The test for value >= 0 keeps the padding zero away from a minus sign: ww on a Sunday gives
    // -1, not 0-1.
    if (k >= 2 && value >= 0 && value < 10) {
        pOut->AppendChar('0');
    }
    templates::AppendInteger(pOut, value);
}

void AppendName(CTextBuffer* pOut, LPCSTR name, bool upper) {
    for (; *name; ++name) {
        pOut->AppendChar(upper ? platform::UpperAscii(*name) : *name);
    }
}

// Day and month elements: the number for k 1 and 2, the abbreviated name for 3, the full
// name for 4 or more.
void AppendNumberOrName(CTextBuffer* pOut, int value, int k, LPCSTR abbreviated, LPCSTR full,
                        bool upper) {
    if (k <= 2) {
        AppendNumber(pOut, value, k);
    } else {
        AppendName(pOut, k == 3 ? abbreviated : full, upper);
    }
}

// The index into a table of n names, kept inside it for a record that is out of range.
int Clamp(int value, int n) {
    return value < 0 ? 0 : value >= n ? n - 1 : value;
}

}  // namespace

int FormatDateTime(CTextBuffer* pOut, const struct tm* pTime, LPCSTR pattern) {
    if (!pattern || !pTime) {
        return 0;
    }
    // The clamp keeps the name lookups inside their tables. It also shapes the month number, so a
    // tm_mon of 12 prints as 12, while w prints from the raw tm_wday.
    const int weekday = Clamp(pTime->tm_wday, 7);
    const int month = Clamp(pTime->tm_mon, 12);
    const int64_t year = static_cast<int64_t>(pTime->tm_year) + 1900;
    bool hourSeen = false;
    for (LPCSTR p = pattern; *p;) {
        const char letter = *p;
        if (letter == '\\') {
            // A backslash that ends the pattern has no byte to quote; stepping two bytes here
            // would jump past the terminator.
            if (p[1] == '\0') {
                break;
            }
            pOut->AppendChar(p[1]);
            p += 2;
            continue;
        }
        LPCSTR runEnd = p;
        while (*runEnd == letter) {
            ++runEnd;
        }
        const int k = static_cast<int>(runEnd - p);
        switch (letter) {
            case 'a':
            case 'A': {
                const bool upper = letter == 'A';
                pOut->AppendChar(pTime->tm_hour < 12 ? (upper ? 'A' : 'a') : (upper ? 'P' : 'p'));
                if (k >= 2) {
                    pOut->AppendChar(upper ? 'M' : 'm');
                }
                break;
            }
            case 'd':
            case 'D':
                AppendNumberOrName(pOut, pTime->tm_mday, k, core::kDayNames[weekday],
                                   kFullDayNames[weekday], letter == 'D');
                hourSeen = false;
                break;
            case 'H':
                AppendNumber(pOut, pTime->tm_hour, k);
                // Stays set across separators and seconds, so the m in H:s:m is the minute. A day,
                // m or n element clears it, so in H:m m the second m is the month.
                hourSeen = true;
                break;
            case 'h':
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                AppendNumber(pOut, pTime->tm_hour % 12 == 0 ? 12 : pTime->tm_hour % 12, k);
                hourSeen = true;
                break;
            case 'm':
            case 'M':
                AppendNumberOrName(pOut, hourSeen ? pTime->tm_min : month + 1, k,
                                   core::kMonthNames[month], kFullMonthNames[month], letter == 'M');
                hourSeen = false;
                break;
            case 'n':
                // A single n is the minute even with no hour before it; longer runs follow the
                // rule for m, with two digits.
                if (k == 1) {
                    AppendNumber(pOut, pTime->tm_min, 1);
                } else {
                    AppendNumber(pOut, hourSeen ? pTime->tm_min : month + 1, 2);
                }
                hourSeen = false;
                break;
            case 's':
                AppendNumber(pOut, pTime->tm_sec, k);
                break;
            case 'w':
                AppendNumber(pOut, pTime->tm_wday - 1, k);
                break;
            case 'y':
                if (k <= 2) {
                    // Adding 100 before the second remainder keeps years below zero in 0 to 99: -5
                    // gives 95.
                    AppendNumber(pOut, static_cast<int>((year % 100 + 100) % 100), 2);
                } else {
                    templates::AppendInteger(pOut, year);
                }
                break;
            case '_':
                for (int i = 0; i < k; ++i) {
                    pOut->AppendChar('\n');
                }
                break;
            default:
                // Copies the whole run, so three dashes stay three.
                pOut->Append(p, k);
                break;
        }
        p = runEnd;
    }
    return 0;
}
