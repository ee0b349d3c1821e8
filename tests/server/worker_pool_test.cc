// Pooled workers: reuse across connections and instances, the idle time-out, busy lists.
#include "server/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/server_instance.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::LineService;
using test_support::LoopbackClient;
using test_support::LoopbackSettings;
using test_support::WaitUntil;

// The list changes from worker threads, so it is counted under its lock. The result is only a
// snapshot: a worker may come or go right after the return, which is why the tests poll it.
int IdleWorkerCount() {
    CCountedLockHolder lock(&g_IdleWorkerLock);
    return g_IdleWorkers.GetCount();
}

// The idle time-out is one setting for the whole process. The fixture saves it before a test and
// puts it back afterwards, so a test that sets 2 ms does not change how later tests run.
class WorkerPoolTest : public test_support::LineServiceTest {
  protected:
    WorkerPoolTest() : m_dwSavedIdleTimeout(core::GetWorkerIdleTimeout()) {}
    ~WorkerPoolTest() override { core::SetWorkerIdleTimeout(m_dwSavedIdleTimeout); }

    LineService* StartService(int nIndex = 0) {
        LineService* pService = MakeService(LoopbackSettings());
        // EXPECT and not ASSERT, as a gtest ASSERT returns without a value and can't stand in a
        // function that returns one.
        EXPECT_EQ(0, pService->Start(nIndex));
        return pService;
    }
    // One connection that asks for its worker's thread id and quits.
    static std::string ThreadOfOneConnection(LineService* pService) {
        LoopbackClient client;
        if (!client.Connect(pService->GetListenPort(FALSE))) {
            // Empty means that no connection was made; no worker has been asked in that case.
            return "";
        }
        const std::string thread = client.Ask("THREAD");
        client.Ask("QUIT");
        return thread;
    }

    DWORD m_dwSavedIdleTimeout;
};

TEST_F(WorkerPoolTest, AnIdleWorkerServesTheNextConnectionWithinItsIdleTime) {
    LineService* pService = StartService();
    const std::string first = ThreadOfOneConnection(pService);
    ASSERT_FALSE(first.empty());
    // The client has its answer before the worker is back in the idle list. Connecting again too
    // early would start a second worker and make the test fail by chance.
    ASSERT_TRUE(WaitUntil([] { return IdleWorkerCount() == 1; }));
    // Gives a worker that wrongly ended after its connection time to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(first, ThreadOfOneConnection(pService));
    // One live worker in all: the second connection did not start another beside the first.
    EXPECT_EQ(1, core::GetLiveWorkerCount());
}

TEST_F(WorkerPoolTest, AWorkerEndsWhenNoConnectionComesWithinItsIdleTime) {
    core::SetWorkerIdleTimeout(300);
    LineService* pService = StartService();
    ASSERT_FALSE(ThreadOfOneConnection(pService).empty());
    ASSERT_TRUE(WaitUntil([] { return IdleWorkerCount() == 1; }));
    // The limit is far above the 300 ms set, so a slow machine does not fail the test.
    EXPECT_TRUE(WaitUntil([] { return core::GetLiveWorkerCount() == 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(0, IdleWorkerCount());
    // The next connection starts a new worker.
    EXPECT_FALSE(ThreadOfOneConnection(pService).empty());
    EXPECT_EQ(1, core::GetLiveWorkerCount());
}

TEST_F(WorkerPoolTest, ConnectionsOfTwoInstancesInARowRunOnTheSameWorker) {
    // The two instances need different indexes but share the one pool, so a worker freed by the
    // first must be able to serve the second.
    LineService* pFirst = StartService(0);
    LineService* pSecond = StartService(1);
    const std::string thread = ThreadOfOneConnection(pFirst);
    ASSERT_TRUE(WaitUntil([] { return IdleWorkerCount() == 1; }));
    EXPECT_EQ(thread, ThreadOfOneConnection(pSecond));
}

TEST_F(WorkerPoolTest, SimultaneousConnectionsRunOnWorkersOfTheirOwn) {
    LineService* pService = StartService();
    constexpr int kClients = 8;
    std::vector<LoopbackClient> clients(kClients);
    std::set<std::string> threads;
    // Each client stays connected while the next one asks, so no worker becomes free in between
    // and eight clients must report eight different threads.
    for (LoopbackClient& client : clients) {
        ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
        threads.insert(client.Ask("THREAD"));
    }
    EXPECT_EQ(static_cast<size_t>(kClients), threads.size());
    EXPECT_EQ(kClients, pService->m_Workers.GetCount());
    for (LoopbackClient& client : clients) {
        EXPECT_EQ("BYE", client.Ask("QUIT"));
    }
    // Workers leave the instance's busy list and then appear in the shared idle list; all eight
    // must be kept there, not just one.
    EXPECT_TRUE(WaitUntil([&] { return pService->m_Workers.GetCount() == 0; }));
    EXPECT_TRUE(WaitUntil([] { return IdleWorkerCount() == kClients; }));
}

TEST_F(WorkerPoolTest, AWakeUpThatMeetsTheIdleTimeOutIsNotLost) {
    // With an idle time of a few milliseconds, hand-overs keep meeting workers that are just
    // giving up; every connection must still be served.
    core::SetWorkerIdleTimeout(2);
    LineService* pService = StartService();
    for (int i = 0; i < 150; ++i) {
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
        ASSERT_EQ(std::to_string(i), client.Ask("ECHO " + std::to_string(i), 5000)) << i;
        client.Ask("QUIT", 5000);
        // The pause runs through 0, 500, 1000 and so on up to 3000 microseconds, on both sides of
        // the 2 ms time-out; at i % 7 == 4 it is 2000, just on it.
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 7)));
    }
    EXPECT_TRUE(WaitUntil([&] { return pService->m_nFinished == 150; }));
}

TEST_F(WorkerPoolTest, ReleasedIdleWorkersEndByThemselves) {
    LineService* pService = StartService();
    std::vector<LoopbackClient> clients(3);
    for (LoopbackClient& client : clients) {
        ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
        EXPECT_EQ("x", client.Ask("ECHO x"));
    }
    for (LoopbackClient& client : clients) {
        client.Ask("QUIT");
    }
    ASSERT_TRUE(WaitUntil([] { return IdleWorkerCount() == 3; }));
    // The idle time-out is left unchanged here, so the workers must end because of this call.
    core::ReleaseIdleWorkers();
    // ReleaseIdleWorkers does not promise that the threads are gone when it returns, so their end
    // is awaited with a limit.
    EXPECT_TRUE(core::WaitForWorkersToEnd(5000));
    EXPECT_EQ(0, core::GetLiveWorkerCount());
}

}  // namespace
