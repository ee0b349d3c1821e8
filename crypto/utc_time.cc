/*
 * Turns a count of seconds into certificate time text and back by walking the calendar one year
 * and then one month at a time. Encoding splits off the time of day, takes whole years and months
 * from the day count and writes six two-digit fields. Decoding reads those fields, checks them as
 * local time, shifts them to UTC and adds up the same year and month lengths. Both rest on the
 * 1970 to 2069 window, inside which the simple leap rule holds.
 */
#include "crypto/utc_time.h"

namespace {

constexpr int kFirstYear = 1970;
// Exclusive. The window is 36525 days, or 3155760000 seconds, so each accepted time fits in
// uint32_t.
constexpr int kEndYear = 2070;
constexpr uint32_t kDay = 86400;
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Every year of 1970 to 2069 divisible by 4 is a leap year (2000 included).
bool IsLeap(int nYear) {
    return nYear % 4 == 0;
}

int DaysInYear(int nYear) {
    return IsLeap(nYear) ? 366 : 365;
}

int DaysInMonth(int nYear, int nMonth) {  // nMonth 1 to 12
    return nMonth == 2 && IsLeap(nYear) ? 29 : kMonthDays[nMonth - 1];
}

void PutTwo(char* p, int nValue) {
    p[0] = static_cast<char>('0' + nValue / 10);
    p[1] = static_cast<char>('0' + nValue % 10);
}

// Two digits at p, or -1.
int GetTwo(const char* p) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') {
        return -1;
    }
    return (p[0] - '0') * 10 + (p[1] - '0');
}

}  // namespace

int EncodeUtcTime(char* pOutput, unsigned int* pnOutput, uint32_t nSeconds) {
    uint32_t nDays = nSeconds / kDay;
    const uint32_t nRest = nSeconds % kDay;
    int nYear = kFirstYear;
    // Day 11016, for example: 1970 to 1999 take 10957 days and leave 59, January takes 31 and
    // leaves 28, less than the 29 of February 2000, giving 29 February.
    while (nDays >= static_cast<uint32_t>(DaysInYear(nYear))) {
        nDays -= DaysInYear(nYear);
        ++nYear;
        if (nYear >= kEndYear) {
            return 520;
        }
    }
    int nMonth = 1;
    while (nDays >= static_cast<uint32_t>(DaysInMonth(nYear, nMonth))) {
        nDays -= DaysInMonth(nYear, nMonth);
        ++nMonth;
    }
    const int fields[6] = {nYear % 100,
                           nMonth,
                           static_cast<int>(nDays) + 1,
                           static_cast<int>(nRest / 3600),
                           static_cast<int>(nRest / 60 % 60),
                           static_cast<int>(nRest % 60)};
    for (int i = 0; i < 6; ++i) {
        PutTwo(pOutput + 2 * i, fields[i]);
    }
    pOutput[12] = 'Z';
    *pnOutput = 13;
    return 0;
}

int DecodeUtcTime(uint32_t* pnSeconds, const char* pText, unsigned int nLength) {
    if (nLength < 11) {
        return 524;
    }
    int fields[6] = {};  // year, month, day, hour, minute, second
    for (int i = 0; i < 5; ++i) {
        fields[i] = GetTwo(pText + 2 * i);
        if (fields[i] < 0) {
            return 524;
        }
    }
    unsigned int nAt = 10;
    // Seconds are optional: in "9912312359+0100" the characters at 10 are "+0", GetTwo gives -1
    // and the zone is read at 10.
    if (nLength >= 12) {
        const int nSecond = GetTwo(pText + 10);
        if (nSecond >= 0) {
            fields[5] = nSecond;
            nAt = 12;
        }
    }
    if (nAt >= nLength) {
        return 524;
    }
    int nOffsetMinutes = 0;  // to add to local time for UTC
    const char cZone = pText[nAt];
    if (cZone == 'Z') {
        if (nLength != nAt + 1) {
            return 524;
        }
    } else if (cZone == '+' || cZone == '-') {
        if (nLength != nAt + 5) {
            return 524;
        }
        const int nHours = GetTwo(pText + nAt + 1);
        const int nMinutes = GetTwo(pText + nAt + 3);
        if (nHours < 0 || nHours > 23 || nMinutes < 0 || nMinutes > 59) {
            return 524;
        }
        nOffsetMinutes = (nHours * 60 + nMinutes) * (cZone == '+' ? -1 : 1);
    } else {
        return 524;
    }
    int nYear = fields[0] < 70 ? 2000 + fields[0] : 1900 + fields[0];
    int nMonth = fields[1];
    // The month range is tested first because DaysInMonth indexes kMonthDays with it.
    if (nMonth < 1 || nMonth > 12 || fields[2] < 1 || fields[2] > DaysInMonth(nYear, nMonth) ||
        fields[3] > 23 || fields[4] > 59 || fields[5] > 59) {
        return 524;
    }
    // Local time to UTC, carrying through minutes, hours, days, months and years.
    int nMinute = fields[4] + nOffsetMinutes % 60;
    // Division truncates toward zero, so both parts carry the offset's sign. 00:15 with +0130
    // gives -90, minute -15 and hour -1, which become 45 and, after the borrow, 22 on the day
    // before.
    int nHour = fields[3] + nOffsetMinutes / 60;
    int nDay = fields[2];
    if (nMinute < 0) {
        nMinute += 60;
        --nHour;
    } else if (nMinute >= 60) {
        nMinute -= 60;
        ++nHour;
    }
    if (nHour < 0) {
        nHour += 24;
        --nDay;
    } else if (nHour >= 24) {
        nHour -= 24;
        ++nDay;
    }
    // An offset is at most 23:59, so no more than one day is carried.
    if (nDay < 1) {
        if (--nMonth < 1) {
            nMonth = 12;
            --nYear;
        }
        nDay = DaysInMonth(nYear, nMonth);
    } else if (nDay > DaysInMonth(nYear, nMonth)) {
        nDay = 1;
        if (++nMonth > 12) {
            nMonth = 1;
            ++nYear;
        }
    }
    // Tested after the shift: 00:00 on 1 January 1970 with +0100 falls in 1969.
    if (nYear < kFirstYear || nYear >= kEndYear) {
        return 524;
    }
    uint32_t nDays = 0;
    for (int y = kFirstYear; y < nYear; ++y) {
        nDays += DaysInYear(y);
    }
    for (int m = 1; m < nMonth; ++m) {
        nDays += DaysInMonth(nYear, m);
    }
    nDays += nDay - 1;
    *pnSeconds = nDays * kDay + nHour * 3600 + nMinute * 60 + fields[5];
    return 0;
}
