// Server-side image maps: the region scan over a table of maps and clicks, then the answers a
// real CHttpService gives for a click in both serving models (a local URL served as the same
// request, an absolute URL redirected to, the two 404 pages, a map that answers with itself).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "http/image_map_regions.h"
#include "tests/support/http_server.h"

namespace {

using test_support::HttpResponse;
using test_support::ServerModel;

// One row of the scan table: a whole map, the query of the click, and the URL the scan must give.
// The name goes into the failure message, so it must tell the rows apart.
struct ScanCase {
    const char* name;
    const char* map;
    const char* query;
    const char* answer;  // "" for none
};

// Map lines put the URL before or after the numbers. A circle of four numbers is a centre and a
// point on its rim, one of three a centre and a radius. The rim is outside: for 10 10 5, the click
// 13,13 gives 9 + 9 = 18, below 25, and hits, while 13,14 gives 9 + 16 = 25 and misses. Rectangle
// borders are inside. A circle, rectangle or polygon hit ends the scan, but points only compete by
// distance, so a later default still replaces them. The two-point polygon ends the scan too,
// before the rectangle that holds the click.
constexpr ScanCase kScanCases[] = {
    {"default only", "default /d.htm\n", "5,5", "/d.htm"},
    {"comments skipped", "# circle /no 5 5 100\n/ x\n; y\n\ndef /d\n", "5,5", "/d"},
    {"nothing without default", "rect /r 0 0 10 10\n", "50,50", ""},
    {"default before points replaced", "default /d\npoint /p 100 100\n", "0,0", "/p"},
    {"default after points replaces", "point /p 1 1\ndefault /d\n", "1,1", "/d"},
    {"nearest point", "point /far 100 100\npoint /near 10 10\npoint /mid 50 50\n", "12,12",
     "/near"},
    {"equal distances keep the first", "point /a 0 10\npoint /b 10 0\npoint /c 0 -10\n", "0,0",
     "/a"},
    {"numbers first point", "point 3 3 /p\n", "0,0", "/p"},
    {"circle edge is outside", "circle /c 10 10 10 15\ndefault /d\n", "10,15", "/d"},
    {"circle inside", "circle /c 10 10 10 15\ndefault /d\n", "10,14", "/c"},
    {"circle centre and radius", "circ 10 10 5 /c\ndefault /d\n", "13,13", "/c"},
    {"circle radius edge outside", "circ 10 10 5 /c\ndefault /d\n", "13,14", "/d"},
    {"circle hit stops the scan", "circle /c 0 0 0 5\ndefault /d\n", "1,1", "/c"},
    {"rectangle border inside", "rect /r 10 10 20 20\n", "20,10", "/r"},
    {"rectangle long form", "RECTANGLE /r 10 10 20 20\n", "15,15", "/r"},
    {"rectangle numbers first", "rect 10 10 20 20 /r\n", "10,20", "/r"},
    {"rectangle corners not reordered", "rect /r 20 20 10 10\ndefault /d\n", "15,15", "/d"},
    {"first hit wins", "rect /a 0 0 10 10\nrect /b 0 0 10 10\n", "5,5", "/a"},
    {"concave polygon notch outside",
     "poly /p 0 0 30 0 30 30 20 30 20 10 10 10 10 30 0 30\ndefault /d\n", "15,20", "/d"},
    {"concave polygon arm inside",
     "polygon /p 0 0 30 0 30 30 20 30 20 10 10 10 10 30 0 30\ndefault /d\n", "5,20", "/p"},
    {"polygon numbers first", "poly 0 0 10 0 10 10 0 10 /p\n", "5,5", "/p"},
    {"star centre inside by winding", "poly /star 50 0 79 90 2 35 97 35 21 90\ndefault /d\n",
     "50,45", "/star"},
    {"star point inside", "poly /star 50 0 79 90 2 35 97 35 21 90\ndefault /d\n", "50,10", "/star"},
    {"polygon of two points stops", "def /d\npoly /p 0 0 10 10\nrect /r 0 0 100 100\n", "5,5",
     "/d"},
    {"unknown keyword ignored", "triangle /t 0 0 10 10\ndefault /d\n", "1,1", "/d"},
    {"keyword in capitals", "DEFAULT /d\nPoint /p 1 1\n", "9,9", "/p"},
    {"far coordinates rectangle", "rect /r 2147483000 2147483000 2147483647 2147483647\n",
     "2147483600,2147483647", "/r"},
    {"far coordinates point", "point /near 2147483647 2147483647\npoint /zero 0 0\n",
     "2147483647,2147483640", "/near"},
    {"far circle no overflow", "circle /c 0 0 2147483647 2147483647\ndefault /d\n",
     "2147483647,2147483646", "/c"},
    {"saturated numbers", "rect /r 0 0 99999999999999 99999999999999\n", "2147483647,5", "/r"},
    {"crlf lines", "rect /r 0 0 5 5\r\ndefault /d\r\n", "9,9", "/d"},
    {"no line end at the end", "default /d", "1,1", "/d"},
};

// Each row gets a scan of its own, so no answer carries over. Finish must come before Answer: the
// last row has no line end, and only Finish can tell the scan that its line is complete.
TEST(ImageMapScanTest, MapsAndClicks) {
    for (const ScanCase& c : kScanCases) {
        http::CImageMapScan scan(c.query);
        const std::string map = c.map;
        scan.AddText(map.data(), map.size());
        scan.Finish();
        EXPECT_STREQ(static_cast<LPCSTR>(scan.Answer()), c.answer) << c.name;
    }
}

// The '#' and 510 fillers make exactly 511 characters. Were the line not cut there, "default /cut"
// would belong to the comment and the answer would be empty.
TEST(ImageMapScanTest, LongLinesAreCut) {
    // 511 characters of comment, then the rest of that line is a line of its own.
    const std::string map = "#" + std::string(510, 'x') + "default /cut\n";
    http::CImageMapScan scan("1,1");
    scan.AddText(map.data(), map.size());
    scan.Finish();
    EXPECT_STREQ(static_cast<LPCSTR>(scan.Answer()), "/cut");

    // Fed a byte at a time, the same.
    http::CImageMapScan bytes("1,1");
    for (char c : map) {
        // The pointer is to the loop variable and holds for this call only, so the scan has to
        // keep the unfinished line itself between calls.
        bytes.AddText(&c, 1);
    }
    bytes.Finish();
    EXPECT_STREQ(static_cast<LPCSTR>(bytes.Answer()), "/cut");
}

// A missing or unreadable number counts as 0, and one beyond the range of int stops at the nearest
// limit instead of wrapping. The lowest int is written as a subtraction because 2147483648 does
// not fit an int literal.
TEST(ImageMapScanTest, QueryParsing) {
    const struct {
        const char* query;
        int x;
        int y;
    } cases[] = {{"12,34", 12, 34},
                 {"7", 7, 0},
                 {"", 0, 0},
                 {"a,b", 0, 0},
                 {"99999999999,-99999999999", 2147483647, -2147483647 - 1}};
    for (const auto& c : cases) {
        http::CImageMapScan scan(c.query);
        EXPECT_EQ(scan.X(), c.x) << c.query;
        EXPECT_EQ(scan.Y(), c.y) << c.query;
    }
}

// The files are written before the server runs, and each test calls Start itself so that it can
// change settings first. The regions of nav.map are bands 100 wide, so x picks the outcome: 10 a
// local page, 150 an absolute URL, 250 a page that does not exist, 350 the map that answers
// itself. There is no default line, so y = 500 lies below every band and finds nothing.
class ImageMapTest : public test_support::HttpServerTest {
  protected:
    void SetUp() override {
        WriteFile("pages/a.htm", "page a");
        WriteFile("nav.map",
                  "# the navigation picture\n"
                  "rect /pages/a.htm 0 0 99 99\n"
                  "rect http://example.invalid/away.htm 100 0 199 99\n"
                  "rect /pages/missing.htm 200 0 299 99\n"
                  "rect /self.map?1&1 300 0 399 99\n");
        // Any click gets the map's own URL back, so following the answer never reaches a page.
        WriteFile("self.map", "default /self.map?1&1\n");
    }
};

// The missing Location header matters as much as the body: the client gets the page under the
// map's URL and makes no second request.
TEST_P(ImageMapTest, LocalAnswerServedWithoutRedirect) {
    Start();
    const HttpResponse r = Get("GET /nav.map?10,10 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.Status(), 200);
    EXPECT_EQ(r.strBody, "page a");
    EXPECT_FALSE(r.HasHeader("Location"));
}

TEST_P(ImageMapTest, AbsoluteAnswerRedirected) {
    Start();
    const HttpResponse r = Get("GET /nav.map?150,10 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.Status(), 302);
    EXPECT_EQ(r.Header("Location"), "http://example.invalid/away.htm");
    const std::vector<std::string> lines = AccessLogLines();
    // back() on an empty vector is undefined, so the test has to stop here if nothing was logged.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" 302 "), std::string::npos) << lines.back();
}

TEST_P(ImageMapTest, NoRegionIsNotFoundWithItsPage) {
    Start();
    const HttpResponse r = Get("GET /nav.map?10,500 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.Status(), 404);
    EXPECT_NE(r.strBody.find("leads nowhere"), std::string::npos) << r.strBody;
}

// The variable takes the place of the built-in text, while the status stays 404. Only the fixed
// words in front of %query_string% are compared.
TEST_P(ImageMapTest, SiteReplacesTheNoRegionPage) {
    Settings().m_Variables.SetText("imagemapnoregionpage", "<P>Nothing at %query_string%</P>");
    Start();
    const HttpResponse r = Get("GET /nav.map?10,500 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.Status(), 404);
    EXPECT_NE(r.strBody.find("<P>Nothing at"), std::string::npos) << r.strBody;
}

// The map is read and the click hits its third region, so this 404 comes from the page the answer
// names, not from the map.
TEST_P(ImageMapTest, AnswerThatIsMissingIsNotFound) {
    Start();
    const HttpResponse r = Get("GET /nav.map?250,10 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.Status(), 404);
}

TEST_P(ImageMapTest, MissingMapHasItsPage) {
    Settings().m_Variables.SetText("imagemapmissingpage", "<P>No map %url%</P>");
    Start();
    const HttpResponse r = Get("GET /gone.map?10,10 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.Status(), 404);
    EXPECT_NE(r.strBody.find("<P>No map"), std::string::npos) << r.strBody;
    const std::vector<std::string> lines = AccessLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" 404 "), std::string::npos) << lines.back();
}

TEST_P(ImageMapTest, MissingMapBuiltInPage) {
    Start();
    const HttpResponse r = Get("GET /gone.map?10,10 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.Status(), 404);
    EXPECT_NE(r.strBody.find("could not be read"), std::string::npos) << r.strBody;
}

// Opening a FIFO for reading normally blocks until a writer appears, and here none does. The
// request must therefore end with the missing-map page instead of waiting on the pipe.
TEST_P(ImageMapTest, MapThatIsNoRegularFileIsMissing) {
    MakeDirectory("folder.map");
    // This has to be an ASSERT: if the pipe were not created, its URL would give the same 404 page
    // and the test would pass without trying a FIFO.
    ASSERT_EQ(::mkfifo((DocumentRoot() + "/pipe.map").c_str(), 0644), 0);
    Start();
    for (const char* url : {"/folder.map?1,1", "/pipe.map?1,1"}) {
        const HttpResponse r = Get(std::string("GET ") + url + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(r.Status(), 404) << url;
        EXPECT_NE(r.strBody.find("could not be read"), std::string::npos) << url << r.strBody;
    }
}

// The loop must end in a 500 whether the client asks for the map directly or enters it through the
// fourth region of nav.map, one step later.
TEST_P(ImageMapTest, MapAnsweringItselfStopsAtTheDepthLimit) {
    Start();
    const HttpResponse r = Get("GET /self.map?1&1 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.Status(), 500);
    const HttpResponse viaNav = Get("GET /nav.map?350,10 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(viaNav.Status(), 500) << viaNav.strBody;
}

INSTANTIATE_TEST_SUITE_P(Models, ImageMapTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
