// The HTTP test server and client.
#include "tests/support/http_server.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/global_config.h"
#include "fibers/completion_port.h"
#include "fibers/fiber_pool.h"
#include "http/rule_file_cache.h"
#include "platform/socket.h"
#include "server/server_control.h"
#include "tags/tag_modules.h"
#include "templates/handler_scope.h"
#include "tests/support/wait_until.h"

namespace test_support {
namespace {

// Folds only ASCII A to Z, so the result doesn't depend on the locale: 'A' is 65, and 65 + 32
// gives 97, 'a'. The text comes in by value, so the caller's string stays as it was.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return text;
}

}  // namespace

// Names the parameterized test instances. GoogleTest takes only letters, digits and underscores
// here and needs a different name for each parameter value.
std::string ServerModelName(const ::testing::TestParamInfo<ServerModel>& info) {
    switch (info.param) {
        case ServerModel::kThreads:
            return "Threads";
        case ServerModel::kCompletionPort:
            return "CompletionPort";
    }
    return "Unknown";
}

// ---- HttpResponse ----------------------------------------------------------------------------

int HttpResponse::Status() const {
    // For "HTTP/1.1 404 Not Found" the first blank is at index 8, atoi starts at "404 Not Found"
    // and stops at the next blank, giving 404. A status line that was never read is empty and
    // gives 0.
    const size_t nBlank = strStatusLine.find(' ');
    return nBlank == std::string::npos ? 0 : std::atoi(strStatusLine.c_str() + nBlank + 1);
}

// Names compare without regard to case, and the first of several equal headers wins. A missing
// header and one with an empty value both return ""; HasHeader tells them apart.
std::string HttpResponse::Header(const std::string& name) const {
    for (const auto& header : headers) {
        if (Lower(header.first) == Lower(name)) {
            return header.second;
        }
    }
    return "";
}

bool HttpResponse::HasHeader(const std::string& name) const {
    for (const auto& header : headers) {
        if (Lower(header.first) == Lower(name)) {
            return true;
        }
    }
    return false;
}

// Keeps the order of arrival, the spelling as received and any repeats, so a test can check all
// three with one string compare, for example "Date,Content-Type".
std::string HttpResponse::HeaderNames() const {
    std::string names;
    for (const auto& header : headers) {
        if (!names.empty()) {
            names += ',';
        }
        names += header.first;
    }
    return names;
}

// ---- HttpClient ------------------------------------------------------------------------------

HttpResponse HttpClient::Read(bool bHead, bool bSimple, DWORD dwTimeout) {
    HttpResponse response;
    // A simple response has no status line or headers: everything read is body, Status() stays 0,
    // and bComplete is set whatever ReadAll returned.
    if (bSimple) {
        response.strBody = m_client.ReadAll(dwTimeout);
        response.bComplete = true;
        return response;
    }
    if (!m_client.ReadLine(&response.strStatusLine, dwTimeout)) {
        return response;
    }
    std::string line;
    while (m_client.ReadLine(&line, dwTimeout)) {
        // The empty line ends the headers, and only here does a full response become complete.
        // bComplete therefore vouches for the headers, not for the length of the body read later.
        if (line.empty()) {
            response.bComplete = true;
            break;
        }
        // "Content-Length: 12" becomes the name "Content-Length" and the value "12". A line
        // without a colon is kept whole as a name with an empty value, since substr(0, npos) takes
        // everything.
        const size_t nColon = line.find(':');
        std::string value = nColon == std::string::npos ? "" : line.substr(nColon + 1);
        while (!value.empty() && value[0] == ' ') {
            value.erase(0, 1);
        }
        response.headers.emplace_back(line.substr(0, nColon), value);
    }
    // Answers to HEAD and 304 answers may state a Content-Length yet carry no body, so reading on
    // would wait for bytes that never come.
    if (!response.bComplete || bHead || response.Status() == 304) {
        return response;
    }
    const std::string length = response.Header("Content-Length");
    if (!length.empty()) {
        response.strBody = m_client.ReadExactly(std::stoul(length), dwTimeout);
    } else {
        // Without a stated length, the body is whatever ReadAll delivers, kept as received with no
        // transfer coding undone.
        response.strBody = m_client.ReadAll(dwTimeout);
    }
    return response;
}

HttpResponse HttpClient::Request(const std::string& request, bool bHead) {
    if (!Send(request)) {
        return HttpResponse();
    }
    return Read(bHead);
}

// ---- HttpServerTest --------------------------------------------------------------------------

HttpServerTest::HttpServerTest() {
    m_strRoot = Directory() + "/htdocs";
    std::filesystem::create_directories(m_strRoot);
    m_strAccessLog = Directory() + "/access.log";
    BuildHandlerScope(&g_HandlerScope, tags::TagModules());
    // What installing a configuration does for the site scope's parent.
    g_HttpVariables.m_pParent = &g_HandlerScope;
    InitRuleFileCache();

    // Port 0 lets the system pick a free port, so tests don't collide on a fixed one; Start asks
    // the service which port it got.
    m_settings.m_nPort = 0;
    m_settings.m_nSecurePort = 0;
    m_settings.m_dwAddress = htonl(INADDR_LOOPBACK);
    m_settings.m_nConnectionLimit = 0;
    m_settings.m_nTimeout = 10;
    m_settings.m_strDocumentRoot = m_strRoot.c_str();
    m_settings.m_strLogFileTemplate = m_strAccessLog.c_str();
    m_settings.m_strSiteName = "test";
    m_settings.m_nFileCacheHoldTime = 15;
    for (const auto& [extension, type] : {std::pair<LPCSTR, LPCSTR>{"html", "text/html"},
                                          {"htm", "text/html"},
                                          {"txt", "text/plain"},
                                          {"gif", "image/gif"},
                                          {"*", "application/octet-stream"}}) {
        m_settings.m_ContentTypes.SetAt(extension, type);
    }
}

HttpServerTest::~HttpServerTest() {
    // Instances stop and go first, then what the constructor set up for them is undone in reverse:
    // the rule file cache, then the modules' state and the scope's table.
    StopServerInstances();
    DeleteServerInstances();
    FreeRuleFileCache();
    // The modules' state goes with the test's registry, not into the next test's.
    FreeHandlerModules(tags::TagModules());
    g_HandlerScope.m_Table.RemoveAll();
}

UINT HttpServerTest::Start() {
    if (GetParam() == ServerModel::kCompletionPort) {
        // Four port threads unless the test asks otherwise, so that a connection blocked in a
        // thread-blocking wait leaves others to run. A stop ends the scheduler with the
        // instances; a restart starts it again.
        ResolveFiberFunctions();
        ResolveCompletionPortFunctions();
        if (!IsFiberSchedulerRunning()) {
            EXPECT_TRUE(StartFiberScheduler(m_nPortThreads, 0, &ConnectionFiberProc));
        }
        // Must be set before the service is made and started below, as the service is handed a
        // pointer to these settings.
        m_settings.m_bUseCompletionPort = TRUE;
    }
    m_pService = new CHttpService(&m_settings);
    EXPECT_EQ(0, m_pService->Start(0));
    m_nPort = m_pService->GetListenPort(FALSE);
    EXPECT_NE(0u, m_nPort);
    return m_nPort;
}

void HttpServerTest::StopService() {
    StopServerInstances();
    DeleteServerInstances();
    // The pointer is cleared once the instances are deleted; Start must run again before
    // AccessLogLines or Get is used.
    m_pService = nullptr;
    m_nPort = 0;
}

void HttpServerTest::WriteFile(const std::string& relativePath, const std::string& content) {
    const std::filesystem::path path = std::filesystem::path(m_strRoot) / relativePath;
    std::filesystem::create_directories(path.parent_path());
    // Binary mode writes the content byte for byte, without newline translation, and trunc
    // replaces an earlier file of the same name.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

void HttpServerTest::MakeDirectory(const std::string& relativePath) {
    std::filesystem::create_directories(std::filesystem::path(m_strRoot) / relativePath);
}

std::vector<std::string> HttpServerTest::AccessLogLines() {
    // Lines the service still buffers must reach the file before it is read. This needs a started
    // service.
    m_pService->FlushLog();
    std::ifstream file(m_strAccessLog);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        // getline removes only the '\n', so a line ending in "\r\n" would otherwise keep its '\r'
        // and fail comparisons.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

HttpResponse HttpServerTest::Get(const std::string& request, bool bHead) {
    HttpClient client;
    if (!client.Connect(m_nPort)) {
        // A failed connection shows up as an empty response with Status() 0, not as a test failure
        // raised here.
        return HttpResponse();
    }
    HttpResponse response = client.Request(request, bHead);
    // The server writes the access-log line before it closes a connection that is not kept
    // alive: waiting for the close keeps the lines of successive Gets in their order.
    if (response.bComplete && request.find("Keep-Alive") == std::string::npos) {
        client.WaitForClose(5000);
    }
    return response;
}

}  // namespace test_support
