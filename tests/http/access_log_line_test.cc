// The access-log line of a finished request.
#include "http/access_log_line.h"

#include <gtest/gtest.h>

#include <cstring>

#include "http/request.h"
#include "http/request_reader.h"

namespace {

// Builds finished requests from a table, formats each as an access-log line and compares the whole
// text, then checks the escaping by itself on a long input. Each request line goes through
// SplitRequestLine first, so the formatter has to put it together again from the split fields. The
// cases share one fixed time, so that complete lines can be compared.
SYSTEMTIME SampleTime() {
    SYSTEMTIME st{};
    st.wYear = 2024;
    st.wMonth = 5;
    st.wDay = 1;
    // 1 May 2024 is a Wednesday, which SYSTEMTIME counts as 3 from Sunday as 0.
    st.wDayOfWeek = 3;
    st.wHour = 12;
    st.wMinute = 34;
    st.wSecond = 56;
    return st;
}

struct LogCase {
    const char* name;
    const char* requestLine;  // split in place as the reader does
    const char* user;
    int nStatus;
    int nBytes;
    BOOL bExtended;
    const char* referer;
    const char* agent;
    const char* expected;
};

// The extended layout adds referer and agent in quotes, even when both are empty. A quote or
// backslash gains a backslash, and CR LF becomes \x0d\x0a, so one request cannot spread over two
// log lines.
const LogCase kCases[] = {
    {"Anonymous", "GET /index.html HTTP/1.0", "", 200, 1234, FALSE, "", "",
     "10.0.0.5 - - [01/May/2024:12:34:56 +0000] \"GET /index.html HTTP/1.0\" 200 1234"},
    {"SimpleRequest", "GET /x", "", 200, 3, FALSE, "", "",
     "10.0.0.5 - - [01/May/2024:12:34:56 +0000] \"GET /x\" 200 3"},
    {"EmptyQuery", "GET /a? HTTP/1.0", "", 200, 0, FALSE, "", "",
     "10.0.0.5 - - [01/May/2024:12:34:56 +0000] \"GET /a? HTTP/1.0\" 200 0"},
    {"UserAndQuery", "GET /a?b=1 HTTP/1.0", "alice", 404, 10, FALSE, "", "",
     "10.0.0.5 - alice [01/May/2024:12:34:56 +0000] \"GET /a?b=1 HTTP/1.0\" 404 10"},
    {"ExtendedEmpty", "GET / HTTP/1.0", "", 200, 1, TRUE, "", "",
     "10.0.0.5 - - [01/May/2024:12:34:56 +0000] \"GET / HTTP/1.0\" 200 1 \"\" \"\""},
    {"ExtendedEscaped", "GET /\"q\\ HTTP/1.0", "", 200, 1, TRUE, "http://r/\"x\"", "Agent\r\n1",
     "10.0.0.5 - - [01/May/2024:12:34:56 +0000] \"GET /\\\"q\\\\ HTTP/1.0\" 200 1 "
     "\"http://r/\\\"x\\\"\" \"Agent\\x0d\\x0a1\""},
};

TEST(AccessLogLineTest, FormatsTheCommonLayout) {
    for (const LogCase& c : kCases) {
        SCOPED_TRACE(c.name);
        CHttpRequest request;
        request.m_RequestLine = c.requestLine;
        http::SplitRequestLine(&request);
        std::strcpy(request.m_szClientAddress, "10.0.0.5");
        request.m_strAuthUser = c.user;
        request.m_nStatus = c.nStatus;
        request.m_nBytesSent = c.nBytes;
        request.m_strReferer = c.referer;
        request.m_strUserAgent = c.agent;
        CTextBuffer line(256);
        http::FormatAccessLogLine(line, request, SampleTime(), c.bExtended);
        EXPECT_STREQ(c.expected, line);
    }
}

}  // namespace

// A buffer of growth step 0 (as the chat's log lines use) gets every escape of a long text.
TEST(AccessLogLineTest, AppendLogTextEscapesALongTextIntoAStepZeroBuffer) {
    std::string text;
    std::string expected = "head ";
    // Four characters in turn, 5000 rounds. A round becomes 1 + 2 + 2 + 4 = 9 characters, so with
    // "head " the buffer ends at 5 + 45000 = 45005.
    for (int i = 0; i < 20000; ++i) {
        const char c = "a\"\\\n"[i % 4];
        text += c;
        expected += c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\n' ? "\\x0a" : "a";
    }
    CTextBuffer out(0, 0);
    out.Append("head ");
    http::AppendLogText(out, text.c_str());
    EXPECT_EQ(std::string(out.GetData(), out.GetLength()), expected);
    EXPECT_EQ(out.GetCapacity(), out.GetLength());  // grown to just what was needed
}
