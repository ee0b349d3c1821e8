// LineService: a small line-protocol service for tests that drive the server core end to end.
//
// A LineService is a real CServerInstance: it listens on 127.0.0.1 (port 0 by default, so the
// system picks a free port; GetListenPort tells which), accepts on its accept threads and runs
// every connection on the pooled workers through RunConnection. Its protocol, one command per
// line, one reply line per command:
//   ECHO text   -> text
//   THREAD      -> the id of the worker thread serving the connection
//   SOCKET      -> the server's descriptor of the connection (for a fault rule on it)
//   UID         -> the effective user id the connection runs as
//   LOG text    -> writes text as an access-log line; OK
//   EXPAND text -> text expanded in the site's variable scope
//   HANG        -> reads on without end (the connection then stays busy until it is shut down)
//   SLEEP       -> waits without end in an alertable wait (reached only by the stop flag)
//   QUIT        -> BYE, and the connection ends
//   anything else -> ERR
// A line longer than the site's line limit is answered TOOLONG and ends the connection.
//
// LineServiceTest is a fixture that gives each test a temporary registry, its own event log
// file and its own status-block names (so tests may run in parallel processes), can make
// StartServer create LineServices, and stops whatever it started. Instances are made with new and
// handed to the server's instance list (they are reference-counted; DeleteServerInstances or
// StopServer lets them go).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "config/site_settings.h"
#include "server/server_instance.h"
#include "tests/support/temp_registry.h"

namespace test_support {

class LineService : public CServerInstance {
  public:
    explicit LineService(const CSiteSettings* pSettings) : CServerInstance(pSettings, TRUE) {}

    // Links the site's scope to the handler scope, then starts as every instance does.
    int Start(int nIndex) override;
    void ServeConnection(CConnectionStream* pStream) override;

    // Connections that have entered ServeConnection, and those that left it.
    std::atomic<int> m_nServed{0};
    std::atomic<int> m_nFinished{0};
    // Connections now blocked in HANG or SLEEP.
    std::atomic<int> m_nHanging{0};
};

// Settings for a LineService on 127.0.0.1, port 0, no limit, no time-out.
CSiteSettings LoopbackSettings();

class LineServiceTest : public ::testing::Test {
  public:
    // The services the last StartServer created for PlanServices.
    static std::vector<LineService*>& CreatedServices();

  protected:
    LineServiceTest();
    ~LineServiceTest() override;

    // A new LineService (in g_ServerInstances) from settings; not started.
    LineService* MakeService(const CSiteSettings& settings);
    // Makes every following StartServer create one LineService per entry (through the HTTP
    // slot of core::ServerHooks); CreatedServices lists those of the last start.
    void PlanServices(const std::vector<CSiteSettings>& settings);
    // The lines of the test's event log so far.
    std::string EventLogText() const;
    // How often word occurs in text (an event in EventLogText, say).
    static int CountOccurrences(const std::string& text, const std::string& word);
    const std::string& Directory() const { return m_registry.Directory(); }

    TempRegistry m_registry;
    std::string m_strEventLog;
};

}  // namespace test_support
