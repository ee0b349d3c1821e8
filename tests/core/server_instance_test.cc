// Service instances end to end over 127.0.0.1: listeners, slots, time-outs, secure listeners,
// the run-as account.
#include "core/server_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/connection_stream.h"
#include "core/thread_token.h"
#include "platform/handles.h"
#include "platform/identity.h"
#include "platform/socket.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::LineService;
using test_support::LoopbackClient;
using test_support::LoopbackSettings;
using test_support::WaitUntil;

// Each test adjusts the loopback settings, starts one or more services and asks each for the port
// it really listens on. Results are read from the client's side, from the service's counters and
// from the event log.
class ServerInstanceTest : public test_support::LineServiceTest {
  protected:
    LineService* StartService(const CSiteSettings& settings, int nIndex = 0) {
        LineService* pService = MakeService(settings);
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed start is
        // recorded here and the test carries on with the instance.
        EXPECT_EQ(0, pService->Start(nIndex));
        return pService;
    }

    static int CountOccurrences(const std::string& text, const std::string& word) {
        int n = 0;
        // Matches do not overlap, since the search resumes behind the last one. The word must not
        // be empty, or the position would never advance.
        for (size_t pos = text.find(word); pos != std::string::npos;
             pos = text.find(word, pos + word.size())) {
            ++n;
        }
        return n;
    }
};

TEST_F(ServerInstanceTest, ServesLinesEndToEnd) {
    LineService* pService = StartService(LoopbackSettings());
    const UINT nPort = pService->GetListenPort(FALSE);
    ASSERT_NE(0u, nPort);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(nPort));
    EXPECT_EQ("hello world", client.Ask("ECHO hello world"));
    EXPECT_EQ("ERR", client.Ask("NONSENSE"));
    EXPECT_EQ("BYE", client.Ask("QUIT"));
    EXPECT_TRUE(client.WaitForClose());
    // The client can see the close before the service has counted the connection as finished, so
    // the counter is polled.
    EXPECT_TRUE(WaitUntil([&] { return pService->m_nFinished == 1; }));
}

TEST_F(ServerInstanceTest, SecondStartChangesNothing) {
    LineService* pService = StartService(LoopbackSettings());
    const UINT nPort = pService->GetListenPort(FALSE);
    EXPECT_EQ(0, pService->Start(0));
    // The unchanged port shows that the first listener is still the one in use.
    EXPECT_EQ(nPort, pService->GetListenPort(FALSE));
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(nPort));
    EXPECT_EQ("x", client.Ask("ECHO x"));
}

TEST_F(ServerInstanceTest, ConnectionsBeyondTheLimitWaitForTheSlotTimeOutAndAreClosed) {
    CSiteSettings settings = LoopbackSettings();
    settings.m_nConnectionLimit = 2;
    settings.m_nTimeout = 1;  // a slot is waited for 1024 ms
    LineService* pService = StartService(settings);
    const UINT nPort = pService->GetListenPort(FALSE);
    LoopbackClient first, second, third;
    ASSERT_TRUE(first.Connect(nPort));
    ASSERT_TRUE(second.Connect(nPort));
    // Both hold their slots in a wait that no socket time-out ends.
    first.SendLine("SLEEP");
    second.SendLine("SLEEP");
    // Both handlers must be inside their wait before the third client connects; otherwise it could
    // take a slot that is still free.
    ASSERT_TRUE(WaitUntil([&] { return pService->m_nHanging == 2; }));
    ASSERT_TRUE(third.Connect(nPort));  // the kernel accepts; the service waits for a slot
    third.SendLine("ECHO never");
    // The limit leaves ample room beyond the 1024 ms slot wait.
    EXPECT_TRUE(third.WaitForClose(5000));
    EXPECT_EQ("", third.ReadAll(0));  // closed without an answer
    // The third connection was closed before it got a slot, so it is not counted as served.
    EXPECT_EQ(2, pService->m_nServed);
}

TEST_F(ServerInstanceTest, WithoutTimeOutAConnectionWaitsUntilASlotFrees) {
    CSiteSettings settings = LoopbackSettings();
    settings.m_nConnectionLimit = 1;
    LineService* pService = StartService(settings);
    const UINT nPort = pService->GetListenPort(FALSE);
    LoopbackClient first, second;
    ASSERT_TRUE(first.Connect(nPort));
    // The completed exchange proves that the first client holds the only slot before the second
    // one connects.
    EXPECT_EQ("one", first.Ask("ECHO one"));
    ASSERT_TRUE(second.Connect(nPort));
    ASSERT_TRUE(second.SendLine("ECHO two"));
    std::string reply;
    // 1500 ms is longer than the shortest time-out setting of 1024 ms, so a slot wait wrongly
    // limited to that would already have ended.
    EXPECT_FALSE(second.ReadLine(&reply, 1500));  // no slot yet
    EXPECT_EQ("BYE", first.Ask("QUIT"));
    // The line sent before the slot was free is still waiting in the socket, so the answer arrives
    // without sending it again.
    ASSERT_TRUE(second.ReadLine(&reply, 5000));
    EXPECT_EQ("two", reply);
    EXPECT_EQ(2, pService->m_nServed);
}

TEST_F(ServerInstanceTest, AnIdleClientIsDisconnectedAfterTheTimeOut) {
    CSiteSettings settings = LoopbackSettings();
    settings.m_nTimeout = 1;  // 1024 ms for every read and write
    LineService* pService = StartService(settings);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
    EXPECT_EQ("awake", client.Ask("ECHO awake"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.WaitForClose(10000));
    // The service may begin its next read before the client takes the start time, so the lower
    // bound is 900 ms and not the full 1024.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // 10060 is WSAETIMEDOUT, the Winsock code for a time-out.
    ASSERT_TRUE(WaitUntil([&] { return EventLogText().find("10060") != std::string::npos; }));
}

TEST_F(ServerInstanceTest, ListenersFollowTheSecureSettings) {
    struct Case {
        BOOL bSecure;
        BOOL bSecureOnly;
        bool bPlainListener;
        bool bSecureListener;
    };
    // In the last row the secure-only flag has no effect while secure is off; obeying it would
    // leave the site with no listener at all.
    const Case cases[] = {
        {FALSE, FALSE, true, false},
        {TRUE, FALSE, true, true},
        {TRUE, TRUE, false, true},
        {FALSE, TRUE, true, false},
    };
    int nIndex = 0;
    for (const Case& c : cases) {
        CSiteSettings settings = LoopbackSettings();
        settings.m_bSecure = c.bSecure;
        settings.m_bSecureOnly = c.bSecureOnly;
        // Instances started in earlier passes are not stopped here, so each new one gets its own
        // index.
        LineService* pService = StartService(settings, nIndex++);
        // A port of 0 stands for a listener that was not opened.
        EXPECT_EQ(c.bPlainListener, pService->GetListenPort(FALSE) != 0)
            << c.bSecure << c.bSecureOnly;
        EXPECT_EQ(c.bSecureListener, pService->GetListenPort(TRUE) != 0)
            << c.bSecure << c.bSecureOnly;
    }
}

TEST_F(ServerInstanceTest, SecureConnectionsFailWithoutASecureLayerAndThePlainListenerServes) {
    CSiteSettings settings = LoopbackSettings();
    settings.m_bSecure = TRUE;
    LineService* pService = StartService(settings);
    LoopbackClient secure;
    ASSERT_TRUE(secure.Connect(pService->GetListenPort(TRUE)));
    // The result of the send is ignored, because the service may already have closed the
    // connection.
    secure.SendLine("ECHO in clear");
    EXPECT_TRUE(secure.WaitForClose(5000));
    EXPECT_EQ("", secure.ReadAll(0));
    EXPECT_TRUE(WaitUntil([&] { return EventLogText().find("secure") != std::string::npos; }));
    EXPECT_EQ(0, pService->m_nServed);

    LoopbackClient plain;
    ASSERT_TRUE(plain.Connect(pService->GetListenPort(FALSE)));
    // The failure ends only the secure connection; the same instance goes on serving its plain
    // port.
    EXPECT_EQ("plain", plain.Ask("ECHO plain"));
}

TEST_F(ServerInstanceTest, APortInUseFailsThatInstanceOnlyWithOneEvent) {
    // Something else listens on a port first.
    CConnectionStream holder;
    ASSERT_NE(INVALID_SOCKET, holder.Create());
    // Binding to port 0 lets the system choose a free port, which is read back below. A fixed
    // number could already be taken.
    ASSERT_EQ(0, holder.Bind(0, htonl(INADDR_LOOPBACK)));
    ASSERT_EQ(0, holder.Listen(5));
    const UINT nBusyPort = holder.GetLocalPort();

    CSiteSettings busy = LoopbackSettings();
    busy.m_nPort = nBusyPort;
    LineService* pBusy = MakeService(busy);
    // Start returns the Winsock error itself, so a caller can tell the reason for the failure.
    EXPECT_EQ(WSAEADDRINUSE, pBusy->Start(0));
    EXPECT_FALSE(pBusy->IsStarted());
    EXPECT_EQ(0, pBusy->Stop());  // an inert instance stops at once

    LineService* pOther = StartService(LoopbackSettings(), 1);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pOther->GetListenPort(FALSE)));
    EXPECT_EQ("still here", client.Ask("ECHO still here"));

    const std::string log = EventLogText();
    // 10048 is the number of WSAEADDRINUSE. Counting "Error:" as well shows that the failed start
    // logged nothing further and that the second instance added no error.
    EXPECT_EQ(1, CountOccurrences(log, "10048")) << log;
    EXPECT_EQ(1, CountOccurrences(log, "Error:")) << log;
}

TEST_F(ServerInstanceTest, LongLinesAreRefusedWithTheirOwnResult) {
    CSiteSettings settings = LoopbackSettings();
    settings.m_nMaxLineLength = 64;
    LineService* pService = StartService(settings);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
    // "ECHO " adds 5 characters, so this line has 55 and fits the limit of 64; the next one has
    // 105 and does not.
    EXPECT_EQ(std::string(50, 'a'), client.Ask("ECHO " + std::string(50, 'a')));
    EXPECT_EQ("TOOLONG", client.Ask("ECHO " + std::string(100, 'b')));
    EXPECT_TRUE(client.WaitForClose());
}

TEST_F(ServerInstanceTest, TwoInstancesServeSideBySide) {
    LineService* pFirst = StartService(LoopbackSettings(), 0);
    LineService* pSecond = StartService(LoopbackSettings(), 1);
    LoopbackClient a, b;
    ASSERT_TRUE(a.Connect(pFirst->GetListenPort(FALSE)));
    ASSERT_TRUE(b.Connect(pSecond->GetListenPort(FALSE)));
    EXPECT_EQ("a", a.Ask("ECHO a"));
    EXPECT_EQ("b", b.Ask("ECHO b"));
    // One served connection on each side shows that the instances keep separate counts.
    EXPECT_EQ(1, pFirst->m_nServed);
    EXPECT_EQ(1, pSecond->m_nServed);
}

TEST_F(ServerInstanceTest, AStopWhileClientsWaitForASlotReleasesThem) {
    CSiteSettings settings = LoopbackSettings();
    settings.m_nConnectionLimit = 1;  // and no time-out: the wait has no end of its own
    LineService* pService = StartService(settings);
    const UINT nPort = pService->GetListenPort(FALSE);
    LoopbackClient holderClient, waiting;
    ASSERT_TRUE(holderClient.Connect(nPort));
    EXPECT_EQ("in", holderClient.Ask("ECHO in"));
    ASSERT_TRUE(waiting.Connect(nPort));
    waiting.SendLine("ECHO waiting");
    // The test has no counter to poll for a client that is waiting for a slot, so it allows the
    // service a moment to reach that wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The reply is not awaited, so the freed slot and the stop come close together. The waiting
    // client may or may not be served first; the test only demands that it is closed.
    holderClient.SendLine("QUIT");
    const auto start = std::chrono::steady_clock::now();
    pService->Stop();
    // The wait for a slot has no time-out, so a stop that did not release it would run past this
    // bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    EXPECT_TRUE(waiting.WaitForClose(5000));
}

// ---- the run-as account ------------------------------------------------------------------------

class RunAsAccountTest : public ServerInstanceTest {
  protected:
    void SetUp() override {
        if (!platform::IsLogonSupported()) {
            // Skipping in SetUp keeps the test body from running and returns before the logon
            // functions are resolved.
            GTEST_SKIP() << "logons need the server to run as root";
        }
        ResolveLogonFunctions();
    }
};

TEST_F(RunAsAccountTest, ConnectionsRunAsTheSiteAccountAndWorkersReturnToTheServer) {
    CSiteSettings settings = LoopbackSettings();
    settings.m_bLogonAsUser = TRUE;
    settings.m_strLogonUser = "nobody";
    LineService* pAccount = StartService(settings, 0);
    // The account's password is unknown here: give the started instance a token directly.
    if (pAccount->m_hLogonToken != 0) {
        // The handle is about to be overwritten, so a token left by the start would otherwise
        // leak.
        CloseHandle(pAccount->m_hLogonToken);
    }
    pAccount->m_hLogonToken = platform::CreateTokenForAccount("nobody");
    ASSERT_NE(nullptr, pAccount->m_hLogonToken);
    // A configuration change seen now (another test may have signalled one) would log on again
    // with the empty password and drop the token: keep the settings fresh.
    pAccount->m_dwLoadTick = ~0ULL;
    platform::TokenIdentity nobody;
    ASSERT_TRUE(platform::GetTokenIdentity(pAccount->m_hLogonToken, &nobody));

    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pAccount->GetListenPort(FALSE)));
    EXPECT_EQ(std::to_string(nobody.dwUserId), client.Ask("UID"));
    // The answer identifies the worker thread, so that the second connection can be matched to it.
    const std::string thread = client.Ask("THREAD");
    EXPECT_EQ("BYE", client.Ask("QUIT"));
    ASSERT_TRUE(WaitUntil([&] { return pAccount->m_nFinished == 1; }));

    // The same worker serves the next connection of another site as the server.
    LineService* pPlain = StartService(LoopbackSettings(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the worker turns idle
    LoopbackClient next;
    ASSERT_TRUE(next.Connect(pPlain->GetListenPort(FALSE)));
    // Without this match the next check would prove little: a different worker might never have
    // taken on the account.
    EXPECT_EQ(thread, next.Ask("THREAD"));
    // The test's own thread never takes on the account, so its user id is that of the server.
    EXPECT_EQ(std::to_string(platform::GetThreadEffectiveUserId()), next.Ask("UID"));
}

TEST_F(RunAsAccountTest, AFailedLogonRefusesTheSitesConnections) {
    CSiteSettings settings = LoopbackSettings();
    settings.m_bLogonAsUser = TRUE;
    settings.m_strLogonUser = "no-such-account-here";
    settings.m_strLogonPassword = "wrong";
    LineService* pService = StartService(settings);
    // StartService has already checked that Start returned 0: a failed logon does not stop the
    // instance from listening, it only leaves it without a token.
    EXPECT_EQ(nullptr, pService->m_hLogonToken);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
    client.SendLine("UID");
    EXPECT_TRUE(client.WaitForClose(5000));
    // The connection is closed unanswered instead of being served under the server's own account.
    EXPECT_EQ("", client.ReadAll(0));
    EXPECT_EQ(0, pService->m_nServed);
    EXPECT_TRUE(WaitUntil([&] { return EventLogText().find("logon") != std::string::npos; }));
}

}  // namespace
