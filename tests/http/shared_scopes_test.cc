// The frozen shared scopes through a running HTTP service: what a page defines stays in its
// request; what a start-up template defines every request sees.
#include <gtest/gtest.h>

#include <string>

#include "config/global_config.h"
#include "http/http_service.h"
#include "server/server_control.h"
#include "templates/handler_scope.h"
#include "templates/template_value.h"
#include "tests/support/http_server.h"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::ServerModel;

class SharedScopesTest : public test_support::HttpServerTest {
  protected:
    SharedScopesTest() { g_HandlerScope.SetText("greeting", "hello"); }

    // Starts the site with the shared scopes frozen, as the server start does.
    void StartFrozen() {
        config::FreezeSharedScopes(TRUE);
        Start();
    }

    static std::string HandlerText(const char* name) {
        CTemplateValue* pValue = g_HandlerScope.FindValue(name, nullptr);
        return pValue ? pValue->GetText().Str() : "<none>";
    }
};

TEST_P(SharedScopesTest, APageChangesAHandlerScopeNameForItsOwnRequestOnly) {
    WriteFile("page.html", "%SCRIPT%%greeting%|%set(greeting,page)%greeting%");
    StartFrozen();
    EXPECT_TRUE(g_HandlerScope.IsFrozen());
    EXPECT_TRUE(Service()->m_Variables.IsFrozen());
    EXPECT_EQ("hello|page", Get("GET /page.html HTTP/1.0\r\n\r\n").strBody);
    EXPECT_EQ("hello|page", Get("GET /page.html HTTP/1.0\r\n\r\n").strBody);
    // Kept alive: the second request of a connection starts from the shared value again.
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    EXPECT_EQ("hello|page",
              client.Request("GET /page.html HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n").strBody);
    EXPECT_EQ("hello|page", client.Request("GET /page.html HTTP/1.0\r\n\r\n").strBody);
    EXPECT_EQ("hello", HandlerText("greeting"));
    StopService();
    EXPECT_FALSE(g_HandlerScope.IsFrozen());
}

TEST_P(SharedScopesTest, AStartupTemplateChangesEveryRequest) {
    Settings().m_strStartupTemplate = "%set(greeting,startup)%var(sitewide,yes)";
    WriteFile("page.html", "%SCRIPT%%greeting%|%sitewide%");
    StartFrozen();
    EXPECT_EQ("startup|yes", Get("GET /page.html HTTP/1.0\r\n\r\n").strBody);
    EXPECT_EQ("startup|yes", Get("GET /page.html HTTP/1.0\r\n\r\n").strBody);
    // The definitions went to the site scope, which was still open while the template ran.
    EXPECT_EQ("hello", HandlerText("greeting"));
    EXPECT_NE(nullptr, Service()->m_Variables.m_Table.PLookup("greeting"));
}

TEST_P(SharedScopesTest, GlobalvarFromALoopBodyReachesTheRestOfThePage) {
    WriteFile("page.html",
              "%SCRIPT%%foreachtoken(a;b,;,%globalvar(last,%token%))%last%|%defined(last)");
    StartFrozen();
    EXPECT_EQ("b|T", Get("GET /page.html HTTP/1.0\r\n\r\n").strBody);
}

INSTANTIATE_TEST_SUITE_P(Models, SharedScopesTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
