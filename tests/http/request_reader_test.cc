// Reading and parsing request heads over a text line source.
#include "http/request_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "http/request.h"

namespace {

// Lines from a text; a line (with its line end) longer than the limit reports kTooLong.
class TextLineSource : public http::LineSource {
  public:
    // nLimit counts the line end too: "GET /x" with CR and LF is 8 bytes.
    explicit TextLineSource(std::string text, size_t nLimit = 16384)
        : m_text(std::move(text)), m_nLimit(nLimit) {}

    // Gives the length without the line end, so a blank line is 0, while kEmpty means that the
    // text is used up. The line is appended to out, not put in place of what it holds. After
    // kTooLong the position has not moved, so another call would report the same line again.
    int ReadLine(CTextBuffer& out) override {
        if (m_nPos >= m_text.size()) {
            return kEmpty;
        }
        const size_t nLf = m_text.find('\n', m_nPos);
        // A last line without LF runs to the end of the text; the next call then gives kEmpty.
        const size_t nNext = nLf == std::string::npos ? m_text.size() : nLf + 1;
        if (nNext - m_nPos > m_nLimit) {
            return kTooLong;
        }
        size_t nEnd = nLf == std::string::npos ? m_text.size() : nLf;
        // The first test keeps the look back inside this line. For a bare LF at the start of the
        // text, nEnd - 1 would wrap around to a huge index.
        if (nEnd > m_nPos && m_text[nEnd - 1] == '\r') {
            --nEnd;
        }
        const int nLength = static_cast<int>(nEnd - m_nPos);
        out.Append(m_text.data() + m_nPos, nLength);
        m_nPos = nNext;
        return nLength;
    }

  private:
    std::string m_text;
    size_t m_nPos = 0;
    size_t m_nLimit;
};

// bHasQuery is kept apart from query because "/x?" and "/x" both have an empty query text, and
// only the first has a query.
struct RequestLineCase {
    const char* line;
    const char* method;
    const char* path;
    const char* query;
    bool bHasQuery;
    const char* version;
};

// The query starts after the last '?' and the path ends at the first, so "/a?b?c" gives "/a" and
// "c", and "b" is dropped. The method is put in capitals, runs of blanks or tabs count as one
// separator, and parts that are missing come out as empty strings.
const RequestLineCase kRequestLines[] = {
    {"get /a?b?c HTTP/1.0", "GET", "/a", "c", true, "HTTP/1.0"},
    {"GET /x? HTTP/1.0", "GET", "/x", "", true, "HTTP/1.0"},
    {"GET /x HTTP/1.0", "GET", "/x", "", false, "HTTP/1.0"},
    {"GET /x", "GET", "/x", "", false, ""},
    {"PoSt /form?a=1 HTTP/1.1", "POST", "/form", "a=1", true, "HTTP/1.1"},
    {"GET   /spaced   HTTP/1.0", "GET", "/spaced", "", false, "HTTP/1.0"},
    {"GET", "GET", "", "", false, ""},
    {"GET\t/tab\tHTTP/1.0", "GET", "/tab", "", false, "HTTP/1.0"},
};

TEST(RequestReaderTest, SplitsTheRequestLine) {
    for (const RequestLineCase& c : kRequestLines) {
        SCOPED_TRACE(c.line);
        CHttpRequest request;
        TextLineSource source(std::string(c.line) + "\r\n");
        ASSERT_EQ(http::ReadResult::kOk, http::ReadRequestLine(source, &request));
        EXPECT_STREQ(c.method, request.m_pszMethod);
        EXPECT_STREQ(c.path, request.m_pszPath);
        EXPECT_STREQ(c.query, request.m_pszQuery);
        // m_pszQuery can be compared as a string in every row; m_pszQueryOrNull is the one that
        // tells a missing query from an empty one.
        EXPECT_EQ(c.bHasQuery, request.m_pszQueryOrNull != nullptr);
        EXPECT_STREQ(c.version, request.m_pszVersion);
    }
}

TEST(RequestReaderTest, EmptyOrMissingRequestLineAndNulAndLength) {
    CHttpRequest request;
    TextLineSource empty("\r\n");
    EXPECT_EQ(http::ReadResult::kEmpty, http::ReadRequestLine(empty, &request));
    TextLineSource nothing("");
    EXPECT_EQ(http::ReadResult::kEmpty, http::ReadRequestLine(nothing, &request));
    // The length is given because the text holds a NUL, at which a plain C string would end. All
    // 19 bytes must reach the reader.
    TextLineSource nul(std::string("GET /a\0b HTTP/1.0\r\n", 19));
    EXPECT_EQ(http::ReadResult::kBadRequest, http::ReadRequestLine(nul, &request));
    // The line is 5 + 100 + 9 + 2 = 116 bytes against a limit of 64, so the source gives kTooLong
    // and the reader turns that into kBadRequest.
    TextLineSource tooLong("GET /" + std::string(100, 'x') + " HTTP/1.0\r\n", 64);
    EXPECT_EQ(http::ReadResult::kBadRequest, http::ReadRequestLine(tooLong, &request));
}

// The strings after options are the values expected in the request; "" means that the header was
// not kept.
struct HeaderCase {
    const char* name;
    const char* headers;
    http::HeaderOptions options;
    const char* accept;
    const char* userAgent;
    const char* range;
    const char* keepAlive;
    const char* authorization;
};

// Empty options leave all three conditions on. Accept needs the first two and Connection the first
// and third, as the rows that switch one off show. Accept values are put in small letters, lose
// their parameters and each get a comma after them, so "Text/HTML; q=1, image/gif" becomes
// "text/html,image/gif,". Range keeps only what follows "bytes=".
const HeaderCase kHeaderCases[] = {
    {"AcceptListsJoin",
     "Accept: text/html\r\nAccept: image/*;q=0.2\r\n",
     {},
     "text/html,image/*,",
     "",
     "",
     "",
     ""},
    {"AcceptParametersDropped",
     "Accept: Text/HTML; q=1, image/gif\r\n",
     {},
     "text/html,image/gif,",
     "",
     "",
     "",
     ""},
    {"AcceptOnlyOnTheFirstRequest",
     "Accept: text/html\r\n",
     {FALSE, TRUE, TRUE},
     "",
     "",
     "",
     "",
     ""},
    {"AcceptOnlyWithNegotiation", "Accept: text/html\r\n", {TRUE, FALSE, TRUE}, "", "", "", "", ""},
    {"RangeOfBytes", "Range: bytes=0-99\r\n", {}, "", "", "0-99", "", ""},
    {"RangeOfOtherUnits", "Range: items=1-2\r\n", {}, "", "", "", "", ""},
    {"RangeUnitAnyCase", "range: BYTES=5-\r\n", {}, "", "", "5-", "", ""},
    {"KeepAlive", "Connection: Keep-Alive\r\n", {}, "", "", "", "Keep-Alive", ""},
    {"KeepAliveWholeValueOnly", "Connection: Keep-Alive, TE\r\n", {}, "", "", "", "", ""},
    {"KeepAliveNotLater", "Connection: keep-alive\r\n", {FALSE, TRUE, TRUE}, "", "", "", "", ""},
    {"KeepAliveNotWithoutTimeOut",
     "Connection: keep-alive\r\n",
     {TRUE, TRUE, FALSE},
     "",
     "",
     "",
     "",
     ""},
    {"NameWithoutColon", "User-Agent\r\nX: y\r\n", {}, "", "", "", "", ""},
    {"LaterValueReplaces", "User-Agent: a\r\nUSER-AGENT:   b\r\n", {}, "", "b", "", "", ""},
    {"Authorization", "Authorization: Basic abc=\r\n", {}, "", "", "", "", "Basic abc="},
};

TEST(RequestReaderTest, KeepsTheKnownHeaders) {
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        CHttpRequest request;
        // BODY stands behind the blank line that ends the head; it must not turn up in the header
        // block.
        TextLineSource source(std::string("GET / HTTP/1.0\r\n") + c.headers + "\r\nBODY");
        ASSERT_EQ(http::ReadResult::kOk, http::ReadRequestLine(source, &request));
        ASSERT_EQ(http::ReadResult::kOk, http::ReadHeaderLines(source, &request, c.options));
        EXPECT_STREQ(c.accept, request.m_AcceptList);
        EXPECT_STREQ(c.userAgent, request.m_strUserAgent);
        EXPECT_STREQ(c.range, request.m_strRange);
        EXPECT_STREQ(c.keepAlive, request.m_strKeepAlive);
        EXPECT_STREQ(c.authorization, request.m_strAuthorization);
        // The source strips line ends, so the reader has to put CR and LF back. The block holds
        // every line as sent, including those whose values were not kept.
        EXPECT_EQ(std::string(c.headers), std::string(request.m_HeaderBlock));
    }
}

// Without a version in the request line no headers are expected. ReadHeaderLines still gives kOk,
// though the source has a User-Agent line left.
TEST(RequestReaderTest, SimpleRequestReadsNoHeaders) {
    CHttpRequest request;
    TextLineSource source("GET /x\r\nUser-Agent: a\r\n\r\n");
    ASSERT_EQ(http::ReadResult::kOk, http::ReadRequestLine(source, &request));
    ASSERT_EQ(http::ReadResult::kOk, http::ReadHeaderLines(source, &request, {}));
    EXPECT_EQ(0, request.m_HeaderBlock.GetLength());
    EXPECT_STREQ("", request.m_strUserAgent);
}

// The last line has neither a line end nor a blank line after it. Running out of data ends the
// head like a blank line and is no error.
TEST(RequestReaderTest, HeadersEndAtTheEndOfTheData) {
    CHttpRequest request;
    TextLineSource source("GET / HTTP/1.0\r\nReferer: r");
    ASSERT_EQ(http::ReadResult::kOk, http::ReadRequestLine(source, &request));
    ASSERT_EQ(http::ReadResult::kOk, http::ReadHeaderLines(source, &request, {}));
    EXPECT_STREQ("r", request.m_strReferer);
}

TEST(RequestReaderTest, LongHeaderLinesAndLargeBlocksAreRefused) {
    {
        CHttpRequest request;
        // The request line is 16 bytes and passes the limit of 128; the header line, at 3 + 200 +
        // 2 = 205, does not.
        TextLineSource source("GET / HTTP/1.0\r\nX: " + std::string(200, 'a') + "\r\n\r\n", 128);
        ASSERT_EQ(http::ReadResult::kOk, http::ReadRequestLine(source, &request));
        EXPECT_EQ(http::ReadResult::kBadRequest, http::ReadHeaderLines(source, &request, {}));
    }
    {
        std::string headers;
        // Each filler line is 1012 bytes, well under the source's default limit of 16384, so it is
        // the total size that gets refused here.
        while (headers.size() <= static_cast<size_t>(http::kMaxHeaderBlock)) {
            headers += "X-Filler: " + std::string(1000, 'f') + "\r\n";
        }
        CHttpRequest request;
        TextLineSource source("GET / HTTP/1.0\r\n" + headers + "\r\n");
        ASSERT_EQ(http::ReadResult::kOk, http::ReadRequestLine(source, &request));
        EXPECT_EQ(http::ReadResult::kBadRequest, http::ReadHeaderLines(source, &request, {}));
    }
}

// The Accept list and the keep-alive value must outlive the reset, because later requests on a
// connection do not read those headers again. Path, query, Referer and header block belong to one
// request and are cleared.
TEST(RequestReaderTest, ResetKeepsTheConnectionPart) {
    CHttpRequest request;
    TextLineSource source(
        "GET /a?q HTTP/1.0\r\nAccept: text/html\r\nConnection: keep-alive\r\nReferer: r\r\n\r\n");
    ASSERT_EQ(http::ReadResult::kOk, http::ReadRequestLine(source, &request));
    ASSERT_EQ(http::ReadResult::kOk, http::ReadHeaderLines(source, &request, {}));
    // The reader never sees the client's address, so the test sets it by hand to show that the
    // reset leaves it alone.
    std::strcpy(request.m_szClientAddress, "10.0.0.5");
    request.ResetForNextRequest();
    EXPECT_STREQ("", request.m_pszPath);
    EXPECT_EQ(nullptr, request.m_pszQueryOrNull);
    EXPECT_STREQ("", request.m_strReferer);
    EXPECT_EQ(0, request.m_HeaderBlock.GetLength());
    EXPECT_STREQ("text/html,", request.m_AcceptList);
    EXPECT_STREQ("keep-alive", request.m_strKeepAlive);
    EXPECT_STREQ("10.0.0.5", request.m_szClientAddress);
    EXPECT_EQ(1, request.m_nRequestCount);
}

}  // namespace
