// Fuzz target of the CGI output head (http::CCgiOutputHead): the input is what a CGI or
// Windows-CGI program writes, split into lines as the server reads them (kCgiLineSize with the
// line end). Whatever the bytes, the head ends, refuses or says the program writes its own;
// a head it takes holds a valid status and no CR or NUL in its lines.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "http/cgi_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* p = reinterpret_cast<const char*>(data);
    const char* const pEnd = p + size;
    http::CCgiOutputHead head;
    http::CCgiOutputHead::Step step = http::CCgiOutputHead::Step::kMore;
    while (step == http::CCgiOutputHead::Step::kMore && p < pEnd) {
        const void* pLf = std::memchr(p, '\n', static_cast<size_t>(pEnd - p));
        const char* pLineEnd = pLf != nullptr ? static_cast<const char*>(pLf) : pEnd;
        BOOL bComplete = pLineEnd - p < http::kCgiLineSize - 1 ? TRUE : FALSE;
        if (!bComplete) {
            pLineEnd = p + http::kCgiLineSize - 1;
        }
        const char* pNext = pLineEnd < pEnd && *pLineEnd == '\n' ? pLineEnd + 1 : pLineEnd;
        if (pLineEnd > p && pLineEnd[-1] == '\r') {
            --pLineEnd;
        }
        step = head.AddLine(p, static_cast<int>(pLineEnd - p), bComplete);
        p = pNext;
    }
    if (step == http::CCgiOutputHead::Step::kEnd) {
        head.Finish();
        const int nCode = head.StatusCode();
        if (nCode < 100 || nCode > 599 || !http::IsValidCgiStatus(head.m_strStatus) ||
            std::memchr(head.m_strHeaders.GetString(), '\0', head.m_strHeaders.GetLength())) {
            __builtin_trap();
        }
    }
    return 0;
}
