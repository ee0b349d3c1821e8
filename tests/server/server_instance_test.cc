// Service instances end to end over 127.0.0.1: listeners, slots, time-outs, secure listeners,
// the run-as account; in both models (accept threads with pooled workers, and completion-port
// fibers), and the completion-port model's own guarantees.
#include "server/server_instance.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_token.h"
#include "fibers/completion_port.h"
#include "fibers/fiber_pool.h"
#include "fibers/fiber_reaper.h"
#include "fibers/fiber_scheduler.h"
#include "fibers/fiber_semaphore.h"
#include "fibers/port_thread.h"
#include "platform/handles.h"
#include "platform/identity.h"
#include "platform/socket.h"
#include "server/connection_stream.h"
#include "server/worker_pool.h"
#include "tests/support/fibers_available.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::LineService;
using test_support::LoopbackClient;
using test_support::LoopbackSettings;
using test_support::WaitUntil;

enum class Model { kThreads, kCompletionPort };

std::string ModelName(const ::testing::TestParamInfo<Model>& info) {
    return info.param == Model::kThreads ? "Threads" : "CompletionPort";
}

class ServerInstanceTest : public test_support::LineServiceTest,
                           public ::testing::WithParamInterface<Model> {
  protected:
    // Enough threads that two connections blocked in a thread-blocking wait (SLEEP) leave
    // others to run.
    static constexpr int kPortThreads = 4;

    void SetUp() override {
        if (IsPortModel()) {
            if (!test_support::FibersAvailable()) {
                GTEST_SKIP() << "this build has no fibers";
            }
            ASSERT_TRUE(StartFiberScheduler(m_nPortThreads, 0, &ConnectionFiberProc));
        }
    }
    // The fixture's end stops the instances and then the scheduler (StopServerInstances).

    bool IsPortModel() const { return GetParam() == Model::kCompletionPort; }

    // Loopback settings for the model under test.
    CSiteSettings Settings() const {
        CSiteSettings settings = LoopbackSettings();
        settings.m_bUseCompletionPort = IsPortModel();
        return settings;
    }

    LineService* StartService(const CSiteSettings& settings, int nIndex = 0) {
        LineService* pService = MakeService(settings);
        EXPECT_EQ(0, pService->Start(nIndex));
        if (IsPortModel() && pService->IsStarted()) {
            EXPECT_TRUE(pService->m_bUseCompletionPort);
            EXPECT_TRUE(pService->m_pAcceptKey != nullptr ||
                        pService->m_pSecureAcceptKey != nullptr);
            EXPECT_EQ(nullptr, pService->m_pAcceptThread);
        }
        return pService;
    }

    int m_nPortThreads = kPortThreads;
};

TEST_P(ServerInstanceTest, ServesLinesEndToEnd) {
    LineService* pService = StartService(Settings());
    const UINT nPort = pService->GetListenPort(FALSE);
    ASSERT_NE(0u, nPort);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(nPort));
    EXPECT_EQ("hello world", client.Ask("ECHO hello world"));
    EXPECT_EQ("ERR", client.Ask("NONSENSE"));
    EXPECT_EQ("BYE", client.Ask("QUIT"));
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_TRUE(WaitUntil([&] { return pService->m_nFinished == 1; }));
}

TEST_P(ServerInstanceTest, ASiteThatDoesNotChooseIsServedByTheCompletionPortModel) {
    EXPECT_TRUE(CSiteSettings().m_bUseCompletionPort);
    LineService* pService = MakeService(LoopbackSettings());  // the model left as it comes
    ASSERT_EQ(0, pService->Start(0));
    // With the port's threads running it is the fibers' model; without them, accept threads.
    EXPECT_EQ(IsPortModel(), pService->m_bUseCompletionPort != FALSE);
    EXPECT_EQ(IsPortModel(), pService->m_pAcceptThread == nullptr);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
    EXPECT_EQ("hello", client.Ask("ECHO hello"));
}

// The listener's backlog is the system's maximum (a listening socket's TCP_INFO reports it).
TEST_P(ServerInstanceTest, TheListenBacklogIsTheSystemsMaximum) {
    LineService* pService = StartService(Settings());
    std::ifstream file("/proc/sys/net/core/somaxconn");
    unsigned nMaximum = 0;
    ASSERT_TRUE(file >> nMaximum);
    tcp_info info{};
    socklen_t nLength = sizeof info;
    ASSERT_EQ(0, ::getsockopt(static_cast<int>(pService->m_Listener.m_socket), IPPROTO_TCP,
                              TCP_INFO, &info, &nLength));
    EXPECT_EQ(nMaximum, info.tcpi_sacked);  // the backlog of a listening socket
}

TEST_P(ServerInstanceTest, SecondStartChangesNothing) {
    LineService* pService = StartService(Settings());
    const UINT nPort = pService->GetListenPort(FALSE);
    EXPECT_EQ(0, pService->Start(0));
    EXPECT_EQ(nPort, pService->GetListenPort(FALSE));
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(nPort));
    EXPECT_EQ("x", client.Ask("ECHO x"));
}

TEST_P(ServerInstanceTest, ConnectionsBeyondTheLimitWaitForTheSlotTimeOutAndAreClosed) {
    CSiteSettings settings = Settings();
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
    ASSERT_TRUE(WaitUntil([&] { return pService->m_nHanging == 2; }));
    ASSERT_TRUE(third.Connect(nPort));  // the kernel accepts; the service waits for a slot
    third.SendLine("ECHO never");
    EXPECT_TRUE(third.WaitForClose(5000));
    EXPECT_EQ("", third.ReadAll(0));  // closed without an answer
    EXPECT_EQ(2, pService->m_nServed);
}

TEST_P(ServerInstanceTest, WithoutTimeOutAConnectionWaitsUntilASlotFrees) {
    CSiteSettings settings = Settings();
    settings.m_nConnectionLimit = 1;
    LineService* pService = StartService(settings);
    const UINT nPort = pService->GetListenPort(FALSE);
    LoopbackClient first, second;
    ASSERT_TRUE(first.Connect(nPort));
    EXPECT_EQ("one", first.Ask("ECHO one"));
    ASSERT_TRUE(second.Connect(nPort));
    ASSERT_TRUE(second.SendLine("ECHO two"));
    std::string reply;
    EXPECT_FALSE(second.ReadLine(&reply, 1500));  // no slot yet
    EXPECT_EQ("BYE", first.Ask("QUIT"));
    ASSERT_TRUE(second.ReadLine(&reply, 5000));
    EXPECT_EQ("two", reply);
    EXPECT_EQ(2, pService->m_nServed);
}

TEST_P(ServerInstanceTest, AnIdleClientIsDisconnectedAfterTheTimeOut) {
    CSiteSettings settings = Settings();
    settings.m_nTimeout = 1;  // 1024 ms for every read and write
    LineService* pService = StartService(settings);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
    EXPECT_EQ("awake", client.Ask("ECHO awake"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.WaitForClose(10000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    ASSERT_TRUE(WaitUntil([&] { return EventLogText().find("10060") != std::string::npos; }));
}

TEST_P(ServerInstanceTest, ListenersFollowTheSecureSettings) {
    struct Case {
        BOOL bSecure;
        BOOL bSecureOnly;
        bool bPlainListener;
        bool bSecureListener;
    };
    const Case cases[] = {
        {FALSE, FALSE, true, false},
        {TRUE, FALSE, true, true},
        {TRUE, TRUE, false, true},
        {FALSE, TRUE, true, false},
    };
    int nIndex = 0;
    for (const Case& c : cases) {
        CSiteSettings settings = Settings();
        settings.m_bSecure = c.bSecure;
        settings.m_bSecureOnly = c.bSecureOnly;
        LineService* pService = StartService(settings, nIndex++);
        EXPECT_EQ(c.bPlainListener, pService->GetListenPort(FALSE) != 0)
            << c.bSecure << c.bSecureOnly;
        EXPECT_EQ(c.bSecureListener, pService->GetListenPort(TRUE) != 0)
            << c.bSecure << c.bSecureOnly;
    }
}

TEST_P(ServerInstanceTest, SecureConnectionsFailWithoutASecureLayerAndThePlainListenerServes) {
    CSiteSettings settings = Settings();
    settings.m_bSecure = TRUE;
    LineService* pService = StartService(settings);
    LoopbackClient secure;
    ASSERT_TRUE(secure.Connect(pService->GetListenPort(TRUE)));
    secure.SendLine("ECHO in clear");
    EXPECT_TRUE(secure.WaitForClose(5000));
    EXPECT_EQ("", secure.ReadAll(0));
    EXPECT_TRUE(WaitUntil([&] { return EventLogText().find("secure") != std::string::npos; }));
    EXPECT_EQ(0, pService->m_nServed);

    LoopbackClient plain;
    ASSERT_TRUE(plain.Connect(pService->GetListenPort(FALSE)));
    EXPECT_EQ("plain", plain.Ask("ECHO plain"));
}

TEST_P(ServerInstanceTest, APortInUseFailsThatInstanceOnlyWithOneEvent) {
    // Something else listens on a port first.
    CConnectionStream holder;
    ASSERT_NE(INVALID_SOCKET, holder.Create());
    ASSERT_EQ(0, holder.Bind(0, htonl(INADDR_LOOPBACK)));
    ASSERT_EQ(0, holder.Listen(5));
    const UINT nBusyPort = holder.GetLocalPort();

    CSiteSettings busy = Settings();
    busy.m_nPort = nBusyPort;
    LineService* pBusy = MakeService(busy);
    EXPECT_EQ(WSAEADDRINUSE, pBusy->Start(0));
    EXPECT_FALSE(pBusy->IsStarted());
    EXPECT_EQ(0, pBusy->Stop());  // an inert instance stops at once

    LineService* pOther = StartService(Settings(), 1);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pOther->GetListenPort(FALSE)));
    EXPECT_EQ("still here", client.Ask("ECHO still here"));

    const std::string log = EventLogText();
    EXPECT_EQ(1, CountOccurrences(log, "10048")) << log;
    EXPECT_EQ(1, CountOccurrences(log, "Error:")) << log;
}

TEST_P(ServerInstanceTest, LongLinesAreRefusedWithTheirOwnResult) {
    CSiteSettings settings = Settings();
    settings.m_nMaxLineLength = 64;
    LineService* pService = StartService(settings);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
    EXPECT_EQ(std::string(50, 'a'), client.Ask("ECHO " + std::string(50, 'a')));
    EXPECT_EQ("TOOLONG", client.Ask("ECHO " + std::string(100, 'b')));
    EXPECT_TRUE(client.WaitForClose());
}

TEST_P(ServerInstanceTest, TwoInstancesServeSideBySide) {
    LineService* pFirst = StartService(Settings(), 0);
    LineService* pSecond = StartService(Settings(), 1);
    LoopbackClient a, b;
    ASSERT_TRUE(a.Connect(pFirst->GetListenPort(FALSE)));
    ASSERT_TRUE(b.Connect(pSecond->GetListenPort(FALSE)));
    EXPECT_EQ("a", a.Ask("ECHO a"));
    EXPECT_EQ("b", b.Ask("ECHO b"));
    EXPECT_EQ(1, pFirst->m_nServed);
    EXPECT_EQ(1, pSecond->m_nServed);
}

TEST_P(ServerInstanceTest, AStopWhileClientsWaitForASlotReleasesThem) {
    CSiteSettings settings = Settings();
    settings.m_nConnectionLimit = 1;  // and no time-out: the wait has no end of its own
    LineService* pService = StartService(settings);
    const UINT nPort = pService->GetListenPort(FALSE);
    LoopbackClient holderClient, waiting;
    ASSERT_TRUE(holderClient.Connect(nPort));
    EXPECT_EQ("in", holderClient.Ask("ECHO in"));
    ASSERT_TRUE(waiting.Connect(nPort));
    waiting.SendLine("ECHO waiting");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holderClient.SendLine("QUIT");
    const auto start = std::chrono::steady_clock::now();
    pService->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    EXPECT_TRUE(waiting.WaitForClose(5000));
}

// ---- the run-as account ------------------------------------------------------------------------

class RunAsAccountTest : public ServerInstanceTest {
  protected:
    void SetUp() override {
        if (!platform::IsLogonSupported()) {
            GTEST_SKIP() << "logons need the server to run as root";
        }
        ServerInstanceTest::SetUp();
        ResolveLogonFunctions();
    }

    // Starts a site that runs its connections as "nobody". The account's password is unknown
    // here, so the started instance gets a token for it directly.
    LineService* StartAccountService(int nIndex) {
        CSiteSettings settings = Settings();
        settings.m_bLogonAsUser = TRUE;
        settings.m_strLogonUser = "nobody";
        LineService* pAccount = StartService(settings, nIndex);
        pAccount->m_hLogonToken.Reset(platform::CreateTokenForAccount("nobody"));
        return pAccount;
    }
};

TEST_P(RunAsAccountTest, ConnectionsRunAsTheSiteAccountAndWorkersReturnToTheServer) {
    LineService* pAccount = StartAccountService(0);
    ASSERT_NE(nullptr, pAccount->m_hLogonToken);
    // A configuration change seen now (another test may have signalled one) would log on again
    // with the empty password and drop the token: keep the settings fresh.
    pAccount->m_dwLoadTick = ~0ULL;
    platform::TokenIdentity nobody;
    ASSERT_TRUE(platform::GetTokenIdentity(pAccount->m_hLogonToken, &nobody));

    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pAccount->GetListenPort(FALSE)));
    EXPECT_EQ(std::to_string(nobody.dwUserId), client.Ask("UID"));
    const std::string thread = client.Ask("THREAD");
    EXPECT_EQ("BYE", client.Ask("QUIT"));
    ASSERT_TRUE(WaitUntil([&] { return pAccount->m_nFinished == 1; }));

    // The same worker (or, with fibers, every port thread in turn, the one that ran the
    // account's fiber among them) serves the next connections of another site as the server.
    LineService* pPlain = StartService(Settings(), 1);
    if (!IsPortModel()) {
        // The worker has left the connection once it waits in the idle queue.
        ASSERT_TRUE(WaitUntil([] {
            CCountedLockHolder lock(&g_IdleWorkerLock);
            return g_IdleWorkers.GetCount() == 1;
        }));
    }
    const int nNext = IsPortModel() ? core::GetPortThreadCount() : 1;
    for (int i = 0; i < nNext; ++i) {
        LoopbackClient next;
        ASSERT_TRUE(next.Connect(pPlain->GetListenPort(FALSE)));
        if (!IsPortModel()) {
            EXPECT_EQ(thread, next.Ask("THREAD"));
        }
        EXPECT_EQ(std::to_string(platform::GetThreadEffectiveUserId()), next.Ask("UID"));
    }
}

// Two fibers of one port thread, one of them impersonating: each keeps its own identity
// across the switches between them.
TEST_P(RunAsAccountTest, FibersOfOneThreadKeepTheirOwnIdentity) {
    if (!IsPortModel()) {
        GTEST_SKIP() << "a completion-port matter";
    }
    LineService* pAccount = StartAccountService(0);
    platform::TokenIdentity nobody;
    ASSERT_TRUE(platform::GetTokenIdentity(pAccount->m_hLogonToken, &nobody));
    LineService* pPlain = StartService(Settings(), 1);
    const std::string server = std::to_string(platform::GetThreadEffectiveUserId());
    // Connections go to the threads in turn: one account connection per thread, then one
    // plain connection per thread, all open at once.
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (LineService* pService : {pAccount, pPlain}) {
        for (int i = 0; i < core::GetPortThreadCount(); ++i) {
            clients.push_back(std::make_unique<LoopbackClient>());
            ASSERT_TRUE(clients.back()->Connect(pService->GetListenPort(FALSE)));
        }
    }
    for (int nRound = 0; nRound < 3; ++nRound) {
        for (size_t i = 0; i < clients.size(); ++i) {
            const bool bAccount = i < clients.size() / 2;
            EXPECT_EQ(bAccount ? std::to_string(nobody.dwUserId) : server, clients[i]->Ask("UID"))
                << "client " << i << " round " << nRound;
        }
    }
}

TEST_P(RunAsAccountTest, AFailedLogonRefusesTheSitesConnections) {
    CSiteSettings settings = Settings();
    settings.m_bLogonAsUser = TRUE;
    settings.m_strLogonUser = "no-such-account-here";
    settings.m_strLogonPassword = "wrong";
    LineService* pService = StartService(settings);
    EXPECT_EQ(nullptr, pService->m_hLogonToken);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
    client.SendLine("UID");
    EXPECT_TRUE(client.WaitForClose(5000));
    EXPECT_EQ("", client.ReadAll(0));
    EXPECT_EQ(0, pService->m_nServed);
    EXPECT_TRUE(WaitUntil([&] { return EventLogText().find("logon") != std::string::npos; }));
}

// ---- the completion-port model's own guarantees -------------------------------------------

class CompletionPortInstanceTest : public ServerInstanceTest {};

// An accept completes as soon as the connection is accepted: clients that send nothing do
// not hold the posted accepts, so the next client is served at once.
TEST_P(CompletionPortInstanceTest, SilentClientsCannotUseUpThePostedAccepts) {
    CSiteSettings settings = Settings();
    settings.m_nPendingAccepts = 2;
    LineService* pService = StartService(settings);
    const UINT nPort = pService->GetListenPort(FALSE);
    std::vector<std::unique_ptr<LoopbackClient>> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<LoopbackClient>());
        ASSERT_TRUE(silent.back()->Connect(nPort));
    }
    ASSERT_TRUE(WaitUntil([&] { return pService->m_nServed == 6; }));
    LoopbackClient talker;
    ASSERT_TRUE(talker.Connect(nPort));
    EXPECT_EQ("served", talker.Ask("ECHO served", 3000));
    // Every completion posted a request in its place: still two on the listener.
    EXPECT_TRUE(WaitUntil([&] {
        return core::GetPendingAcceptCount(
                   static_cast<core::PortListenerKey*>(pService->m_pAcceptKey)) == 2;
    }));
    for (auto& pClient : silent) {
        EXPECT_EQ("late", pClient->Ask("ECHO late"));
    }
}

// Waiting for a connection slot parks the fiber: with one port thread and one slot, the
// connection holding the slot keeps being served while another waits for it.
TEST_P(CompletionPortInstanceTest, AWaitForASlotNeverBlocksThePortThread) {
    StopFiberScheduler();
    ASSERT_TRUE(StartFiberScheduler(1, 0, &ConnectionFiberProc));
    CSiteSettings settings = Settings();
    settings.m_nConnectionLimit = 1;  // and no time-out: the slot wait has no end of its own
    LineService* pService = StartService(settings);
    const UINT nPort = pService->GetListenPort(FALSE);
    LoopbackClient holder, waiting;
    ASSERT_TRUE(holder.Connect(nPort));
    EXPECT_EQ("one", holder.Ask("ECHO one"));
    ASSERT_TRUE(waiting.Connect(nPort));
    ASSERT_TRUE(waiting.SendLine("ECHO two"));
    ASSERT_TRUE(WaitUntil(
        [&] { return pService->m_pFiberSlots && pService->m_pFiberSlots->GetWaiterCount() == 1; }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ("still", holder.Ask("ECHO still", 2000)) << "the port thread was blocked";
    }
    std::string reply;
    EXPECT_FALSE(waiting.ReadLine(&reply, 200));
    EXPECT_EQ("BYE", holder.Ask("QUIT"));
    ASSERT_TRUE(waiting.ReadLine(&reply, 5000));
    EXPECT_EQ("two", reply);
}

// A fiber waiting for its client is woken at its deadline, within a small tolerance, however
// long the port threads' own dequeue wait is.
TEST_P(CompletionPortInstanceTest, AnIdleClientIsDisconnectedAtItsDeadline) {
    ASSERT_EQ(static_cast<DWORD>(kPortThreads) * 15000, core::GetPortThreadWait());
    CSiteSettings settings = Settings();
    settings.m_nTimeout = 1;  // 1024 ms
    LineService* pService = StartService(settings);
    LoopbackClient quiet;
    ASSERT_TRUE(quiet.Connect(pService->GetListenPort(FALSE)));
    // Other connections keep the threads busy with completions meanwhile.
    LoopbackClient busy;
    ASSERT_TRUE(busy.Connect(pService->GetListenPort(FALSE)));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ("b", busy.Ask("ECHO b"));
    }
    EXPECT_TRUE(quiet.WaitForClose(10000));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1024 + 1000));
}

// A burst makes new fibers, later connections reuse the idle ones, and the reaper deletes
// those idle for longer than their lifetime.
TEST_P(CompletionPortInstanceTest, TheIdlePoolIsReusedAndReaped) {
    StopFiberScheduler();
    // Declared after the fixture's scheduler, so restored before it is stopped.
    const test_support::ScopedSetting lifetime(
        [] { core::SetFiberIdleLifetime(300); },
        [] { core::SetFiberIdleLifetime(core::FIBER_IDLE_LIFETIME); });
    const test_support::ScopedSetting interval(
        [] { core::SetFiberReaperInterval(100); },
        [] { core::SetFiberReaperInterval(core::FIBER_REAPER_INTERVAL); });
    ASSERT_TRUE(StartFiberScheduler(2, 0, &ConnectionFiberProc));
    const auto fiberCount = [] {
        const auto pScheduler = core::GetFiberScheduler();
        int n = 0;
        for (int i = 0; i < pScheduler->GetThreadCount(); ++i) {
            n += pScheduler->GetThread(i)->GetFiberCount();
        }
        return n;
    };
    LineService* pService = StartService(Settings());
    const UINT nPort = pService->GetListenPort(FALSE);
    {
        std::vector<std::unique_ptr<LoopbackClient>> burst;
        for (int i = 0; i < 6; ++i) {
            burst.push_back(std::make_unique<LoopbackClient>());
            ASSERT_TRUE(burst.back()->Connect(nPort));
            EXPECT_EQ("x", burst.back()->Ask("ECHO x"));
        }
        EXPECT_EQ(6, fiberCount());
    }
    ASSERT_TRUE(WaitUntil([&] { return pService->m_nFinished == 6; }));
    for (int i = 0; i < 4; ++i) {
        LoopbackClient next;
        ASSERT_TRUE(next.Connect(nPort));
        EXPECT_EQ("y", next.Ask("ECHO y"));
    }
    EXPECT_LE(fiberCount(), 6);  // reused, not made anew
    EXPECT_TRUE(WaitUntil([&] { return fiberCount() == 0; }, std::chrono::seconds(5)));
    LoopbackClient after;
    ASSERT_TRUE(after.Connect(nPort));
    EXPECT_EQ("z", after.Ask("ECHO z"));
}

// After a burst of more connections than the pool keeps, the fibers beyond its reserve end as
// their connections do, instead of waiting out their idle lifetime; the reserve serves again.
TEST_P(CompletionPortInstanceTest, AfterABurstThePoolKeepsOnlyItsReserve) {
    StopFiberScheduler();
    ASSERT_TRUE(StartFiberScheduler(1, 0, &ConnectionFiberProc));
    const auto pThread = [] { return core::GetFiberScheduler()->GetThread(0); };
    CSiteSettings settings = Settings();
    settings.m_nConnectionLimit = 0;  // no limit: the whole burst is served at once
    LineService* pService = StartService(settings);
    const UINT nPort = pService->GetListenPort(FALSE);
    constexpr int kBurst = core::PortThread::POOL_RESERVE + 36;
    {
        std::vector<std::unique_ptr<LoopbackClient>> burst;
        for (int i = 0; i < kBurst; ++i) {
            burst.push_back(std::make_unique<LoopbackClient>());
            ASSERT_TRUE(burst.back()->Connect(nPort));
            EXPECT_EQ("x", burst.back()->Ask("ECHO x"));
        }
        EXPECT_EQ(kBurst, pThread()->GetFiberCount());  // all open at once: one fiber each
    }
    ASSERT_TRUE(WaitUntil([&] { return pService->m_nFinished == kBurst; }));
    EXPECT_TRUE(
        WaitUntil([&] { return pThread()->GetFiberCount() == core::PortThread::POOL_RESERVE; }));
    EXPECT_EQ(core::PortThread::POOL_RESERVE, pThread()->GetIdleCount());
    LoopbackClient next;
    ASSERT_TRUE(next.Connect(nPort));
    EXPECT_EQ("y", next.Ask("ECHO y"));
    EXPECT_EQ(core::PortThread::POOL_RESERVE, pThread()->GetFiberCount());  // one of the reserve
}

INSTANTIATE_TEST_SUITE_P(BothModels, ServerInstanceTest,
                         ::testing::Values(Model::kThreads, Model::kCompletionPort), ModelName);
INSTANTIATE_TEST_SUITE_P(BothModels, RunAsAccountTest,
                         ::testing::Values(Model::kThreads, Model::kCompletionPort), ModelName);
INSTANTIATE_TEST_SUITE_P(Fibers, CompletionPortInstanceTest,
                         ::testing::Values(Model::kCompletionPort), ModelName);

}  // namespace
