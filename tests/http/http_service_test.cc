// The HTTP service end to end over 127.0.0.1: status lines and header order, keep-alive, HEAD,
// simple requests, ranges, negotiation, redirects, traversal attempts, rule files, credentials
// and the access log.
#include "http/http_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "config/host_name_cache.h"
#include "config/registry_keys.h"
#include "http/rule_file_cache.h"
#include "platform/registry/registry.h"
#include "tests/support/http_server.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::ServerModel;
using test_support::WaitUntil;

// "Basic YWxpY2U6c2VjcmV0" is alice:secret.
constexpr char kAliceCredentials[] = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";

// Fixture shared by the tests below. A test writes its files and settings first and then calls
// Start(), since the settings belong to the server about to run. It then talks to the server
// through Get() for one exchange, or through an HttpClient when it must hold a connection open,
// send in pieces or watch the close. The suite is instantiated at the end of the file for two
// server models, so an expectation has to hold under both.
class HttpServiceTest : public test_support::HttpServerTest {
  protected:
    // The access log once it holds at least n lines.
    std::vector<std::string> WaitForLogLines(size_t n) {
        // The lambda refills this vector on each poll, so the last reading is returned even when
        // the wait runs out with fewer than n lines. The result of WaitUntil is dropped here,
        // which is why callers assert the size before they index a line.
        std::vector<std::string> lines;
        WaitUntil([&] {
            lines = AccessLogLines();
            return lines.size() >= n;
        });
        return lines;
    }

    // The byte at offset i is 'a' + i % 26, so the content of a range can be worked out from its
    // offsets: offset 26 is 'a' again, and bytes 26-29 read "abcd".
    void WriteThousandByteFile(const std::string& name) {
        std::string content;
        for (int i = 0; i < 1000; ++i) {
            content += static_cast<char>('a' + i % 26);
        }
        WriteFile(name, content);
    }

    // Builds the absolute URL a redirect is expected to carry. The port is a parameter because a
    // static function cannot ask the fixture for it.
    static std::string Location(UINT nPort, const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(nPort) + path;
    }
};

// ---- status lines and header order ---------------------------------------------------------

struct StatusCase {
    const char* name;
    const char* request;
    const char* statusLine;
    // Names joined by commas in the order they were sent. The whole string is compared, so a
    // header that is added, dropped or moved fails the case.
    const char* headerNames;
};

// These rows depend on the files and settings made at the start of the test that runs them. The
// multipart row has no Content-Range among its headers because each part of the body carries its
// own, while the single range names it in the head.
const StatusCase kStatusCases[] = {
    {"Ok", "GET /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK",
     "Accept-Ranges,Content-Length,Content-Type,Server,Last-Modified,Date"},
    {"NotModified",
     "GET /index.html HTTP/1.0\r\nIf-Modified-Since: Thu, 02 Jan 2020 00:00:00 GMT\r\n\r\n",
     "HTTP/1.0 304 Not Modified",
     "Accept-Ranges,Content-Length,Content-Type,Server,Last-Modified,Date"},
    {"Partial", "GET /index.html HTTP/1.0\r\nRange: bytes=0-3\r\n\r\n",
     "HTTP/1.0 206 Partial Content",
     "Server,Last-Modified,Content-Type,Content-Range,Content-Length,Date"},
    {"PartialMultipart", "GET /index.html HTTP/1.0\r\nRange: bytes=0-1,3-4\r\n\r\n",
     "HTTP/1.0 206 Partial Content", "Server,Last-Modified,Content-Type,Content-Length,Date"},
    {"Redirect", "GET /dir HTTP/1.0\r\n\r\n", "HTTP/1.0 302 Moved Temporarily",
     "Server,Content-Type,Content-Length,Location"},
    {"Unauthorized", "GET /private/a.html HTTP/1.0\r\n\r\n", "HTTP/1.0 401 Unauthorized",
     "Server,Content-Type,Content-Length,WWW-Authenticate"},
    {"NotFound", "GET /missing.html HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found",
     "Server,Content-Type,Content-Length"},
    {"NotImplemented", "PUT /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented",
     "Server,Content-Type,Content-Length"},
    {"ModuleNotLoaded", "GET /run.cgi?x HTTP/1.0\r\n\r\n", "HTTP/1.0 500 Internal Server Error",
     "Server,Content-Type,Content-Length"},
};

TEST_P(HttpServiceTest, StatusLinesAndHeaderOrder) {
    WriteFile("index.html", "<p>hello</p>");
    // Last written on 1 January 2020, 00:00:00 GMT, for the conditional case.
    std::filesystem::last_write_time(
        DocumentRoot() + "/index.html",
        std::filesystem::file_time_type::clock::from_sys(
            std::chrono::sys_seconds(std::chrono::seconds(1577836800))));
    WriteFile("private/a.html", "secret");
    // A rule file is named after its document with ".rules" added. The three fields are method,
    // user and client address, so three stars refuse everybody and give the 401 row its answer.
    WriteFile("private/a.html.rules", "DENY-USER: *, *, *\n");
    WriteFile("run.cgi", "#!/bin/sh\n");
    MakeDirectory("dir");
    CNamedRecord cgi;
    cgi.m_dwFlag = CNamedRecord::RUNNER_EXTENSION;  // a script is no module: the CGI-error page
    Settings().m_HandlerRecords.SetAt("cgi", cgi);
    Start();
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE(c.name);
        const HttpResponse response = Get(c.request);
        // An answer that was cut off has no meaningful header list, so the test stops here and
        // does not report mismatches that only follow from it.
        ASSERT_TRUE(response.bComplete);
        EXPECT_EQ(c.statusLine, response.strStatusLine);
        EXPECT_EQ(c.headerNames, response.HeaderNames());
        EXPECT_EQ("Portolan/" PORTOLAN_VERSION, response.Header("Server"));
    }
}

// The length is that of the file: "<p>" is 3 bytes, "hello" 5 and "</p>" 4, together 12.
TEST_P(HttpServiceTest, FileHeadersCarryLengthTypeAndDates) {
    WriteFile("index.html", "<p>hello</p>");
    Start();
    const HttpResponse response = Get("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ("bytes", response.Header("Accept-Ranges"));
    EXPECT_EQ("12", response.Header("Content-Length"));
    EXPECT_EQ("text/html", response.Header("Content-Type"));
    EXPECT_NE(std::string::npos, response.Header("Last-Modified").find(" GMT"));
    EXPECT_NE(std::string::npos, response.Header("Date").find(" GMT"));
    EXPECT_EQ("<p>hello</p>", response.strBody);
}

// The date the server sent is handed straight back, so an equal time must count as unchanged. HTTP
// dates hold whole seconds while a file time may be finer; comparing the unrounded file time would
// make the file look newer than its own Last-Modified header.
TEST_P(HttpServiceTest, NotModifiedSendsNoBodyAndLogsNoBytes) {
    WriteFile("index.html", "<p>hello</p>");
    Start();
    const HttpResponse first = Get("GET /index.html HTTP/1.0\r\n\r\n");
    const std::string lastModified = first.Header("Last-Modified");
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    const HttpResponse response = client.Request(
        "GET /index.html HTTP/1.0\r\nIf-Modified-Since: " + lastModified + "\r\n\r\n");
    EXPECT_EQ(304, response.Status());
    EXPECT_TRUE(client.WaitForClose());
    // Reads what is left on the connection after the parsed answer. An empty result after the
    // close shows that no body followed the 304.
    EXPECT_EQ("", client.Raw().ReadAll(100));
    // The two connections write their lines independently, in either order.
    const std::vector<std::string> lines = WaitForLogLines(2);
    ASSERT_EQ(2u, lines.size());
    // The quote in the pattern ends the logged request line; after it come the status and the
    // number of body bytes, here 0.
    EXPECT_TRUE(lines[0].find("\" 304 0") != std::string::npos ||
                lines[1].find("\" 304 0") != std::string::npos)
        << lines[0] << "\n"
        << lines[1];
}

// The counterpart of the 304 test: the file has just been written and so is newer than 1998, which
// makes the condition fail and the full file come back.
TEST_P(HttpServiceTest, EarlierIfModifiedSinceSendsTheFile) {
    WriteFile("index.html", "<p>hello</p>");
    Start();
    const HttpResponse response =
        Get("GET /index.html HTTP/1.0\r\nIf-Modified-Since: Thu, 01 Jan 1998 00:00:00 GMT\r\n\r\n");
    EXPECT_EQ(200, response.Status());
    EXPECT_EQ("<p>hello</p>", response.strBody);
}

// ---- keep-alive ---------------------------------------------------------------------------

TEST_P(HttpServiceTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    WriteFile("a.txt", "first");
    WriteFile("b.txt", "second");
    Start();
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    const HttpResponse first =
        client.Request("GET /a.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    // The server confirms that it keeps the connection with its own Connection header, which the
    // client can check before it sends the next request.
    EXPECT_EQ(200, first.Status());
    EXPECT_EQ("Keep-Alive", first.Header("Connection"));
    EXPECT_EQ("first", first.strBody);
    // The second request does not repeat the header: the connection stays open all the same.
    const HttpResponse second = client.Request("GET /b.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, second.Status());
    EXPECT_EQ("Keep-Alive", second.Header("Connection"));
    EXPECT_EQ("second", second.strBody);
    // An empty line where a request line should be ends the connection without an answer.
    ASSERT_TRUE(client.Send("\r\n"));
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ("", client.Raw().ReadAll(100));
}

TEST_P(HttpServiceTest, AKeptConnectionIsAnsweredWholeAfterEveryWait) {
    // Between requests the connection holds no buffers; each request takes them again, so
    // files larger than the buffers, error pages, long heads, split bodies and pipelined
    // requests must all come through whole, one after another on one connection.
    std::string big(100000, '\0');
    // The i / 251 term shifts the letters by one every 251 bytes: offset 250 gives 'i', and offset
    // 251 gives 'q' where the plain pattern would give 'p'. A block of 4096 bytes lost or repeated
    // in the middle therefore changes the text after it, which a pattern with a short period could
    // hide.
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    WriteFile("big.txt", big);
    WriteFile("small.txt", "x");
    Settings().m_nKeepAliveTimeout = 30;
    Start();
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    const std::string keep = "Connection: Keep-Alive\r\n\r\n";
    HttpResponse response = client.Request("GET /big.txt HTTP/1.0\r\n" + keep);
    EXPECT_EQ(200, response.Status());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 100000 characters.
    EXPECT_TRUE(response.strBody == big);
    // The true tells the client that this answers a HEAD request. Content-Length still names
    // 100000 bytes, and a client that waited for them would take the next answer for the body.
    response = client.Request("HEAD /big.txt HTTP/1.0\r\n" + keep, true);
    EXPECT_EQ(200, response.Status());
    EXPECT_EQ(std::to_string(big.size()), response.Header("Content-Length"));
    std::string longHead = "GET /small.txt HTTP/1.0\r\n";
    // Each line is 214 or 215 bytes long, so the forty add 8590 bytes to the head. A head of this
    // size must be accepted, unlike the one of about 100 KB in OverlongLinesAreBadRequests.
    for (int i = 0; i < 40; ++i) {
        longHead += "X-Filler-" + std::to_string(i) + ": " + std::string(200, 'f') + "\r\n";
    }
    response = client.Request(longHead + keep);
    EXPECT_EQ(200, response.Status());
    EXPECT_EQ("x", response.strBody);
    // A body that arrives after its head.
    ASSERT_TRUE(client.Send("POST /small.txt HTTP/1.0\r\nContent-Length: 5\r\n" + keep));
    // Exactly the 5 bytes announced by Content-Length, sent apart from the head so that the server
    // may have to wait for them. The file is still the answer, and the body must be gone before
    // the next request is read.
    ASSERT_TRUE(client.Send("a=b&c"));
    response = client.Read();
    EXPECT_EQ(200, response.Status());
    EXPECT_EQ("x", response.strBody);
    // Two requests in one piece: the second waits in the buffer while the first is answered.
    ASSERT_TRUE(
        client.Send("GET /big.txt HTTP/1.0\r\n" + keep + "GET /small.txt HTTP/1.0\r\n" + keep));
    response = client.Read();
    EXPECT_EQ(200, response.Status());
    EXPECT_TRUE(response.strBody == big);
    response = client.Read();
    EXPECT_EQ(200, response.Status());
    EXPECT_EQ("x", response.strBody);
    EXPECT_EQ("Keep-Alive", response.Header("Connection"));
    // An error ends the connection after its page, as before.
    response = client.Request("GET /missing.txt HTTP/1.0\r\n" + keep);
    EXPECT_EQ(404, response.Status());
    EXPECT_FALSE(response.strBody.empty());
}

// One header line, one time-out setting and whether the connection should outlive the first
// answer. The header text carries its own line end, so an empty string means that no header is
// sent.
struct KeepAliveCase {
    const char* header;
    DWORD nKeepAliveTimeout;
    bool bKept;
};

// The value is matched without regard to case but as a whole: "keep-alive" works, while
// "Keep-Alive, TE" does not. A time-out of 0 turns keeping off even when the client asks for it.
TEST_P(HttpServiceTest, KeepAliveNeedsTheWholeTokenAndATimeOut) {
    WriteFile("a.txt", "x");
    const KeepAliveCase cases[] = {
        {"Connection: keep-alive\r\n", 30, true},
        {"Connection: Keep-Alive, TE\r\n", 30, false},
        {"", 30, false},
        {"Connection: Keep-Alive\r\n", 0, false},
    };
    Settings().m_nKeepAliveTimeout = 30;
    for (const KeepAliveCase& c : cases) {
        SCOPED_TRACE(c.header);
        // The server is stopped before its time-out changes and started again after it, so each
        // case runs under its own setting. On the first pass this test has not started anything
        // yet, and StopService has to accept that.
        StopService();
        Settings().m_nKeepAliveTimeout = c.nKeepAliveTimeout;
        Start();
        HttpClient client;
        ASSERT_TRUE(client.Connect(Port()));
        const HttpResponse response =
            client.Request(std::string("GET /a.txt HTTP/1.0\r\n") + c.header + "\r\n");
        EXPECT_EQ(200, response.Status());
        // On an answer to a connection that will close, the Connection header is absent
        // altogether; the server does not send a "close" value.
        EXPECT_EQ(c.bKept, response.HasHeader("Connection"));
        if (!c.bKept) {
            EXPECT_TRUE(client.WaitForClose());
        } else {
            // The header alone would not prove much, so a second request, without a Connection
            // header of its own, has to be answered on the same connection.
            EXPECT_EQ(200, client.Request("GET /a.txt HTTP/1.0\r\n\r\n").Status());
        }
    }
}

// "hello=world" is the 11 bytes that Content-Length announces. If they stayed in the buffer, the
// next request line would begin with them and the second answer could not be a plain 200.
TEST_P(HttpServiceTest, PostBodyToAFileIsDiscardedOnAKeptConnection) {
    WriteFile("a.txt", "x");
    Start();
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    const HttpResponse first = client.Request(
        "POST /a.txt HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 11\r\n\r\nhello=world");
    EXPECT_EQ(200, first.Status());
    const HttpResponse second = client.Request("GET /a.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ("HTTP/1.0 200 OK", second.strStatusLine);
    EXPECT_EQ("x", second.strBody);
}

// ---- HEAD and simple requests ---------------------------------------------------------------

TEST_P(HttpServiceTest, HeadSendsTheHeadOnly) {
    WriteFile("index.html", "<p>hello</p>");
    Start();
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    const HttpResponse response = client.Request("HEAD /index.html HTTP/1.0\r\n\r\n", true);
    EXPECT_EQ(200, response.Status());
    // The head states the length a GET would send, 12, although no body follows. The access log
    // records the bytes really sent, hence the 0 after the status further down.
    EXPECT_EQ("12", response.Header("Content-Length"));
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ("", client.Raw().ReadAll(100));
    const std::vector<std::string> lines = WaitForLogLines(1);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\"HEAD /index.html HTTP/1.0\" 200 0"));
}

TEST_P(HttpServiceTest, SimpleRequestGetsTheBodyWithoutAHead) {
    WriteFile("index.html", "<p>hello</p>");
    Start();
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    // A request line without a version is a whole request in itself: no header lines or empty line
    // follow, and the server must answer as soon as the line ends.
    ASSERT_TRUE(client.Send("GET /index.html\r\n"));
    // The second argument makes the client take everything it receives as the body, as there is no
    // status line or header to parse. The log still has a status and the 12 bytes, with the
    // request line written as it came.
    EXPECT_EQ("<p>hello</p>", client.Read(false, true).strBody);
    const std::vector<std::string> lines = WaitForLogLines(1);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\"GET /index.html\" 200 12"));
}

// The form without a version exists for GET alone. The refusal is a full answer with a status
// line, which is what lets the client read a 501 from it.
TEST_P(HttpServiceTest, SimpleRequestOtherThanGetIsRefused) {
    Start();
    const HttpResponse response = Get("POST /index.html\r\n");
    EXPECT_EQ(501, response.Status());
}

// An empty line as the first request of a connection is answered with 501. On a connection kept
// open after an earlier answer the same line just ends it, as
// KeepAliveServesSeveralRequestsOnOneConnection shows, so the server has to tell the two apart.
TEST_P(HttpServiceTest, EmptyFirstRequestLineIsNotImplemented) {
    Start();
    EXPECT_EQ(501, Get("\r\n").Status());
}

// A peer that closes before sending a byte (a port probe, a client done after a handshake) is
// left quietly: no answer, no access-log line, no event. One byte of a request, even a bad one,
// is answered as before.
TEST_P(HttpServiceTest, PeerClosingBeforeAByteGetsNothingAndLeavesNoLogLine) {
    Start();
    ASSERT_NE(nullptr, Service()->m_pStatus);
    // Taken before the first connection, so that the comparison at the end shows whether any of
    // the four added an event.
    const std::string events = EventLogText();
    {
        // The inner block ends the client's life at once, and with it the connection, before a
        // byte has been sent.
        HttpClient closed;
        ASSERT_TRUE(closed.Connect(Port()));
    }
    HttpClient halfClosed;
    ASSERT_TRUE(halfClosed.Connect(Port()));
    // Only the sending side is closed. The client can still read, so it can observe that the
    // server closes without sending anything.
    ASSERT_TRUE(halfClosed.Raw().ShutdownSend());
    EXPECT_TRUE(halfClosed.WaitForClose());
    EXPECT_EQ("", halfClosed.Raw().ReadAll(100));

    HttpClient bad;
    ASSERT_TRUE(bad.Connect(Port()));
    constexpr char kNulInPath[] = "GET /a\0b HTTP/1.0\r\n\r\n";
    // The length is given because the literal holds a NUL: a string built from the pointer alone
    // would end after "GET /a". One is taken off sizeof for the terminator the compiler adds.
    ASSERT_TRUE(bad.Send(std::string(kNulInPath, sizeof kNulInPath - 1)));
    EXPECT_EQ(400, bad.Read().Status());
    HttpClient cutShort;
    ASSERT_TRUE(cutShort.Connect(Port()));
    ASSERT_TRUE(cutShort.Send("\r\n"));
    // The empty line counts as a request that was begun, so the closed sending side does not make
    // this connection a quiet one: the answer still has to arrive.
    ASSERT_TRUE(cutShort.Raw().ShutdownSend());
    EXPECT_EQ(501, cutShort.Read().Status());

    // Every connection was served and counted as before; only the answered ones logged.
    ASSERT_TRUE(WaitUntil(
        [&] { return test_support::ReadShared(Service()->m_pStatus->m_nConnections) == 4; }));
    const std::vector<std::string> lines = AccessLogLines();
    ASSERT_EQ(2u, lines.size());
    // The two expected lines are the 400 of the NUL request and the 501 of the empty line. They
    // come from separate connections, so either order is accepted.
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.find("\" 400 ") != std::string::npos ||
                    line.find("\" 501 ") != std::string::npos)
            << line;
    }
    EXPECT_EQ(events, EventLogText());
}

// ---- byte ranges ----------------------------------------------------------------------------

// A list of n one-byte ranges "0-0,10-10,20-20,...".
std::string OneByteRanges(int n) {
    std::string list;
    for (int i = 0; i < n; ++i) {
        // For n = 3 this gives "0-0,10-10,20-20". With n = 100 the last range is 990-990, still
        // inside the 1000-byte file; with n = 101 the list ends in 1000-1000.
        list += (i ? "," : "") + std::to_string(i * 10) + "-" + std::to_string(i * 10);
    }
    return list;
}

struct RangeCase {
    // The part after "bytes=", which the test puts in front.
    std::string range;
    int nStatus;
    // One range: the Content-Range header. Several: the Content-Range lines of the parts.
    std::vector<std::string> contentRanges;
    // Counts file bytes only. Two ranges of 100 bytes log 200, although the body also holds the
    // boundaries and the heads of the parts.
    int nBytesLogged;
};

TEST_P(HttpServiceTest, RangesAreSentAsThemselvesOrInParts) {
    WriteThousandByteFile("data.txt");
    // For 1000 bytes, "-100" means the last hundred, 900-999, and an end past the file is cut to
    // 999. A reversed range such as "50-10" is sent as the whole file but still with 206. Overlap
    // alone is accepted: 300 + 300 is 600 bytes. What brings the plain 200 is a list of more than
    // 100 ranges or a sum above the file size, as in 600 + 600 = 1200.
    const RangeCase cases[] = {
        {"0-99", 206, {"bytes 0-99/1000"}, 100},
        {"-100", 206, {"bytes 900-999/1000"}, 100},
        {"900-", 206, {"bytes 900-999/1000"}, 100},
        {"0-99,200-299", 206, {"bytes 0-99/1000", "bytes 200-299/1000"}, 200},
        {"50-10", 206, {"bytes 0-999/1000"}, 1000},
        {"0-5000", 206, {"bytes 0-999/1000"}, 1000},
        {"0-299,200-499", 206, {"bytes 0-299/1000", "bytes 200-499/1000"}, 600},
        {OneByteRanges(100), 206, {"bytes 0-0/1000", "bytes 990-990/1000"}, 100},
        // Past the bounds: the whole file.
        {OneByteRanges(101), 200, {}, 1000},
        {"0-599,400-999", 200, {}, 1000},
        {"0-,0-,0-", 200, {}, 1000},
    };
    Start();
    size_t nLines = 0;
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.range.substr(0, 40));
        const HttpResponse response =
            Get("GET /data.txt HTTP/1.0\r\nRange: bytes=" + c.range + "\r\n\r\n");
        ASSERT_EQ(c.nStatus, response.Status());
        // Content-Length covers the body as sent, with boundaries and part heads, so for several
        // ranges it is larger than the logged count.
        EXPECT_EQ(std::to_string(response.strBody.size()), response.Header("Content-Length"));
        if (c.nStatus == 200) {
            EXPECT_EQ(1000u, response.strBody.size());
            EXPECT_FALSE(response.HasHeader("Content-Range"));
        } else if (c.contentRanges.size() == 1) {
            EXPECT_EQ("text/plain", response.Header("Content-Type"));
            EXPECT_EQ(c.contentRanges[0], response.Header("Content-Range"));
            EXPECT_EQ(static_cast<size_t>(c.nBytesLogged), response.strBody.size());
        } else {
            EXPECT_EQ("multipart/byteranges; boundary=PortolanByteRangeBounds",
                      response.Header("Content-Type"));
            EXPECT_FALSE(response.HasHeader("Content-Range"));
            // Each search starts at the previous match, so the parts must appear in the order
            // listed. After a miss the position is npos, and the searches that follow fail as
            // well.
            size_t nPos = 0;
            for (const std::string& contentRange : c.contentRanges) {
                nPos = response.strBody.find("Content-Range: " + contentRange + "\r\n", nPos);
                EXPECT_NE(std::string::npos, nPos) << contentRange;
            }
            // The closing delimiter is 29 bytes long: 23 for the boundary name, two dashes on
            // either side and the line end. Finding it exactly that far from the end shows that
            // nothing comes after it.
            EXPECT_EQ(response.strBody.size() - 29,
                      response.strBody.rfind("--PortolanByteRangeBounds--\r\n"));
        }
        // Waiting for this case's line before the next request goes out keeps the log in step with
        // the loop, so lines.back() belongs to the current case.
        const std::vector<std::string> lines = WaitForLogLines(++nLines);
        ASSERT_EQ(nLines, lines.size());
        EXPECT_NE(std::string::npos, lines.back().find("\" " + std::to_string(c.nStatus) + " " +
                                                       std::to_string(c.nBytesLogged)));
    }
}

TEST_P(HttpServiceTest, RangePartHoldsTheRequestedBytes) {
    WriteThousandByteFile("data.txt");
    Start();
    // Offset 26 starts the second run of the alphabet, so 26-29 is "abcd". In the multipart form
    // an empty line ends each part's head, and a line end follows its bytes.
    const HttpResponse one = Get("GET /data.txt HTTP/1.0\r\nRange: bytes=26-29\r\n\r\n");
    EXPECT_EQ("bytes 26-29/1000", one.Header("Content-Range"));
    EXPECT_EQ("abcd", one.strBody);
    const HttpResponse two = Get("GET /data.txt HTTP/1.0\r\nRange: bytes=26-29,0-1\r\n\r\n");
    EXPECT_NE(std::string::npos,
              two.strBody.find("Content-Range: bytes 26-29/1000\r\n\r\nabcd\r\n"));
    EXPECT_NE(std::string::npos, two.strBody.find("Content-Range: bytes 0-1/1000\r\n\r\nab\r\n"));
}

// No byte of an empty file can satisfy a range, so the header is passed over and the answer is an
// ordinary 200 with length 0, not a partial one.
TEST_P(HttpServiceTest, RangeOfAnEmptyFileSendsItWhole) {
    WriteFile("empty.txt", "");
    Start();
    const HttpResponse response = Get("GET /empty.txt HTTP/1.0\r\nRange: bytes=0-10\r\n\r\n");
    EXPECT_EQ(200, response.Status());
    EXPECT_EQ("0", response.Header("Content-Length"));
    EXPECT_EQ("", response.strBody);
}

TEST_P(HttpServiceTest, OtherRangeUnitsAreIgnored) {
    WriteThousandByteFile("data.txt");
    Start();
    const HttpResponse response = Get("GET /data.txt HTTP/1.0\r\nRange: items=1-2\r\n\r\n");
    EXPECT_EQ(200, response.Status());
    EXPECT_EQ(1000u, response.strBody.size());
}

// ---- content negotiation --------------------------------------------------------------------

struct NegotiationCase {
    // Complete header lines with their line ends, or an empty string for a request without an
    // Accept header.
    const char* accept;
    int nStatus;
};

TEST_P(HttpServiceTest, AcceptListDecidesForTypesOtherThanText) {
    WriteFile("image.gif", "GIF89a");
    // A missing Accept header allows every type. Several Accept lines count together, so the GIF
    // is allowed by the second line though the first names only HTML, and the q value does not get
    // in the way of the match. A type that is not listed is refused with 400.
    const NegotiationCase cases[] = {
        {"", 200},
        {"Accept: text/html\r\n", 400},
        {"Accept: image/*\r\n", 200},
        {"Accept: text/html\r\nAccept: image/gif;q=0.5\r\n", 200},
        {"Accept: */*\r\n", 200},
    };
    Start();
    for (const NegotiationCase& c : cases) {
        SCOPED_TRACE(c.accept);
        EXPECT_EQ(c.nStatus,
                  Get(std::string("GET /image.gif HTTP/1.0\r\n") + c.accept + "\r\n").Status());
    }
}

TEST_P(HttpServiceTest, NegotiationOffServesEveryType) {
    WriteFile("image.gif", "GIF89a");
    // With the setting off, the request that gets 400 in the test above is served.
    Settings().m_bContentNegotiation = FALSE;
    Start();
    EXPECT_EQ(200, Get("GET /image.gif HTTP/1.0\r\nAccept: text/html\r\n\r\n").Status());
}

// ---- redirects, default documents, virtual directories --------------------------------------

TEST_P(HttpServiceTest, DirectoryWithoutSlashIsRedirectedToAnAbsoluteUrl) {
    MakeDirectory("docs");
    Start();
    const HttpResponse response = Get("GET /docs HTTP/1.0\r\n\r\n");
    EXPECT_EQ(302, response.Status());
    EXPECT_EQ(Location(Port(), "/docs/"), response.Header("Location"));
    EXPECT_NE(std::string::npos, response.strBody.find("HREF=\"" + Location(Port(), "/docs/")));
}

TEST_P(HttpServiceTest, RedirectForHeadHasNoBody) {
    MakeDirectory("docs");
    Start();
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    const HttpResponse response = client.Request("HEAD /docs HTTP/1.0\r\n\r\n", true);
    EXPECT_EQ(302, response.Status());
    // Here the length is 0, unlike HEAD for a file, where the head states the size that GET would
    // send.
    EXPECT_EQ("0", response.Header("Content-Length"));
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ("", client.Raw().ReadAll(100));
}

TEST_P(HttpServiceTest, PathTableRedirectsAndKeepsForeignTargets) {
    // The lookup ignores case, as "/Old.html" finds the key "/old.html". A target that is a local
    // path is completed with the server's own host and port, while one that is already a full URL
    // goes out unchanged.
    Settings().m_PathTable.SetAt("/old.html", "/new.html");
    Settings().m_PathTable.SetAt("/away", "http://example.invalid/x");
    Start();
    EXPECT_EQ(Location(Port(), "/new.html"),
              Get("GET /Old.html HTTP/1.0\r\n\r\n").Header("Location"));
    EXPECT_EQ("http://example.invalid/x", Get("GET /away HTTP/1.0\r\n\r\n").Header("Location"));
}

TEST_P(HttpServiceTest, DirectoryGetsItsDefaultDocumentOrIsNotFound) {
    WriteFile("index.html", "root page");
    WriteFile("sub/start.html", "sub page");
    MakeDirectory("empty");
    // The names are separated by spaces and tried for each directory: the root has index.html,
    // while sub has only start.html. A directory with neither gives 404, because listings are off.
    Settings().m_strDefaultDocuments = "index.html start.html";
    Start();  // listings off
    EXPECT_EQ("root page", Get("GET / HTTP/1.0\r\n\r\n").strBody);
    EXPECT_EQ("sub page", Get("GET /sub/ HTTP/1.0\r\n\r\n").strBody);
    EXPECT_EQ(404, Get("GET /empty/ HTTP/1.0\r\n\r\n").Status());
}

TEST_P(HttpServiceTest, VirtualDirectoryMapsItsAliasWithoutRegardToCase) {
    // This directory lies outside the document root, so the files in it can be reached through the
    // alias alone.
    const std::string manuals = Directory() + "/manuals";
    std::filesystem::create_directories(manuals + "/a");
    {
        std::FILE* pFile = std::fopen((manuals + "/a/b.txt").c_str(), "w");
        std::fputs("manual", pFile);
        std::fclose(pFile);
    }
    CVirtualDirectory directory;
    directory.m_strDirectory = manuals.c_str();
    Settings().m_VirtualDirectories.SetAt("docs", directory);
    // The name begins with the alias "docs" but is a different directory. An alias that matched as
    // a bare prefix would look for this page under manuals, so the match has to end at a
    // separator.
    WriteFile("docsx/a.txt", "root");
    Start();
    EXPECT_EQ("manual", Get("GET /Docs/a/b.txt HTTP/1.0\r\n\r\n").strBody);
    EXPECT_EQ("root", Get("GET /docsx/a.txt HTTP/1.0\r\n\r\n").strBody);
}

TEST_P(HttpServiceTest, UrlPathsKeepTheirCase) {
    WriteFile("Page.html", "upper");
    Start();
    // File names are compared exactly, in contrast to the path table and the virtual directory
    // aliases, which ignore case.
    EXPECT_EQ(200, Get("GET /Page.html HTTP/1.0\r\n\r\n").Status());
    EXPECT_EQ(404, Get("GET /page.html HTTP/1.0\r\n\r\n").Status());
    // The extension's type is found whatever its case.
    WriteFile("UPPER.TXT", "x");
    EXPECT_EQ("text/plain", Get("GET /UPPER.TXT HTTP/1.0\r\n\r\n").Header("Content-Type"));
}

// ---- traversal attempts ---------------------------------------------------------------------

TEST_P(HttpServiceTest, TraversalAttemptsAreNotFound) {
    WriteFile("index.html", "inside");
    // These rule files allow everybody, so the 404 answers cannot come from an access rule; a
    // denial would be 401. They show that the names themselves are not served.
    WriteFile("sub/.rules", "ALLOW-USER: *, *, *\n");
    WriteFile("sub/page.html.rules", "ALLOW-USER: *, *, *\n");
    WriteFile("sub/.rules.old", "ALLOW-USER: *, *, *\n");
    {
        // Placed above the document root, where a path that climbed out with ".." would find it.
        std::FILE* pFile = std::fopen((Directory() + "/outside.txt").c_str(), "w");
        std::fputs("outside", pFile);
        std::fclose(pFile);
    }
    Start();
    // The requests climb with slashes, with backslashes and with percent-coded dots or separators,
    // then ask for rule files in either case and with a suffix added. A "." segment is refused
    // too, although "/./index.html" would lead to a file that exists inside the root.
    const char* const requests[] = {
        "GET /../outside.txt HTTP/1.0\r\n\r\n",
        "GET /sub/../../outside.txt HTTP/1.0\r\n\r\n",
        "GET /..\\outside.txt HTTP/1.0\r\n\r\n",
        "GET /sub\\..\\..\\outside.txt HTTP/1.0\r\n\r\n",
        "GET /%2e%2e/outside.txt HTTP/1.0\r\n\r\n",
        "GET /..%2foutside.txt HTTP/1.0\r\n\r\n",
        "GET /./index.html HTTP/1.0\r\n\r\n",
        "GET /sub/.rules HTTP/1.0\r\n\r\n",
        "GET /sub/.RULES HTTP/1.0\r\n\r\n",
        "GET /sub/page.html.rules HTTP/1.0\r\n\r\n",
        "GET /sub/.rules.old HTTP/1.0\r\n\r\n",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        const HttpResponse response = Get(request);
        EXPECT_EQ(404, response.Status());
        // Catches the content of the outer file and also an error page that repeats the requested
        // path, since several of these paths contain the word.
        EXPECT_EQ(std::string::npos, response.strBody.find("outside"));
    }
    // A backslash is a separator like a slash.
    EXPECT_EQ("inside", Get("GET \\index.html HTTP/1.0\r\n\r\n").strBody);
}

TEST_P(HttpServiceTest, NulInTheRequestLineIsABadRequest) {
    WriteFile("index.html", "inside");
    Start();
    // Read as a C string, this line would end at the NUL and name a page that exists. The 400
    // shows that the whole line was examined. Sizeof less one keeps the inner NUL and drops the
    // terminator.
    const char request[] = "GET /index.html\0/../x HTTP/1.0\r\n\r\n";
    EXPECT_EQ(400, Get(std::string(request, sizeof request - 1)).Status());
}

TEST_P(HttpServiceTest, OverlongLinesAreBadRequests) {
    WriteFile("index.html", "inside");
    Start();
    // Three separate limits are tried: a request line of more than 20000 characters, a single
    // header line of that size, and a hundred lines of about 1000 characters that are acceptable
    // one by one but add up to some 100 KB.
    EXPECT_EQ(400, Get("GET /" + std::string(20000, 'a') + " HTTP/1.0\r\n\r\n").Status());
    EXPECT_EQ(400,
              Get("GET /index.html HTTP/1.0\r\nX-Long: " + std::string(20000, 'b') + "\r\n\r\n")
                  .Status());
    std::string manyHeaders;
    for (int i = 0; i < 100; ++i) {
        manyHeaders += "X-Header-" + std::to_string(i) + ": " + std::string(1000, 'c') + "\r\n";
    }
    EXPECT_EQ(400, Get("GET /index.html HTTP/1.0\r\n" + manyHeaders + "\r\n").Status());
}

// ---- access rules, credentials and rule files ------------------------------------------------

TEST_P(HttpServiceTest, SiteRulesDenyWithTheBasicChallenge) {
    WriteFile("index.html", "x");
    // Naming one allowed user shuts out everyone else, so a request without credentials gets 401
    // although no DENY line exists.
    Settings().m_Rules.m_Lines.AddTail(CString("ALLOW-USER: GET, alice, *"));
    Settings().m_Users.SetAt("alice", "secret");
    Start();
    const HttpResponse denied = Get("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(401, denied.Status());
    EXPECT_EQ("Basic realm=\"test on 127.0.0.1:" + std::to_string(Port()) + "\"",
              denied.Header("WWW-Authenticate"));
    EXPECT_EQ(
        200,
        Get(std::string("GET /index.html HTTP/1.0\r\n") + kAliceCredentials + "\r\n").Status());
    // A wrong password leaves the request anonymous; another scheme is ignored.
    EXPECT_EQ(
        401,
        Get("GET /index.html HTTP/1.0\r\nAuthorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n").Status());
    EXPECT_EQ(
        401,
        Get("GET /index.html HTTP/1.0\r\nAuthorization: Digest YWxpY2U6c2VjcmV0\r\n\r\n").Status());
    // The scheme compares without regard to case.
    EXPECT_EQ(
        200,
        Get("GET /index.html HTTP/1.0\r\nAuthorization: basic YWxpY2U6c2VjcmV0\r\n\r\n").Status());
    const std::vector<std::string> lines = WaitForLogLines(5);
    ASSERT_EQ(5u, lines.size());
    // The user name stands in the third field only when the credentials were accepted; otherwise a
    // dash takes its place. A find result of 0 means that the line begins with this text.
    EXPECT_EQ(0u, lines[1].find("127.0.0.1 - alice ["));
    EXPECT_EQ(0u, lines[0].find("127.0.0.1 - - ["));
}

TEST_P(HttpServiceTest, HostNameTableNamesClientAndServer) {
    WriteFile("index.html", "x");
    Settings().m_Rules.m_Lines.AddTail(CString("ALLOW-USER: GET, alice, *"));
    Settings().m_bLookupHostNames = TRUE;
    // Entered before the start, so the name for this address is known without a resolver. It is
    // then used in two places, the realm of the challenge and the first field of the access log.
    g_HostNames.SetAt(inet_addr("127.0.0.1"), "loopback.test");
    Start();
    const HttpResponse denied = Get("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ("Basic realm=\"test on loopback.test:" + std::to_string(Port()) + "\"",
              denied.Header("WWW-Authenticate"));
    const std::vector<std::string> lines = WaitForLogLines(1);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("loopback.test - - ["));
    // The table is global and would carry the name into later tests.
    g_HostNames.RemoveAll();
}

TEST_P(HttpServiceTest, RegistryRulesLoadInTheirNumericOrder) {
    WriteFile("index.html", "x");
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Portolan\\Test\\Site", &hKey));
    HKEY hRules = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(hKey, RulesSubkey, &hRules));
    // The first rule that matches decides, and the star in the address covers every host in
    // 127.0.0. With this line first the request is denied; in order of creation the ALLOW line
    // would come first and the answer would be 200.
    const char deny[] = "DENY-USER: GET, *, 127.0.0.*";
    const char allow[] = "ALLOW-USER: GET, *, *";
    // Created out of order: the numbers decide.
    RegSetValueExA(hRules, "1", 0, REG_SZ, reinterpret_cast<const BYTE*>(allow), sizeof allow);
    // The size includes the terminating NUL, as REG_SZ data requires.
    RegSetValueExA(hRules, "0", 0, REG_SZ, reinterpret_cast<const BYTE*>(deny), sizeof deny);
    RegCloseKey(hRules);
    Settings().m_Rules.LoadFromRegistry(hKey, RulesSubkey);
    RegCloseKey(hKey);
    Start();
    EXPECT_EQ(401, Get("GET /index.html HTTP/1.0\r\n\r\n").Status());
}

TEST_P(HttpServiceTest, RuleFileOfTheDocumentAndOfTheDirectory) {
    WriteFile("open.html", "open");
    WriteFile("closed.html", "closed");
    // The ALLOW line names only alice, which is enough to refuse anonymous requests for this one
    // document. The line starting with a number sign is a comment.
    WriteFile("closed.html.rules", "# only alice\nALLOW-USER: *, alice, *\n");
    WriteFile("team/page.html", "team");
    WriteFile("team/.rules", "; comments and blank lines are skipped\n\nDENY-USER: GET, *, *\n");
    Settings().m_Users.SetAt("alice", "secret");
    Start();
    EXPECT_EQ(200, Get("GET /open.html HTTP/1.0\r\n\r\n").Status());
    EXPECT_EQ(401, Get("GET /closed.html HTTP/1.0\r\n\r\n").Status());
    EXPECT_EQ(
        200,
        Get(std::string("GET /closed.html HTTP/1.0\r\n") + kAliceCredentials + "\r\n").Status());
    // A directory's rule file applies to its documents only with the per-directory setting.
    EXPECT_EQ(200, Get("GET /team/page.html HTTP/1.0\r\n\r\n").Status());
}

TEST_P(HttpServiceTest, TraverseRulesOfDirectoriesApplyWithTheSetting) {
    WriteFile("a/b/c.htm", "deep");
    // TRAVERSE stands where a method would and concerns passing through the directory on the way
    // to something deeper. The request is for a file in a/b, so a rule placed in a decides it, and
    // only when directory rules are switched on.
    WriteFile("a/.rules", "DENY-USER: TRAVERSE, *, *\n");
    for (BOOL bDirectoryRules : {FALSE, TRUE}) {
        SCOPED_TRACE(bDirectoryRules);
        StopService();
        Settings().m_bDirectoryRules = bDirectoryRules;
        Start();
        EXPECT_EQ(bDirectoryRules ? 401 : 200, Get("GET /a/b/c.htm HTTP/1.0\r\n\r\n").Status());
    }
}

TEST_P(HttpServiceTest, FileCreatedAfterItsNotFoundIsServedOnceTheWatchSeesIt) {
    WriteFile("index.html", "x");
    Start();
    for (int i = 0; i < 2; ++i) {  // the second answer comes from the remembered miss
        EXPECT_EQ(404, Get("GET /later.html HTTP/1.0\r\n\r\n").Status());
    }
    // The earlier 404 is remembered until the directory watch reports a change, and that can take
    // a moment. The whole request is therefore repeated until the new content arrives.
    WriteFile("later.html", "here now");
    EXPECT_TRUE(test_support::WaitUntil(
        [&] { return Get("GET /later.html HTTP/1.0\r\n\r\n").strBody == "here now"; }));
}

TEST_P(HttpServiceTest, RuleFileCreatedInADirectoryWithoutOneIsObeyed) {
    WriteFile("team/page.html", "team");
    WriteFile("team/other.html", "other");
    Settings().m_bDirectoryRules = TRUE;
    Start();
    // Both pages are requested before the rule file exists, so that the server has already found
    // the directory to be without one.
    EXPECT_EQ(200, Get("GET /team/page.html HTTP/1.0\r\n\r\n").Status());
    EXPECT_EQ(200, Get("GET /team/other.html HTTP/1.0\r\n\r\n").Status());
    WriteFile("team/.rules", "DENY-USER: GET, *, *\n");
    EXPECT_TRUE(test_support::WaitUntil(
        [&] { return Get("GET /team/page.html HTTP/1.0\r\n\r\n").Status() == 401; }));
    // Asked once, without waiting: when the first page has turned to 401, the new rule file must
    // already hold for the other page of the directory too.
    EXPECT_EQ(401, Get("GET /team/other.html HTTP/1.0\r\n\r\n").Status());
}

TEST_P(HttpServiceTest, UnreadableRuleFileDeniesAndIsLogged) {
    WriteFile("locked.html", "x");
    WriteFile("long.html", "x");
    // A rule file that cannot be read as a file (here a directory of that name).
    MakeDirectory("locked.html.rules");
    // The first line would allow everybody, but the 2000-character line after it makes the whole
    // file count as unreadable. The rules read up to that point are not used, and access is
    // denied.
    WriteFile("long.html.rules", "ALLOW-USER: *, *, *\n" + std::string(2000, '#') + "\n");
    Start();
    EXPECT_EQ(401, Get("GET /locked.html HTTP/1.0\r\n\r\n").Status());
    EXPECT_EQ(401, Get("GET /long.html HTTP/1.0\r\n\r\n").Status());
    EXPECT_NE(std::string::npos, EventLogText().find("locked.html.rules"));
    EXPECT_NE(std::string::npos, EventLogText().find("long.html.rules"));
}

// ---- template pages ---------------------------------------------------------------------------

TEST_P(HttpServiceTest, TemplatePageIsExpandedWithOneContentType) {
    // The leading %SCRIPT% marks the page as a template and is not sent. The body is produced on
    // request, so byte ranges are not offered, and Expires equal to Date makes the page stale at
    // once.
    WriteFile("page.html", "%SCRIPT%Path %url_path% via %request_method%");
    Start();
    const HttpResponse response = Get("GET /page.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, response.Status());
    EXPECT_EQ("Path /page.html via GET", response.strBody);
    EXPECT_EQ("Accept-Ranges,Server,Last-Modified,Date,Content-Length,Content-Type,Expires,Pragma",
              response.HeaderNames());
    EXPECT_EQ("none", response.Header("Accept-Ranges"));
    EXPECT_EQ("text/html", response.Header("Content-Type"));
    EXPECT_EQ(response.Header("Date"), response.Header("Expires"));
}

TEST_P(HttpServiceTest, TemplateTagsSetTypeAndExpiry) {
    WriteFile("page.html", "%SCRIPT%%contenttype(text/plain)%expires(never)body");
    // The quoted value contains a line break, which would start a new header line if it were
    // copied into the head. The value is refused and the type stays text/html.
    WriteFile("bad.html", "%SCRIPT%%contenttype(\"text/plain\r\nX-Evil: 1\")body");
    Start();
    const HttpResponse response = Get("GET /page.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ("text/plain", response.Header("Content-Type"));
    EXPECT_FALSE(response.HasHeader("Expires"));
    EXPECT_FALSE(response.HasHeader("Pragma"));
    const HttpResponse bad = Get("GET /bad.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ("text/html", bad.Header("Content-Type"));
    EXPECT_FALSE(bad.HasHeader("X-Evil"));
}

// The length is that of the expanded text, "12345" without the marker, so the page has to be
// expanded even though HEAD sends none of it.
TEST_P(HttpServiceTest, TemplateHeadSendsTheExpandedLength) {
    WriteFile("page.html", "%SCRIPT%12345");
    Start();
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    const HttpResponse response = client.Request("HEAD /page.html HTTP/1.0\r\n\r\n", true);
    EXPECT_EQ("5", response.Header("Content-Length"));
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ("", client.Raw().ReadAll(100));
}

TEST_P(HttpServiceTest, TemplateIsNeverNotModified) {
    WriteFile("page.html", "%SCRIPT%fresh");
    Start();
    // The date lies far ahead of the file's time and would give 304 for a plain file. A template's
    // output can change while its file does not, so the condition is not applied.
    const HttpResponse response =
        Get("GET /page.html HTTP/1.0\r\nIf-Modified-Since: Fri, 31 Dec 2100 00:00:00 GMT\r\n\r\n");
    EXPECT_EQ(200, response.Status());
    EXPECT_EQ("fresh", response.strBody);
}

TEST_P(HttpServiceTest, RedirectAndRespondInsideAPageEndTheRequest) {
    WriteFile("moved.html", "%SCRIPT%before %redirect(/other.htm) after");
    WriteFile("status.html", "%SCRIPT%before %respond(404, Not here) after");
    // Ending the request is not an error that %try can catch: the answer is the 403, not the text
    // "caught".
    WriteFile("tried.html", "%SCRIPT%%try(%respond(403, Refused),caught)");
    // A target with a line break in it is refused, so the tag has no effect and the rest of the
    // page is sent as usual.
    WriteFile("split.html", "%SCRIPT%%redirect(\"/a\r\nX-Evil: 1\")stays");
    Start();
    const HttpResponse moved = Get("GET /moved.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(302, moved.Status());
    // Sent as the page wrote it, without host and port, unlike the redirects the server makes
    // itself. The text produced before the tag is thrown away.
    EXPECT_EQ("/other.htm", moved.Header("Location"));
    EXPECT_EQ(std::string::npos, moved.strBody.find("before"));
    const HttpResponse status = Get("GET /status.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(404, status.Status());
    EXPECT_EQ("Not here", status.strBody);
    EXPECT_EQ(403, Get("GET /tried.html HTTP/1.0\r\n\r\n").Status());
    const HttpResponse split = Get("GET /split.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, split.Status());
    EXPECT_EQ("stays", split.strBody);
}

TEST_P(HttpServiceTest, TagErrorGivesTheTagErrorPage) {
    WriteFile("page.html", "%SCRIPT%%throw(<b>broken</b>, 7, detail)");
    Start();
    const HttpResponse response = Get("GET /page.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, response.Status());
    // The message is escaped before it goes into the page, so markup in it is shown as text,
    // followed by the code in brackets. The status stays 200.
    EXPECT_NE(std::string::npos, response.strBody.find("&lt;b&gt;broken&lt;/b&gt; (7)"));
    EXPECT_EQ(std::string::npos, response.strBody.find("<b>broken"));
}

TEST_P(HttpServiceTest, FormFieldsFromTheQueryAndThePostBody) {
    // Values of a repeated field are joined with a comma, so a=1 and a=3 give "1,3" by either
    // spelling, and an index picks one value, counted from 0. The absent field c expands to
    // nothing, which leaves the final bar at the end.
    WriteFile("form.html", "%SCRIPT%%form(a)|%a%|%b(0)|%form(c)");
    WriteFile("post.html", "%SCRIPT%%form(q)+%form(name)");
    Start();
    EXPECT_EQ("1,3|1,3|2|", Get("GET /form.html?a=1&b=2&a=3 HTTP/1.0\r\n\r\n").strBody);
    // Fields from the query and the body are available together. In the body, plus becomes a space
    // and %21 an exclamation mark, so "a+b%21" reads "a b!"; the plus in the result is plain
    // template text.
    EXPECT_EQ("x+a b!", Get("POST /post.html?q=x HTTP/1.0\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: 11\r\n\r\nname=a+b%21")
                            .strBody);
}

TEST_P(HttpServiceTest, FormBodyOverTheCapIsTooLarge) {
    WriteFile("post.html", "%SCRIPT%%form(name)");
    // The body is "name=" with twelve letters, 17 bytes and so one over this cap.
    Settings().m_nMaxFormBody = 16;
    Start();
    const HttpResponse response =
        Get("POST /post.html HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 17\r\n\r\nname=aaaaaaaaaaaa");
    EXPECT_EQ(413, response.Status());
}

// ---- the access log -------------------------------------------------------------------------

TEST_P(HttpServiceTest, AccessLogLinesFollowTheCommonLayout) {
    WriteFile("index.html", "<p>hello</p>");
    Settings().m_bLogExtraFields = TRUE;
    Start();
    Get("GET /index.html HTTP/1.0\r\nUser-Agent: Tester \"1\"\r\n\r\n");
    Get("GET /index.html?a=b HTTP/1.0\r\nReferer: http://x/\r\n\r\n");
    Get("GET /missing HTTP/1.0\r\n\r\n");
    const std::vector<std::string> lines = WaitForLogLines(3);
    ASSERT_EQ(3u, lines.size());
    const std::string prefix = "127.0.0.1 - - [";
    for (const std::string& line : lines) {
        EXPECT_EQ(0u, line.find(prefix)) << line;
        // The time takes 20 characters in the form dd/Mon/yyyy:hh:mm:ss, and the zone with its
        // bracket and spaces another 8. The request line therefore starts 28 characters after the
        // prefix.
        EXPECT_EQ(" +0000] ", line.substr(prefix.size() + 20, 8)) << line;
    }
    const size_t nRequest = prefix.size() + 28;
    // The extra fields are the referer and then the user agent, empty quotes standing for a
    // missing one. Quotes inside a value are escaped with a backslash, so the fields can still be
    // told apart.
    EXPECT_EQ("\"GET /index.html HTTP/1.0\" 200 12 \"\" \"Tester \\\"1\\\"\"",
              lines[0].substr(nRequest));
    EXPECT_EQ("\"GET /index.html?a=b HTTP/1.0\" 200 12 \"http://x/\" \"\"",
              lines[1].substr(nRequest));
    // The 28 characters end after the status, which leaves out the size of the error page.
    EXPECT_EQ("\"GET /missing HTTP/1.0\" 404 ", lines[2].substr(nRequest, 28));
}

TEST_P(HttpServiceTest, KeptAliveRequestsLogTheirOwnReferer) {
    WriteFile("a.txt", "x");
    Settings().m_bLogExtraFields = TRUE;
    Start();
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    client.Request("GET /a.txt HTTP/1.0\r\nConnection: Keep-Alive\r\nReferer: r1\r\n\r\n");
    // Sent without a Referer on the same connection. Its log line must show empty quotes, so
    // values of the previous request have to be cleared before the next one is read.
    client.Request("GET /a.txt HTTP/1.0\r\n\r\n");
    const std::vector<std::string> lines = WaitForLogLines(2);
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\"r1\" \"\""));
    EXPECT_NE(std::string::npos, lines[1].find("200 1 \"\" \"\""));
}

// Runs every TEST_P above once with kThreads and once with kCompletionPort, with ServerModelName
// supplying the suffix of the test names.
INSTANTIATE_TEST_SUITE_P(Models, HttpServiceTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
