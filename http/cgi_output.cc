/*
 * Collects a program's head from single lines and tells the caller after each one whether to go
 * on. AddLine checks a line's size and bytes first, then sorts it into status, location or kept
 * headers; its Step result steers the caller's reading loop. Finish is called once after the last
 * line, since each call appends another Server line. StatusCode relies on the check AddLine made
 * before it stored the status.
 */
#include "http/cgi_output.h"

#include <cstring>

#include "http/responses.h"
#include "platform/ascii.h"
#include "templates/tag_names.h"

namespace http {
namespace {

// What ends the token of a URI line's value: "URI: <http://host/x> type" names http://host/x.
constexpr char kUriDelimiters[] = " <>";

// strchr also finds the terminating NUL, so both loops test for the end of the text first. Text
// made of delimiters alone gives an empty token.
CString FirstToken(LPCSTR text, LPCSTR delimiters) {
    while (*text && std::strchr(delimiters, *text)) {
        ++text;
    }
    LPCSTR pEnd = text;
    while (*pEnd && !std::strchr(delimiters, *pEnd)) {
        ++pEnd;
    }
    return CString(text, static_cast<int>(pEnd - text));
}

}  // namespace

BOOL IsValidCgiStatus(LPCSTR text) {
    // The loop stops at the first non-digit, the NUL included, so a short text such as "20" is not
    // read past its end. "2000" passes here and fails on its fourth character.
    for (int i = 0; i < 3; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return FALSE;
        }
    }
    if (text[3] != '\0' && text[3] != ' ' && text[3] != '\t') {
        return FALSE;
    }
    return text[0] >= '1' && text[0] <= '5';
}

CCgiOutputHead::Step CCgiOutputHead::Refuse(LPCSTR reason) {
    m_strRefusal = reason;
    return Step::kRefused;
}

CCgiOutputHead::Step CCgiOutputHead::AddLine(const char* pLine, int nLength, BOOL bComplete) {
    if (!bComplete) {
        return Refuse("a head line is too long");
    }
    // The 2 stands for the line end already taken off, so empty lines count towards the limit too.
    m_nHeadBytes += nLength + 2;
    if (m_nHeadBytes > kCgiHeadLimit) {
        return Refuse("the head is too long");
    }
    if (std::memchr(pLine, '\r', nLength) != nullptr ||
        std::memchr(pLine, '\0', nLength) != nullptr) {
        return Refuse("a head line holds CR or NUL");
    }
    const CString line(pLine, nLength);
    if (line.GetLength() >= 8 && platform::EqualsNoCaseAscii(line.Left(8).View(), "HTTP/1.0")) {
        m_strFirstLine = line;
        return Step::kOwnHead;
    }
    if (line.IsEmpty()) {
        return Step::kEnd;
    }
    // A line without a colon is taken as a name with an empty value: "Foo" is kept as "Foo: ".
    const int nColon = line.Find(':');
    const CString name = nColon >= 0 ? line.Left(nColon) : line;
    LPCSTR value = nColon >= 0 ? static_cast<LPCSTR>(line) + nColon + 1 : "";
    while (*value == ' ' || *value == '\t') {
        ++value;
    }
    if (name.CompareNoCase("Status") == 0) {
        if (!IsValidCgiStatus(value)) {
            return Refuse("the Status line has no valid code");
        }
        m_strStatus = value;
    } else if (name.CompareNoCase("Location") == 0) {
        // Location and URI share this field, so the later line wins.
        m_strLocation = value;
    } else if (name.CompareNoCase("URI") == 0) {
        m_strLocation = FirstToken(value, kUriDelimiters);
    } else {
        m_strHeaders += name;
        m_strHeaders += ": ";
        m_strHeaders += value;
        m_strHeaders += "\r\n";
    }
    return Step::kMore;
}

void CCgiOutputHead::Finish() {
    m_strHeaders += kServerLabel;
    m_strHeaders += templates::names::kProductText;
    m_strHeaders += "\r\n";
}

int CCgiOutputHead::StatusCode() const {
    int nCode = 0;
    // Cannot overflow: the text is the default or has passed IsValidCgiStatus, so three digits are
    // followed by a blank or the end.
    for (LPCSTR p = m_strStatus; *p >= '0' && *p <= '9'; ++p) {
        nCode = nCode * 10 + (*p - '0');
    }
    return nCode;
}

}  // namespace http
