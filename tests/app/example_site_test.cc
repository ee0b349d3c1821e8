// The example configuration as `make run` sets it up (app/example_setup.sh on
// examples/default.reg): the program announces each listener, and every example page the home
// page leads to shows its service at work through the real server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/app/program_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/loopback_client.h"
#include "tests/support/wait_until.h"

namespace {

using app_test::FreePort;
using app_test::kEndTimeoutMs;
using test_support::WaitUntil;

// One request to a loopback port, read to its end.
std::string Fetch(UINT nPort, const std::string& request) {
    // The answer is returned raw, status line and headers included, which lets callers look for
    // "HTTP/1.0 200" at position 0. A failed connection gives the empty string.
    test_support::LoopbackClient client;
    if (!client.Connect(nPort)) {
        return "";
    }
    client.Send(request);
    return client.ReadAll(10000);
}

std::string Get(UINT nPort, const std::string& target) {
    // The target goes into the request line as it stands, so it must already be percent-encoded,
    // and it may be an absolute URL, as the proxy test needs. Under HTTP/1.0 the closing of the
    // connection marks the end of the answer, which suits a read to the end.
    return Fetch(nPort, "GET " + target + " HTTP/1.0\r\n\r\n");
}

// Sets up a copy of the example configuration and starts the real program on it for each test.
// SetUp returns only when all three listeners are announced, so the tests can connect at once
// without retrying. TearDown stops the program and checks how it ended.
class ExampleSiteTest : public app_test::ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be asked for here
        // before anything is started.
        if (IsSkipped()) {
            return;
        }
        // The listeners get free ports for each test, but the pages keep the example's own numbers
        // in their text and links, such as 8000 for the chat.
        m_nSite = FreePort();
        m_nChat = FreePort();
        m_nProxy = FreePort();
        m_strData = SetUpExample(m_nSite, m_nChat, m_nProxy);
        // The program finds the query page's data source as app/run.sh points it there.
        setenv("ODBCINI", (m_strData + "/odbc.ini").c_str(), 1);
        // The child takes its environment at the start, so this has to stand between setenv and
        // unsetenv. Removing the variable straight after keeps it from programs started later.
        m_pProgram = StartProgram();
        unsetenv("ODBCINI");
        ASSERT_TRUE(m_pProgram->Started());
        ASSERT_TRUE(WaitUntilRunning(*m_pProgram)) << m_pProgram->ErrorText();
        // The proxy's line comes last: every listener is open once it is there.
        ASSERT_TRUE(WaitUntil([&]() {
            // Ended() cuts the wait short when the program dies early; the check after the wait
            // then fails with the program's error text.
            return m_pProgram->Ended() ||
                   m_pProgram->OutputText().find("serving proxy") != std::string::npos;
        }));
        ASSERT_FALSE(m_pProgram->Ended()) << m_pProgram->ErrorText();
    }

    void TearDown() override {
        // The pointer is still null when SetUp skipped or stopped before the start.
        if (m_pProgram != nullptr) {
            m_pProgram->Signal(SIGTERM);
            // Every test of this fixture thus also requires that the program answers SIGTERM by
            // ending with status 0 in time.
            EXPECT_EQ(0, m_pProgram->Wait(kEndTimeoutMs)) << m_pProgram->ErrorText();
        }
    }

    UINT m_nSite = 0;
    UINT m_nChat = 0;
    UINT m_nProxy = 0;
    std::string m_strData;
    std::unique_ptr<app_test::ChildProgram> m_pProgram;
};

TEST_F(ExampleSiteTest, AnnouncesEveryListener) {
    const std::string output = m_pProgram->OutputText();
    // The character after each port is part of the text, so port 4000 cannot be matched by a line
    // that says 40001.
    const std::string lines[] = {
        "serving http://127.0.0.1:" + std::to_string(m_nSite) + "/\n",
        "serving chat Lobby at http://127.0.0.1:" + std::to_string(m_nChat) + "/enter\n",
        "serving proxy on 127.0.0.1:" + std::to_string(m_nProxy) + "\n",
    };
    for (const std::string& line : lines) {
        EXPECT_NE(std::string::npos, output.find(line)) << line << "in:\n" << output;
    }
}

// One request and the texts to look for in its raw answer. Headers count too: the shell script
// case expects its Content-Type line. The target may carry a query that the link lacks, as
// /template.html does: its name=Ann%3Cb%3E decodes to Ann<b> and must come back escaped as
// Ann&lt;b&gt;.
struct PageCase {
    const char* pszLink;  // the home page's link to the example (nullptr: none of its own)
    const char* pszTarget;
    std::vector<const char*> shown;
    std::vector<const char*> hidden = {};  // what the page must not show
};

// Every example the home page links to, and what each shows.
const PageCase kPages[] = {
    {"/template.html",
     "/template.html?name=Ann%3Cb%3E",
     {"Hello, Ann&lt;b&gt;!", "This page has been shown 1 times.", "Two and three make 5",
      "PORT is a word's start", "Today is 20", "id=\"footer\""},
     {"%SCRIPT%", "never shows", "%if"}},
    {"/cgi/hello.sh?hello",
     "/cgi/hello.sh?hello",
     {"Content-Type: text/plain", "Hello from a CGI shell script.", "Request method: GET",
      "Query string: hello"}},
    {"/cgi/profile.wcgi?hello",
     "/cgi/profile.wcgi?hello",
     {"Hello from a Windows CGI program.", "Request method: GET", "Query string: hello"}},
    {"/map/", "/map/", {"compass.map", "ismap"}},
    {nullptr, "/map/compass.map?100,20", {"<h1 id=\"region\">North</h1>"}},
    {nullptr, "/map/compass.map?100,190", {"<h1 id=\"region\">South</h1>"}},
    {nullptr, "/map/compass.map?105,105", {"<h1 id=\"region\">Centre</h1>"}},
    {"/files/",
     "/files/",
     {"Index of /files/", "logbook.txt", "The ship's log of the first voyage", "charts/",
      "Sea charts, one folder per coast", "A page describes itself by its title"}},
    {"/harbours.html",
     "/harbours.html",
     {"<tr><th>Harbour</th>", "<td>Venice</td><td>Italy</td><td>697</td>",
      "<td>Seville</td><td>Spain</td><td>1248</td>", "5 harbours"}},
    {"/proxy.html", "/proxy.html", {"curl -x http://127.0.0.1:8081 http://127.0.0.1:8080/"}},
};

TEST_F(ExampleSiteTest, EveryExamplePageShowsItsServiceAtWork) {
    const std::string home = Get(m_nSite, "/");
    // rfind with position 0 can match only at the very start, so this asks whether the answer
    // begins with the status line.
    EXPECT_EQ(0u, home.rfind("HTTP/1.0 200", 0)) << home.substr(0, 200);
    // The template case expects "shown 1 times", which holds because this loop asks for that page
    // once in a freshly set up example. A second template case would see 2.
    for (const PageCase& c : kPages) {
        if (c.pszLink != nullptr) {
            // The closing quote belongs to the search, so a link to /map/compass.map does not pass
            // for one to /map/.
            EXPECT_NE(std::string::npos, home.find(std::string("href=\"") + c.pszLink + "\""))
                << "the home page has no link to " << c.pszLink;
        }
        const std::string page = Get(m_nSite, c.pszTarget);
        EXPECT_NE(std::string::npos, page.find(" 200 ")) << c.pszTarget << ":\n" << page;
        for (const char* pszShown : c.shown) {
            EXPECT_NE(std::string::npos, page.find(pszShown))
                << c.pszTarget << " does not show " << pszShown << ":\n"
                << page;
        }
        // For the template page these are pieces of its source, such as %if, that must be gone
        // once the page is processed.
        for (const char* pszHidden : c.hidden) {
            EXPECT_EQ(std::string::npos, page.find(pszHidden))
                << c.pszTarget << " shows " << pszHidden << ":\n"
                << page;
        }
    }
    // The home page leads to the chat and the proxy of the example configuration too.
    EXPECT_NE(std::string::npos, home.find("href=\"http://127.0.0.1:8000/enter\""));
    EXPECT_NE(std::string::npos, home.find("href=\"/proxy.html\""));
}

TEST_F(ExampleSiteTest, TheCounterCountsEachShowing) {
    // This first showing only moves the counter to 1; its answer is dropped.
    Get(m_nSite, "/template.html");
    const std::string page = Get(m_nSite, "/template.html");
    EXPECT_NE(std::string::npos, page.find("This page has been shown 2 times.")) << page;
    // Without a name parameter the greeting falls back to "stranger".
    EXPECT_NE(std::string::npos, page.find("Hello, stranger!")) << page;
}

TEST_F(ExampleSiteTest, TheGuestBookAppendsWhatIsPostedEscapedAndListsIt) {
    // Form encoding: %3C, %3E and %2F stand for <, > and /, and + for a space, so the posted text
    // is <script>alert(1)</script> ahoy.
    const std::string body = "text=%3Cscript%3Ealert(1)%3C%2Fscript%3E+ahoy";
    const std::string first =
        Fetch(m_nSite,
              "POST /guestbook.html HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded"
              "\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_NE(std::string::npos, first.find("<li>&lt;script&gt;alert(1)&lt;/script&gt; ahoy</li>"))
        << first;
    EXPECT_EQ(std::string::npos, first.find("<script>alert")) << first;
    // A plain visit lists it without adding one.
    const std::string second = Get(m_nSite, "/guestbook.html");
    EXPECT_NE(std::string::npos, second.find("ahoy</li>")) << second;
    // Comparing the whole file shows two things: the text is escaped already when stored, and the
    // plain visit added no second line.
    EXPECT_EQ("<li>&lt;script&gt;alert(1)&lt;/script&gt; ahoy</li>\n",
              app_test::ReadWholeFile(m_strData + "/guestbook.txt"));
}

TEST_F(ExampleSiteTest, TheChatWelcomesAtItsEntryPage) {
    const std::string page = Get(m_nChat, "/enter");
    EXPECT_EQ(0u, page.rfind("HTTP/1.0 200", 0)) << page.substr(0, 200);
    EXPECT_NE(std::string::npos, page.find("<H1>Lobby</H1>")) << page;
    EXPECT_NE(std::string::npos, page.find("Enter the chat")) << page;
}

TEST_F(ExampleSiteTest, TheProxyFetchesTheSiteThroughItsOwnPort) {
    // The request line carries the absolute URL, as a client sends it to a proxy. Site and proxy
    // are listeners of the same program, so it has to answer the inner request while the outer one
    // is still open.
    const std::string page =
        Get(m_nProxy, "http://127.0.0.1:" + std::to_string(m_nSite) + "/proxy.html");
    EXPECT_EQ(0u, page.rfind("HTTP/1.0 200", 0)) << page.substr(0, 300);
    EXPECT_NE(std::string::npos, page.find("<h1>The caching proxy</h1>")) << page;
    // Its own address is no absolute URL: refused with the page that says so.
    EXPECT_NE(std::string::npos, Get(m_nProxy, "/").find("serves only absolute http URLs"));
}

}  // namespace
