// Extension modules through a real CHttpService on 127.0.0.1, in both serving models: the
// server variables, the body through ReadClient, the four support codes, handles used after
// their run, refused and broken modules, and a slow module that leaves the other connections
// of its port thread served. The module is tests/modules/ext_probe.c (its query says what it
// does), copied into the document root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "config/named_record.h"
#include "http/extension_dll_cache.h"
#include "server/status_block.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_directory.h"
#include "tests/support/throwing_value.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::ServerModel;
using test_support::WaitUntil;

std::string ModulePath(const std::string& name) {
    return std::string(PORTOLAN_BINARY_DIR) + "/tests/modules/" + name + ".so";
}

class ExtensionTest : public test_support::HttpServerTest {
  protected:
    void SetUp() override {
        g_ExtensionDllCache.Init();
        CNamedRecord record;
        record.m_dwFlag = CNamedRecord::RUNNER_EXTENSION;
        Settings().m_HandlerRecords.SetAt("so", record);
        MakeDirectory("ext");
        InstallModule("ext_probe", "ext/probe.so");
    }

    void InstallModule(const std::string& name, const std::string& target, mode_t mode = 0755) {
        const std::string path = DocumentRoot() + "/" + target;
        std::filesystem::copy_file(ModulePath(name), path,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(path.c_str(), mode);
    }

    HttpResponse Probe(const std::string& query, const std::string& headers = "") {
        return Get("GET /ext/probe.so?" + query + " HTTP/1.0\r\n" + headers + "\r\n");
    }
};

TEST_P(ExtensionTest, ServerVariables) {
    Settings().m_bLookupHostNames = FALSE;
    Start();
    const struct {
        const char* query;
        const char* headers;
        const char* expected;
    } kCases[] = {
        {"var!SERVER_PROTOCOL!100", "", "ret=1 err=0 size=9 value=[HTTP/1.0]"},
        {"var!server_protocol!100", "", "ret=1 err=0 size=9 value=[HTTP/1.0]"},
        {"var!Query_String!100", "", "ret=1 err=0 size=21 value=[var!Query_String!100]"},
        {"var!HTTP_X_TEST!100", "X-Test: 1\r\nX-Test: 2\r\n", "ret=1 err=0 size=2 value=[2]"},
        {"var!CONTENT_LENGTH!100", "", "ret=1 err=0 size=1 value=[]"},
        {"var!REMOTE_HOST!100", "", "ret=0 err=1413 size=100 value=["},
        {"var!NO_SUCH_VARIABLE!100", "", "ret=0 err=1413 size=100 value=["},
        {"var!GATEWAY_INTERFACE!8", "", "ret=1 err=0 size=8 value=[CGI/1.1]"},
        {"var!GATEWAY_INTERFACE!7", "", "ret=0 err=122 size=8 value=[CGI/1.]"},
        {"var!GATEWAY_INTERFACE!0", "", "ret=0 err=122 size=8 value=[#]"},
        {"var!HTTP_AUTHORIZATION!100", "Authorization: Basic eDp5\r\n",
         "ret=0 err=1413 size=100 value=["},
        {"var!REMOTE_ADDR!100", "", "ret=1 err=0 size=10 value=[127.0.0.1]"},
        {"var!LOGON_USER!100", "Authorization: Basic eDp5\r\n", "ret=1 err=0 size=2 value=[x]"},
        {"var!AUTH_USER!100", "Authorization: Basic eDp5\r\n", "ret=0 err=1413 size=100 value=["},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        const HttpResponse r = Probe(c.query, c.headers);
        EXPECT_EQ(r.Status(), 200);
        EXPECT_EQ(r.strBody.rfind(c.expected, 0), 0u) << r.strBody;
    }
}

TEST_P(ExtensionTest, RemoteHostWithLookups) {
    Settings().m_bLookupHostNames = TRUE;
    Start();
    const HttpResponse r = Probe("var!REMOTE_HOST!100");
    EXPECT_EQ(r.strBody.rfind("ret=1 err=0", 0), 0u) << r.strBody;
}

TEST_P(ExtensionTest, ControlBlock) {
    Start();
    HttpResponse r = Probe("block");
    EXPECT_NE(r.strBody.find("version=10000 method=GET query=block total=0 available=0 type=[]"),
              std::string::npos)
        << r.strBody;
    EXPECT_NE(r.strBody.find("cbSize=" + std::to_string(sizeof(EXTENSION_CONTROL_BLOCK))),
              std::string::npos);
    r =
        Get("POST /ext/probe.so?block HTTP/1.0\r\nContent-Type: text/x-a\r\n"
            "Content-Length: 3\r\n\r\nabc");
    EXPECT_NE(r.strBody.find("method=POST query=block total=3 available=0 type=[text/x-a]"),
              std::string::npos)
        << r.strBody;
}

TEST_P(ExtensionTest, BodyEchoedThroughReadClient) {
    Start();
    const std::string body(5000, 'b');
    const HttpResponse r =
        Get("POST /ext/probe.so?echo HTTP/1.0\r\nContent-Length: 5000\r\n\r\n" + body);
    EXPECT_EQ(r.Status(), 200);
    EXPECT_EQ(r.strBody, body);
}

TEST_P(ExtensionTest, SupportCodes) {
    WriteFile("docs/a.txt", "document a");
    Start();
    HttpResponse r = Probe("redirect!http://example.invalid/x");
    EXPECT_EQ(r.Status(), 302);
    EXPECT_EQ(r.Header("Location"), "http://example.invalid/x");

    r = Probe("sendurl!/docs/a.txt");
    EXPECT_EQ(r.Status(), 200);
    EXPECT_EQ(r.strBody, "document a");

    r = Probe("sendurl!/docs/none.txt");
    EXPECT_EQ(r.Status(), 404);

    // The module serving its own URL goes round until the limit.
    r = Probe("sendurl!/ext/probe.so");
    EXPECT_EQ(r.Status(), 500);

    r = Probe("rawhead");
    EXPECT_EQ(r.strStatusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.HeaderNames(), "Server,Date");
    EXPECT_EQ(r.strBody, "body");

    CString expected;
    Service()->MapUrlToPath(expected, "/docs/a.txt");
    r = Probe("map!/docs/a.txt");
    EXPECT_EQ(r.strBody, "ret=1 err=0 size=" + std::to_string(expected.GetLength() + 1) +
                             " value=[" + static_cast<LPCSTR>(expected) + "]\n");

    for (const char* code : {"4", "1002", "0"}) {
        r = Probe(std::string("code!") + code);
        EXPECT_EQ(r.strBody, "ret=0 err=1413 size=0 value=[]\n") << code;
    }
}

TEST_P(ExtensionTest, SilentModuleLeavesAnEmptyAnswerAndTheConnectionCloses) {
    Start();
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    ASSERT_TRUE(client.Send("GET /ext/probe.so?silent HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
    EXPECT_TRUE(client.WaitForClose());
}

TEST_P(ExtensionTest, StatusCodeReachesTheAccessLog) {
    Start();
    const HttpResponse r = Probe("status404");
    EXPECT_EQ(r.Status(), 404);
    EXPECT_EQ(r.strBody, "not here");
    const std::vector<std::string> lines = AccessLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" 404 "), std::string::npos) << lines.back();
    EXPECT_TRUE(WaitUntil([&] {
        return std::atomic_ref<DWORD>(Service()->m_pStatus->m_nServiceCounter3).load() == 1;
    }));
}

// A handler that fails unexpectedly (here the module's path template, expanded before the
// module runs) gets the server-error page, a 500 in the access log and one event that names the
// handler and what it threw, cut to the event line's length when the text is long.
TEST_P(ExtensionTest, AFailingHandlerGetsTheServerErrorPageAndOneEvent) {
    CNamedRecord record;
    record.m_dwFlag = CNamedRecord::RUNNER_EXTENSION;
    record.m_strText1 = "%failing_path%";
    Settings().m_HandlerRecords.SetAt("boom", record);
    WriteFile("x.boom", "");
    Start();
    const struct {
        std::string thrown;
        std::string event;
    } cases[] = {
        {"no path today",
         "Unexpected exception in a request handler: the HTTP request handler failed: no path "
         "today"},
        {std::string(300, 'x'),
         "Unexpected exception in a request handler: the HTTP request "
         "handler failed: " +
             std::string(84 - 33, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thrown.substr(0, 20));
        Service()->m_Variables.SetValue("failing_path", new test_support::ThrowingValue(c.thrown));
        const HttpResponse r = Get("GET /x.boom HTTP/1.0\r\n\r\n");
        EXPECT_EQ(r.Status(), 500);
        EXPECT_NE(r.strBody.find("<H1>Internal Server Error</H1>"), std::string::npos) << r.strBody;
        const std::string events = EventLogText();
        EXPECT_NE(events.find(c.event), std::string::npos) << events;
        EXPECT_EQ(events.find(c.event + "x"), std::string::npos) << events;
        const std::vector<std::string> lines = AccessLogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("\" 500 " + std::to_string(r.strBody.size())),
                  std::string::npos)
            << lines.back();
    }
}

TEST_P(ExtensionTest, HandlesAfterTheirRunAndNullArguments) {
    Start();
    ASSERT_EQ(Probe("keep").strBody, "kept");
    HttpResponse r = Probe("stale");
    EXPECT_EQ(r.strBody,
              "ret=0 err=87 size=64 value=[]\n"
              "ret=0 err=87 size=4 value=[]\n");
    r = Probe("nullargs");
    EXPECT_EQ(r.strBody,
              "ret=0 err=87 size=16 value=[name]\n"
              "ret=0 err=87 size=8 value=[buffer]\n"
              "ret=0 err=87 size=0 value=[size]\n"
              "ret=0 err=87 size=0 value=[read]\n"
              "ret=0 err=87 size=0 value=[write]\n"
              "ret=0 err=87 size=0 value=[handle]\n");
}

// The failures are logged with the path, so these modules sit on a short one (the handler's
// path template names it) that keeps the event within the log's line length.
class ExtensionFailureTest : public ExtensionTest {
  protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        m_dir = "/tmp/pext-" + std::to_string(::getpid());
        std::filesystem::create_directories(m_dir);
        ::chmod(m_dir.c_str(), 0755);
        CNamedRecord record;
        record.m_dwFlag = CNamedRecord::RUNNER_EXTENSION;
        record.m_strText1 = (m_dir + "/m.so").c_str();
        Settings().m_HandlerRecords.SetAt("bad", record);
        WriteFile("ext/x.bad", "");
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    void Place(const std::string& name, mode_t mode) {
        const std::string path = m_dir + "/m.so";
        std::filesystem::copy_file(ModulePath(name), path,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(path.c_str(), mode);
    }

    std::string m_dir;
};

TEST_P(ExtensionFailureTest, ModuleWithoutTheExportFailsEveryTime) {
    Place("ext_noexport", 0755);
    Start();
    const int nBefore = g_ExtensionDllCache.GetCount();
    for (int i = 0; i < 2; ++i) {
        const HttpResponse r = Get("GET /ext/x.bad?x HTTP/1.0\r\n\r\n");
        EXPECT_EQ(r.Status(), 500);
        EXPECT_NE(r.strBody.find("CGI Error"), std::string::npos);
    }
    EXPECT_NE(EventLogText().find("m.so was not run or its answer was refused: "
                                  "no HttpExtensionProc export"),
              std::string::npos)
        << EventLogText();
    // Nothing is kept for it; the working module is.
    EXPECT_EQ(g_ExtensionDllCache.GetCount(), nBefore);
    EXPECT_EQ(Probe("block").Status(), 200);
    EXPECT_EQ(g_ExtensionDllCache.GetCount(), nBefore + 1);
}

TEST_P(ExtensionFailureTest, WritableModuleRefused) {
    Place("ext_probe", 0775);
    Start();
    const HttpResponse r = Get("GET /ext/x.bad?block HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.Status(), 500);
    EXPECT_NE(EventLogText().find("refused: the file is writable by its group or by others"),
              std::string::npos)
        << EventLogText();
}

TEST_P(ExtensionFailureTest, MissingModule) {
    Start();
    const HttpResponse r = Get("GET /ext/x.bad?block HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.Status(), 500);
    EXPECT_NE(EventLogText().find("refused: the file cannot be found"), std::string::npos)
        << EventLogText();
}

TEST_P(ExtensionTest, SlowModuleLeavesOtherConnectionsServed) {
    WriteFile("docs/a.txt", "document a");
    Start();
    HttpClient slow;
    ASSERT_TRUE(slow.Connect(Port()));
    ASSERT_TRUE(slow.Send("GET /ext/probe.so?sleep HTTP/1.0\r\n\r\n"));
    // While the module sleeps, requests on other connections (some on the same port thread)
    // are answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 8; ++i) {
        HttpClient other;
        ASSERT_TRUE(other.Connect(Port()));
        const HttpResponse r = other.Request("GET /docs/a.txt HTTP/1.0\r\n\r\n");
        EXPECT_EQ(r.strBody, "document a");
    }
    const HttpResponse r = slow.Read(false, false, 10000);
    EXPECT_EQ(r.strBody, "slept");
}

INSTANTIATE_TEST_SUITE_P(Models, ExtensionTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);
INSTANTIATE_TEST_SUITE_P(Models, ExtensionFailureTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

TEST(ExtensionDllCacheTest, PathsDifferingInCaseAreTwoModules) {
    const test_support::TempDirectory temp;  // outlives the cache below
    const std::filesystem::path dir = temp.Path();
    const std::string upper = (dir / "A.so").string();
    const std::string lower = (dir / "a.so").string();
    for (const std::string& p : {upper, lower}) {
        std::filesystem::copy_file(ModulePath("ext_probe"), p,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(p.c_str(), 0755);
    }
    CExtensionDllCache cache;
    cache.Init();
    CString reason;
    EXPECT_NE(cache.GetEntryPoint(upper.c_str(), &reason), nullptr) << reason;
    EXPECT_NE(cache.GetEntryPoint(lower.c_str(), &reason), nullptr) << reason;
    EXPECT_NE(cache.GetEntryPoint(upper.c_str(), &reason),
              cache.GetEntryPoint(lower.c_str(), &reason));
    EXPECT_EQ(cache.GetCount(), 2);
    cache.UnloadAll();
    EXPECT_EQ(cache.GetCount(), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
