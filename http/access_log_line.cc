/*
 * Appends the pieces of a log line to a buffer supplied by the caller, then passes the finished
 * line to the log. Texts from the request go through AppendLogText, which escapes them, while
 * numbers and the date are written directly. WriteAccessLogLine provides the buffer, the current
 * time and the extended setting; FormatAccessLogLine fixes the order of the fields.
 */
#include "http/access_log_line.h"

#include <charconv>

#include "base/dates.h"
#include "base/shared_setting.h"
#include "http/http_service.h"
#include "http/request.h"
#include "platform/time.h"

namespace http {
namespace {

void AppendNumber(CTextBuffer& out, long long n) {
    // A long long takes at most 20 characters with its sign, so to_chars has room enough; it
    // writes no NUL, so the length comes from its end pointer.
    char digits[24];
    const char* pEnd = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.Append(digits, static_cast<int>(pEnd - digits));
}

void AppendQuoted(CTextBuffer& out, LPCSTR text) {
    out.AppendChar('"');
    AppendLogText(out, text);
    out.AppendChar('"');
}

}  // namespace

void AppendLogText(CTextBuffer& out, LPCSTR text) {
    if (text == nullptr) {
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    // The escaped length first, so that the buffer grows once whatever its growth step (one
    // step-0 growth per byte would make a long text cost quadratic time).
    int nEscaped = 0;
    // This count has to follow the same cases as the writing loop below: the bytes a, " and 0x01
    // give 1 + 2 + 4 = 7.
    for (LPCSTR p = text; *p; ++p) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and pass the test for control
        // bytes; they are written unchanged.
        const unsigned char c = static_cast<unsigned char>(*p);
        nEscaped += (c == '"' || c == '\\') ? 2 : (c < 0x20 || c == 0x7F) ? 4 : 1;
    }
    if (nEscaped > out.GetCapacity() - out.GetLength()) {
        out.Grow(nEscaped);
    }
    for (LPCSTR p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out.AppendChar('\\');
            out.AppendChar(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            out.Append(escape, 4);
        } else {
            out.AppendChar(static_cast<char>(c));
        }
    }
}

void FormatAccessLogLine(CTextBuffer& out, const CHttpRequest& req, const SYSTEMTIME& now,
                         BOOL bExtended) {
    AppendLogText(out, req.m_pszClientHost);
    out.Append(" - ");
    if (req.m_strAuthUser.IsEmpty()) {
        out.AppendChar('-');
    } else {
        AppendLogText(out, req.m_strAuthUser);
    }
    char date[core::kDateBufferSize];
    const int nDate = FormatLogDate(date, &now);
    out.Append(" [");
    out.Append(date, nDate);
    out.Append("] \"");
    AppendLogText(out, req.m_pszMethod);
    out.AppendChar(' ');
    AppendLogText(out, req.m_pszPath);
    if (req.m_pszQueryOrNull != nullptr) {
        out.AppendChar('?');
        AppendLogText(out, req.m_pszQueryOrNull);
    }
    // Read without a null test, so m_pszVersion must point to a string, empty when there is no
    // version.
    if (req.m_pszVersion[0] != '\0') {
        out.AppendChar(' ');
        AppendLogText(out, req.m_pszVersion);
    }
    out.Append("\" ");
    AppendNumber(out, req.m_nStatus);
    out.AppendChar(' ');
    AppendNumber(out, req.m_nBytesSent);
    if (bExtended) {
        out.AppendChar(' ');
        AppendQuoted(out, req.m_strReferer);
        out.AppendChar(' ');
        AppendQuoted(out, req.m_strUserAgent);
    }
}

}  // namespace http

void CHttpService::WriteAccessLogLine(CHttpRequest* pReq) {
    CTextBuffer line(256);
    SYSTEMTIME now;
    GetSystemTime(&now);
    http::FormatAccessLogLine(line, *pReq, now, core::LoadSetting(m_bLogExtraFields));
    WriteLog(line);
}
