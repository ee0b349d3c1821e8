// The built-in listing page of a directory without a default document.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/http_server.h"

namespace {

using test_support::HttpResponse;
using test_support::HttpServerTest;
using test_support::ServerModel;

class DirectoryListingTest : public HttpServerTest {
  protected:
    void SetUp() override {
        WriteFile("dir/plain.txt", "12345");
        WriteFile("dir/<b>&x.txt", "x");
        WriteFile("dir/.hidden", "h");
        WriteFile("dir/.rules", "GET allow *");
        WriteFile("dir/page.html.rules.old", "GET allow *");
        WriteFile("dir/titled.html", "<title>A described page<");
        MakeDirectory("dir/sub");
    }
};

TEST_P(DirectoryListingTest, OnListsTheEntriesEscaped) {
    Settings().m_bDirectoryListing = TRUE;
    Start();
    const HttpResponse response = Get("GET /dir/ HTTP/1.0\r\n\r\n");
    ASSERT_EQ(200, response.Status());
    const std::string& body = response.strBody;
    EXPECT_EQ("text/html", response.Header("Content-Type"));
    EXPECT_NE(std::string::npos, body.find("Index of /dir/"));
    EXPECT_NE(std::string::npos, body.find(">plain.txt</A></TD><TD>5</TD>")) << body;
    EXPECT_NE(std::string::npos, body.find(">sub/</A></TD><TD>-</TD>")) << body;
    EXPECT_NE(std::string::npos, body.find("&lt;b&gt;&amp;x.txt</A>")) << body;
    EXPECT_NE(std::string::npos, body.find("<TD>A described page</TD>")) << body;
    EXPECT_EQ(std::string::npos, body.find("<b>")) << body;
    EXPECT_NE(std::string::npos, body.find("HREF=\"%3Cb%3E%26x%2Etxt\"")) << body;
    for (const char* hidden : {".hidden", ".rules", "rules.old", "%html", "%list", "%file"}) {
        EXPECT_EQ(std::string::npos, body.find(hidden)) << hidden << "\n" << body;
    }
    // The entries come in name order, without regard to case.
    EXPECT_LT(body.find("&lt;b&gt;"), body.find("plain.txt"));
    EXPECT_LT(body.find("plain.txt"), body.find("sub/"));

    const HttpResponse head = Get("HEAD /dir/ HTTP/1.0\r\n\r\n", true);
    EXPECT_EQ(200, head.Status());
    EXPECT_EQ("", head.strBody);
}

TEST_P(DirectoryListingTest, DescriptionsComeFromTheFileAndAChangeShowsAtTheNextListing) {
    // Keys in any case and with blanks around them, as the profile functions read them; the
    // file's entry wins over the page's own title.
    WriteFile("dir/.descriptions",
              "[Descriptions]\n  PLAIN.TXT = Numbers\ntitled.html=From the file\n");
    Settings().m_bDirectoryListing = TRUE;
    Start();
    const std::string first = Get("GET /dir/ HTTP/1.0\r\n\r\n").strBody;
    EXPECT_NE(std::string::npos, first.find("<TD>Numbers</TD>")) << first;
    EXPECT_NE(std::string::npos, first.find("<TD>From the file</TD>")) << first;
    WriteFile("dir/.descriptions", "[Descriptions]\nplain.txt=Digits\n");
    const std::string second = Get("GET /dir/ HTTP/1.0\r\n\r\n").strBody;
    EXPECT_NE(std::string::npos, second.find("<TD>Digits</TD>")) << second;
    EXPECT_NE(std::string::npos, second.find("<TD>A described page</TD>")) << second;
}

// Only a page (a type that has titles) is searched for one: a text file that holds the marker
// shows no description unless the description file gives it one.
TEST_P(DirectoryListingTest, OnlyPagesAreDescribedByTheirTitle) {
    WriteFile("dir/notes.txt", "<title>Not a page title<");
    WriteFile("dir/other.txt", "<title>Not shown either<");
    WriteFile("dir/.descriptions", "[Descriptions]\nother.txt=Described\n");
    Settings().m_bDirectoryListing = TRUE;
    Start();
    const std::string body = Get("GET /dir/ HTTP/1.0\r\n\r\n").strBody;
    EXPECT_NE(std::string::npos, body.find(">notes.txt</A>")) << body;
    EXPECT_EQ(std::string::npos, body.find("Not a page title")) << body;
    EXPECT_NE(std::string::npos, body.find("<TD>Described</TD>")) << body;
    EXPECT_NE(std::string::npos, body.find("<TD>A described page</TD>")) << body;
}

TEST_P(DirectoryListingTest, OffIsNotFound) {
    Start();
    EXPECT_EQ(404, Get("GET /dir/ HTTP/1.0\r\n\r\n").Status());
}

INSTANTIATE_TEST_SUITE_P(Models, DirectoryListingTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
