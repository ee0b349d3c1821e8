// The byte-range list of a Range header ("0-99,200-", "-500"), resolved against a file size.
//
// Items are read one after another: the first bound as decimal digits up to '-', ',' or the
// end, then after an optional '-' the last bound up to ',' or the end, then an optional ','.
// A missing last bound means the end of the file; a missing first bound ("-N") means the final
// N bytes; a range whose last bound lies before its first is the whole file; a bound at or
// beyond the end becomes size - 1 and one below 0 becomes 0. Numbers saturate instead of
// overflowing, so no item can point outside the file. Characters that belong to no item are
// skipped up to the next ','; an item with neither bound is dropped.
//
// Parsing stops after kMaxByteRanges + 1 items: one more than may be served tells enough.
//
// Stateless; no lock.
#pragma once

#include <vector>

#include "platform/types.h"

namespace http {

struct ByteRange {
    DWORD dwFirst;
    DWORD dwLast;  // inclusive
    bool operator==(const ByteRange&) const = default;
};

// The ranges of list over a file of dwSize bytes; empty when dwSize is 0 or no item is valid.
std::vector<ByteRange> ParseByteRanges(LPCSTR list, DWORD dwSize);

// The most ranges one request is answered with in parts.
inline constexpr size_t kMaxByteRanges = 100;

// True when ranges may be answered in parts: at most kMaxByteRanges of them, whose lengths add
// up to no more than the file's size. A list past either bound (thousands of "0-" ranges
// would make a small file into an endless body) is answered with the whole file instead.
bool AreRangesServable(const std::vector<ByteRange>& ranges, DWORD dwSize);

}  // namespace http
