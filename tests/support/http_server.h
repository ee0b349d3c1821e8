// HttpServerTest: an HTTP service on 127.0.0.1 for the tests of the HTTP service, and a small
// HTTP client to talk to it.
//
// The fixture builds on LineServiceTest (a temporary registry, an event log and status-block
// names of the test's own): it makes a document root in the test's directory, a site on an
// ephemeral port of 127.0.0.1 with an access log there, builds the handler scope and the
// rule-file cache, and starts a real CHttpService in the serving model the test is
// parameterised with (ServerModel: accept threads and pooled workers, or completion-port
// fibers on four port threads). Tests change Settings() before Start(), write files with WriteFile
// and talk to the server with HttpClient. The destructor stops the server.
//
// HttpClient sends raw request text and reads one response: the status line, the header lines
// in order, and the body by its Content-Length (to the end of the stream without one, or none
// for HEAD). One client belongs to one test thread; every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/http_settings.h"
#include "http/http_service.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"

namespace test_support {

enum class ServerModel { kThreads, kCompletionPort };

// For the names of parameterised tests.
std::string ServerModelName(const ::testing::TestParamInfo<ServerModel>& info);

struct HttpResponse {
    bool bComplete = false;  // a status line and a head came
    std::string strStatusLine;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string strBody;

    int Status() const;
    // The value of the first header of that name (any letter case), "" when none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // The header names in order, joined by ','.
    std::string HeaderNames() const;
};

class HttpClient {
  public:
    bool Connect(UINT nPort) { return m_client.Connect(nPort); }
    bool Send(const std::string& bytes) { return m_client.Send(bytes); }
    // Reads one response; bHead: no body follows the head. bSimple: the whole stream is the
    // body (an HTTP/0.9 answer).
    HttpResponse Read(bool bHead = false, bool bSimple = false, DWORD dwTimeout = 10000);
    // Sends and reads.
    HttpResponse Request(const std::string& request, bool bHead = false);
    bool WaitForClose(DWORD dwTimeout = 10000) { return m_client.WaitForClose(dwTimeout); }
    LoopbackClient& Raw() { return m_client; }

  private:
    LoopbackClient m_client;
};

class HttpServerTest : public LineServiceTest, public ::testing::WithParamInterface<ServerModel> {
  protected:
    HttpServerTest();
    ~HttpServerTest() override;

    // The site the test starts: 127.0.0.1, port 0, the document root, the access log.
    CHttpSiteSettings& Settings() { return m_settings; }
    // Starts the service from Settings(); the port it listens on.
    UINT Start();
    // The completion-port model's port threads for the next Start (4 unless set).
    void SetPortThreads(int nThreads) { m_nPortThreads = nThreads; }
    // Stops and drops the service, so that the next Start uses changed settings.
    void StopService();
    CHttpService* Service() { return m_pService; }
    UINT Port() const { return m_nPort; }

    const std::string& DocumentRoot() const { return m_strRoot; }
    // Writes a file below the document root (directories made as needed).
    void WriteFile(const std::string& relativePath, const std::string& content);
    void MakeDirectory(const std::string& relativePath);
    // The access log's lines so far (the log flushed first).
    std::vector<std::string> AccessLogLines();

    // One request on a new connection; the response. Without keep-alive it also waits for the
    // server to close the connection, so its access-log line is written.
    HttpResponse Get(const std::string& request, bool bHead = false);

  private:
    CHttpSiteSettings m_settings;
    CHttpService* m_pService = nullptr;
    UINT m_nPort = 0;
    int m_nPortThreads = 4;
    std::string m_strRoot;
    std::string m_strAccessLog;
};

}  // namespace test_support
