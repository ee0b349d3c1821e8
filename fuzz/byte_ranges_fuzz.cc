// Fuzz target of the byte-range list: the first four bytes give the file's size, the rest is
// the list of a Range header. Every range must lie inside the file with its first byte before
// its last, no more than one past the served maximum may be parsed, and a list judged servable
// must stay within the file's size in all.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "http/byte_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    DWORD dwSize = 0;
    std::memcpy(&dwSize, data, 4);
    const std::string list(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::vector<http::ByteRange> ranges = http::ParseByteRanges(list.c_str(), dwSize);
    if (ranges.size() > http::kMaxByteRanges + 1) {
        __builtin_trap();
    }
    ULONGLONG nTotal = 0;
    for (const http::ByteRange& range : ranges) {
        if (range.dwFirst > range.dwLast || range.dwLast >= dwSize) {
            __builtin_trap();
        }
        nTotal += static_cast<ULONGLONG>(range.dwLast) - range.dwFirst + 1;
    }
    if (http::AreRangesServable(ranges, dwSize) &&
        (nTotal > dwSize || ranges.size() > http::kMaxByteRanges)) {
        __builtin_trap();
    }
    return 0;
}
