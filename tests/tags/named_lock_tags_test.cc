/*
 * Checks that %lock bodies sharing a name exclude one another, that names ignore case and that a
 * throwing body gives its lock back. The first two tests expand text directly and look at
 * g_NamedLocks, which keeps an entry per name until CloseNamedLocks() or the next
 * BuildHandlerScope() empties it. The server tests put their connections on one port thread, so a
 * page waiting for a lock must park its fiber and leave the thread to others. They write their
 * pages before Start() and judge by response bodies and a shared data file.
 */
#include "tags/named_lock_tags.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text_buffer.h"
#include "fibers/parking_sleep.h"
#include "tags/module_registrars.h"
#include "tags/tag_modules.h"
#include "templates/handler_scope.h"
#include "templates/number_text.h"
#include "templates/variable_scope.h"
#include "tests/support/http_server.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::HttpServerTest;
using test_support::ServerModel;
using test_support::TemplateFixture;

// %pause(ms): parks the connection (never its port thread) for a while.
class PauseTag : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR* argv, int) override {
        core::ParkingSleep(argv && argv[0] ? static_cast<DWORD>(templates::TextToInt(argv[0])) : 0);
    }
};

TEST(NamedLockTagTest, NestingExceptionsAndCaseShareOneLock) {
    TemplateFixture t;
    // In the second case the page takes X while it already holds x; if the two did not nest, the
    // page would wait for itself.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"%lock(x,in)", "in"},
        {"%lock(x,%lock(X,nested)%lock(y,other))", "nestedother"},
        {"%try(%lock(x,%throw(3)),caught)%lock(x,free again)", "caughtfree again"},
        {"%lock(x)", ""},  // no body: nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, t.Expand(c.text)) << c.text;
    }
    EXPECT_EQ(2u, g_NamedLocks.size());  // x and y, whatever the case
}

TEST(NamedLockTagTest, AStartGivesFreshLocks) {
    TemplateFixture t;
    t.Expand("%lock(a,1)%lock(b,2)");
    EXPECT_EQ(2u, g_NamedLocks.size());
    CloseNamedLocks();
    EXPECT_TRUE(g_NamedLocks.empty());
    t.Expand("%lock(a,1)");
    CVariableScope handlers;
    BuildHandlerScope(&handlers,
                      tags::TagModules());  // the registrar of the next start empties the table
    EXPECT_TRUE(g_NamedLocks.empty());
    FreeHandlerModules(tags::TagModules());
}

class NamedLockServerTest : public HttpServerTest {
  protected:
    NamedLockServerTest() {
        SetPortThreads(1);  // every connection fiber on one thread
        g_HandlerScope.SetValue("pause", new PauseTag);
        m_strData = Directory() + "/data.txt";
    }
    // The timeout outlives the fixture, so a test that shortened it must not pass that on to the
    // next one.
    ~NamedLockServerTest() override { templates::SetNamedLockTimeout(60000); }

    std::string Data() const {
        std::ifstream in(m_strData);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Sends the requests on connections of their own at once and returns the bodies.
    std::vector<HttpResponse> RunTogether(const std::vector<std::string>& paths) {
        // Sized before the threads start: each writes only its own element, and the vector never
        // grows under them. A failed connect leaves that response empty.
        std::vector<HttpResponse> responses(paths.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < paths.size(); ++i) {
            threads.emplace_back([&, i] {
                HttpClient client;
                if (client.Connect(Port())) {
                    responses[i] = client.Request("GET " + paths[i] + " HTTP/1.0\r\n\r\n");
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        return responses;
    }

    std::string m_strData;
};

TEST_P(NamedLockServerTest, BodiesUnderOneNameNeverInterleave) {
    for (const char* who : {"A", "B"}) {
        WriteFile(std::string(who) + ".html",
                  std::string("%SCRIPT%%lock(Data,%appendtext(") + m_strData + ",<" + who +
                      "1>)%pause(1000)%appendtext(" + m_strData + ",<" + who + "2>))" + who);
    }
    WriteFile("plain.txt", "plain");
    Start();
    std::thread plain([&] {
        // While one holds the lock and the other waits, a third connection is answered.
        core::ParkingSleep(200);
        HttpClient client;
        ASSERT_TRUE(client.Connect(Port()));
        EXPECT_EQ("plain", client.Request("GET /plain.txt HTTP/1.0\r\n\r\n").strBody);
        // Each page appends 8 bytes, such as <A1><A2>, so fewer than 16 means the second body was
        // unfinished when the plain file arrived.
        EXPECT_LT(Data().size(), 16u);  // the bodies take two seconds together
    });
    const auto responses = RunTogether({"/A.html", "/B.html"});
    plain.join();
    EXPECT_EQ("A", responses[0].strBody);
    EXPECT_EQ("B", responses[1].strBody);
    const std::string data = Data();
    EXPECT_TRUE(data == "<A1><A2><B1><B2>" || data == "<B1><B2><A1><A2>") << data;
}

TEST_P(NamedLockServerTest, OppositeOrdersEndAfterTheTimeOutWithATagError) {
    templates::SetNamedLockTimeout(1000);
    // This page holds a and the other holds b; after the 300 ms pauses each asks for the lock the
    // other holds, and only the 1000 ms timeout ends the wait.
    WriteFile("ab.html", "%SCRIPT%%lock(a,%pause(300)%lock(b,AB))");
    WriteFile("ba.html", "%SCRIPT%%lock(b,%pause(300)%lock(a,BA))");
    Start();
    const auto responses = RunTogether({"/ab.html", "/ba.html"});
    int errors = 0;
    for (const auto& response : responses) {
        EXPECT_EQ(200, response.Status());
        // The tag error comes inside a page with status 200, so only the body tells it apart.
        if (response.strBody.find("1460") != std::string::npos) {
            ++errors;
        }
    }
    // One or two errors both pass: the first page to give up frees its lock, which may let the
    // other finish.
    EXPECT_GE(errors, 1);
    // Both locks are free again.
    EXPECT_EQ("AB", Get("GET /ab.html HTTP/1.0\r\n\r\n").strBody);
}

INSTANTIATE_TEST_SUITE_P(Models, NamedLockServerTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
