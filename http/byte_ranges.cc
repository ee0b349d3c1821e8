/*
 * Reads a list of byte ranges into inclusive pairs that lie inside a document of the given size,
 * then judges whether the set may be served. ParseByteRanges adjusts items that do not fit and
 * drops those without a number; AreRangesServable refuses the set as a whole.
 */
#include "http/byte_ranges.h"

namespace http {
namespace {

// Larger than any DWORD size, yet small enough that ten times it plus a digit still fits in 64
// bits.
constexpr ULONGLONG kSaturated = 0xFFFFFFFFFFull;

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads digits at *pp; false when there are none. Values saturate at kSaturated.
bool ReadNumber(LPCSTR* pp, ULONGLONG* pValue) {
    LPCSTR p = *pp;
    if (!IsDigit(*p)) {
        return false;
    }
    ULONGLONG value = 0;
    while (IsDigit(*p)) {
        value = value * 10 + static_cast<ULONGLONG>(*p - '0');
        if (value > kSaturated) {
            value = kSaturated;
        }
        ++p;
    }
    *pp = p;
    *pValue = value;
    return true;
}

}  // namespace

std::vector<ByteRange> ParseByteRanges(LPCSTR list, DWORD dwSize) {
    std::vector<ByteRange> ranges;
    // A size of zero must end here, because nSize - 1 below would wrap around.
    if (list == nullptr || dwSize == 0) {
        return ranges;
    }
    const ULONGLONG nSize = dwSize;
    LPCSTR p = list;
    // Reads up to one range beyond kMaxByteRanges, so that AreRangesServable can tell that there
    // were too many.
    while (*p && ranges.size() <= kMaxByteRanges) {
        ULONGLONG first = 0;
        ULONGLONG last = 0;
        const bool bFirst = ReadNumber(&p, &first);
        bool bLast = false;
        if (*p == '-') {
            ++p;
            bLast = ReadNumber(&p, &last);
        }
        // Whatever else the item holds is skipped.
        while (*p && *p != ',') {
            ++p;
        }
        if (*p == ',') {
            ++p;
        }
        if (!bFirst && !bLast) {
            continue;
        }
        if (!bFirst) {
            // With a size of 1000, "-200" becomes 800 to 999, and "-5000" the whole document.
            first = last >= nSize ? 0 : nSize - last;
            last = nSize - 1;
        } else if (!bLast) {
            last = nSize - 1;
        }
        if (first >= nSize) {
            first = nSize - 1;
        }
        if (last >= nSize) {
            last = nSize - 1;
        }
        if (last < first) {
            first = 0;
            last = nSize - 1;
        }
        ranges.push_back({static_cast<DWORD>(first), static_cast<DWORD>(last)});
    }
    return ranges;
}

bool AreRangesServable(const std::vector<ByteRange>& ranges, DWORD dwSize) {
    if (ranges.empty() || ranges.size() > kMaxByteRanges) {
        return false;
    }
    ULONGLONG nTotal = 0;
    for (const ByteRange& range : ranges) {
        nTotal += static_cast<ULONGLONG>(range.dwLast) - range.dwFirst + 1;
    }
    // Overlaps count twice: "0-599,400-999" of 1000 bytes adds up to 1200 and is refused.
    return nTotal <= dwSize;
}

}  // namespace http
