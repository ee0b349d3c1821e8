// Fuzz target of ParseHttpDate: any text parses without fault to a date whose day of the week
// and milliseconds are 0, and a date that comes out as a real calendar date formats and parses
// back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SYSTEMTIME st = ParseHttpDate(text.c_str());
    if (st.wDayOfWeek != 0 || st.wMilliseconds != 0 || st.wMonth < 1 || st.wMonth > 13) {
        __builtin_trap();
    }
    if (st.wMonth <= 12 && st.wDay >= 1 && st.wDay <= 31 && st.wHour < 24 && st.wMinute < 60 &&
        st.wSecond < 60) {
        CString formatted;
        FormatHttpDateString(formatted, &st);
        const SYSTEMTIME back = ParseHttpDate(formatted);
        if (back.wYear != st.wYear || back.wMonth != st.wMonth || back.wDay != st.wDay ||
            back.wHour != st.wHour || back.wMinute != st.wMinute || back.wSecond != st.wSecond) {
            __builtin_trap();
        }
    }
    return 0;
}
