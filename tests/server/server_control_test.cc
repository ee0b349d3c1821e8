// StartServer and StopServer: the order of a start, the stop's times, no thread left behind.
#include "server/server_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/registry_values.h"
#include "config/registry_keys.h"
#include "fibers/completion_port.h"
#include "platform/filemap.h"
#include "platform/handles.h"
#include "platform/registry/registry.h"
#include "platform/thread.h"
#include "server/server_instance.h"
#include "server/status_block.h"
#include "server/worker_pool.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::LineService;
using test_support::LoopbackClient;
using test_support::LoopbackSettings;
using test_support::ReadShared;
using test_support::WaitUntil;

// Each directory under /proc/self/task is one live thread of this process, the test runner's own
// included. The absolute number therefore means little, and the tests compare it with a count
// taken before their start.
size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

class ServerControlTest : public test_support::LineServiceTest {
  protected:
    // An ASSERT inside a helper returns only from the helper: if the key cannot be opened, the
    // test is marked failed but its body carries on without the setting.
    static void WriteWorkerThreads(DWORD dwValue) {
        HKEY hKey = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, &hKey));
        RegSetValueExA(hKey, WorkerThreadsValue, 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue));
        RegCloseKey(hKey);
    }
};

// The same start and stop in both models: accept threads with pooled workers, and the
// completion-port threads with their fibers (three of them here).
enum class Model { kThreads, kCompletionPort };

class ServerControlModelTest : public ServerControlTest,
                               public ::testing::WithParamInterface<Model> {
  protected:
    void SetUp() override {
        // The port model needs two things before a start: fibers in the build and a thread setting
        // other than 0, since with 0 an instance falls back to an accept thread. The value 1 would
        // mean three per processor, so 3 is written to get exactly three.
        if (IsPortModel()) {
            ResolveFiberFunctions();
            if (!g_bFibersAvailable) {
                GTEST_SKIP() << "this build has no fibers";
            }
            WriteWorkerThreads(3);
        }
    }
    bool IsPortModel() const { return GetParam() == Model::kCompletionPort; }
    CSiteSettings Settings() const {
        CSiteSettings settings = LoopbackSettings();
        // Set for both models, because a site that leaves the flag alone asks for the completion
        // port.
        settings.m_bUseCompletionPort = IsPortModel();
        return settings;
    }
};

std::string ModelName(const ::testing::TestParamInfo<Model>& info) {
    return info.param == Model::kThreads ? "Threads" : "CompletionPort";
}

TEST_F(ServerControlTest, StartAndStopReportWhetherTheyDidAnything) {
    // 0 means the call did the work, 1 that there was nothing to do. Starts are not counted: after
    // a start that returned 1, a single stop still ends the server.
    EXPECT_EQ(1, StopServer());
    EXPECT_FALSE(IsServerRunning());
    EXPECT_EQ(0, StartServer());
    EXPECT_TRUE(IsServerRunning());
    EXPECT_EQ(1, StartServer());
    EXPECT_EQ(0, StopServer());
    EXPECT_FALSE(IsServerRunning());
    EXPECT_EQ(1, StopServer());
}

TEST_F(ServerControlTest, AnEmptyConfigurationRunsWithNoInstances) {
    ASSERT_EQ(0, StartServer());
    EXPECT_TRUE(g_ServerInstances.IsEmpty());
    ASSERT_NE(nullptr, g_pStatusBlock);
    EXPECT_EQ(0, g_pStatusBlock->m_nInstances);
    EXPECT_EQ(0, GetActiveConnectionCount());
    StopServer();
    // -1 tells a stopped server apart from a running one without connections, which gave 0 above.
    EXPECT_EQ(-1, GetActiveConnectionCount());
}

TEST_F(ServerControlTest, WorkerThreadSettingsComeFromTheConfigurationKey) {
    struct Case {
        bool bWrite;
        DWORD dwValue;
        DWORD dwExpected;
    };
    // A missing value and the value 1 both mean three per processor, so 12 with 4 usable
    // processors; 0 and 5 are taken as they are. The max keeps the expectation at 3 or more if the
    // count comes back as 0.
    const DWORD dwThreePerProcessor = 3 * std::max(1u, platform::UsableProcessorCount());
    const Case cases[] = {{false, 0, dwThreePerProcessor},
                          {true, 0, 0},
                          {true, 1, dwThreePerProcessor},
                          {true, 5, 5}};
    for (const Case& c : cases) {
        HKEY hKey = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, &hKey));
        if (c.bWrite) {
            RegSetValueExA(hKey, WorkerThreadsValue, 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&c.dwValue), sizeof(c.dwValue));
        } else {
            // Deleting makes this the case of a missing value even if one was written before. The
            // result is ignored, as there may be nothing to delete.
            RegDeleteValueA(hKey, WorkerThreadsValue);
        }
        RegCloseKey(hKey);
        ASSERT_EQ(0, StartServer());
        EXPECT_EQ(c.dwExpected, g_nWorkerThreads) << c.dwValue;
        EXPECT_EQ(0u, g_nPortConcurrency);
        StopServer();
    }
}

TEST_F(ServerControlTest, AFailingStartupTemplateDoesNotStopTheStart) {
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, &hKey));
    // A template that fails in a tag harms nothing but its own output.
    RegSetString(hKey, StartupTemplateValue, "%nosuchtag(1)%%if(1,x)%");
    RegCloseKey(hKey);
    // The template's failure must not show in the result: 0 is what an ordinary start returns.
    EXPECT_EQ(0, StartServer());
    EXPECT_TRUE(IsServerRunning());
}

TEST_P(ServerControlModelTest, InstancesStartInListOrderWithFreshStatusNumbers) {
    PlanServices({Settings(), Settings()});
    // The second round shows that a restart begins again at zero. Counters kept from the first
    // round would read 1 and 2 before any client connects.
    for (int nRound = 0; nRound < 2; ++nRound) {
        ASSERT_EQ(0, StartServer());
        ASSERT_EQ(2u, CreatedServices().size());
        EXPECT_EQ(2, g_pStatusBlock->m_nInstances);
        for (size_t i = 0; i < CreatedServices().size(); ++i) {
            LineService* pService = CreatedServices()[i];
            EXPECT_EQ(0u, pService->m_pStatus->m_nConnections) << "round " << nRound;
            // Connection i + 1 times, so the blocks can be told apart by name.
            for (size_t n = 0; n <= i; ++n) {
                LoopbackClient client;
                ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
                EXPECT_EQ("BYE", client.Ask("QUIT"));
            }
            // The server's threads change this counter, so it is polled instead of read once after
            // the reply.
            ASSERT_TRUE(WaitUntil(
                [&] { return ReadShared(pService->m_pStatus->m_nConnections) == i + 1; }));
        }
        for (int i = 0; i < 2; ++i) {
            // The blocks are opened by name while the server still runs. Index 0 must read 1 and
            // index 1 must read 2; instances started in the other order would show these numbers
            // swapped.
            const HANDLE hMapping =
                OpenFileMappingA(FILE_MAP_READ, FALSE, core::InstanceStatusBlockName(i));
            ASSERT_NE(nullptr, hMapping);
            const auto* pBlock = static_cast<const CInstanceStatusBlock*>(
                MapViewOfFile(hMapping, FILE_MAP_READ, 0, 0, 0));
            ASSERT_NE(nullptr, pBlock);
            EXPECT_EQ(static_cast<DWORD>(i + 1), pBlock->m_nConnections);
            // View and handle are released before the stop, so the test holds nothing of this
            // round's block when the next start sets up its own.
            UnmapViewOfFile(pBlock);
            CloseHandle(hMapping);
        }
        StopServer();
    }
}

TEST_P(ServerControlModelTest, AStopWithAHungConnectionKeepsItsTimesAndLeavesNoThread) {
    struct Case {
        const char* pszCommand;  // what the connection hangs in
    };
    const Case cases[] = {{"HANG"}, {"SLEEP"}};
    for (const Case& c : cases) {
        PlanServices({Settings()});
        // Taken before the start, so that every thread the server adds lies above this number.
        const size_t nThreadsBefore = ThreadCount();
        ASSERT_EQ(0, StartServer());
        LineService* pService = CreatedServices().at(0);
        EXPECT_EQ(IsPortModel(), pService->m_pAcceptKey != nullptr);
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
        ASSERT_TRUE(client.SendLine(c.pszCommand));
        // The stop must find the connection already inside its command. A stop that came earlier
        // might have nothing to wait for and miss the lower time bound below.
        ASSERT_TRUE(WaitUntil([&] { return pService->m_nHanging == 1; }));

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, StopServer());
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // 2 s for connections in flight, 2 s after their sockets were shut down, 5 s for each
        // accept thread: the stop stays inside them.
        EXPECT_LT(elapsed, std::chrono::milliseconds(2000 + 2000 + 5000 + 1000)) << c.pszCommand;
        // The lower bound proves that the 2 s for connections in flight were really granted, with
        // 100 ms of slack for timing.
        EXPECT_GE(elapsed, std::chrono::milliseconds(1900)) << c.pszCommand;
        EXPECT_TRUE(client.WaitForClose(5000)) << c.pszCommand;
        EXPECT_TRUE(
            WaitUntil([&] { return ThreadCount() <= nThreadsBefore; }, std::chrono::seconds(3)))
            << c.pszCommand << ": " << ThreadCount() << " threads, " << nThreadsBefore << " before";
        EXPECT_EQ(0, core::GetLiveWorkerCount());
    }
}

TEST_F(ServerControlTest, AStopWithIdleWorkersWakesThemAll) {
    CSiteSettings settings = LoopbackSettings();
    settings.m_bUseCompletionPort = FALSE;  // pooled workers, which go idle
    PlanServices({settings});
    const size_t nThreadsBefore = ThreadCount();
    ASSERT_EQ(0, StartServer());
    LineService* pService = CreatedServices().at(0);
    {
        LoopbackClient a, b, c;
        for (LoopbackClient* pClient : {&a, &b, &c}) {
            ASSERT_TRUE(pClient->Connect(pService->GetListenPort(FALSE)));
            EXPECT_EQ("x", pClient->Ask("ECHO x"));
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return pService->m_nFinished == 3; }));
    // A finished connection does not yet mean a queued worker, so the queue is awaited separately.
    // The lock is taken anew for each poll, which lets workers enter the queue in between.
    ASSERT_TRUE(WaitUntil([&] {
        CCountedLockHolder lock(&g_IdleWorkerLock);
        return g_IdleWorkers.GetCount() == 3;
    }));
    const auto start = std::chrono::steady_clock::now();
    StopServer();
    // Below the 2 s allowed for connections in flight: a stop that used up that time with only
    // idle workers would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(
        WaitUntil([&] { return ThreadCount() <= nThreadsBefore; }, std::chrono::seconds(3)));
    EXPECT_TRUE(g_IdleWorkers.IsEmpty());
}

// The completion-port threads: as many as the worker-thread setting (none for 0), with a
// dequeue wait of 15 seconds per thread; a site that asks for the model without them serves
// with an accept thread.
TEST_F(ServerControlTest, TheWorkerThreadSettingStartsTheCompletionPortThreads) {
    ResolveFiberFunctions();
    if (!g_bFibersAvailable) {
        GTEST_SKIP() << "this build has no fibers";
    }
    struct Case {
        DWORD dwSetting;
        int nThreads;
        bool bPortModel;
    };
    const int nThreePerProcessor =
        3 * static_cast<int>(std::max(1u, platform::UsableProcessorCount()));
    // With the setting 0 the site still asks for the port model, but the started instance must
    // have its flag cleared and an accept thread instead of an accept key.
    const Case cases[] = {{0, 0, false}, {3, 3, true}, {1, nThreePerProcessor, true}};
    for (const Case& c : cases) {
        WriteWorkerThreads(c.dwSetting);
        CSiteSettings settings = LoopbackSettings();
        settings.m_bUseCompletionPort = TRUE;
        PlanServices({settings});
        ASSERT_EQ(0, StartServer());
        EXPECT_EQ(c.nThreads, core::GetPortThreadCount()) << c.dwSetting;
        // The wait grows with the thread count: 3 threads give 45000 ms, and none give 0.
        EXPECT_EQ(static_cast<DWORD>(c.nThreads) * 15000, core::GetPortThreadWait());
        LineService* pService = CreatedServices().at(0);
        EXPECT_EQ(c.bPortModel, pService->m_bUseCompletionPort != FALSE) << c.dwSetting;
        EXPECT_EQ(c.bPortModel, pService->m_pAcceptKey != nullptr) << c.dwSetting;
        EXPECT_EQ(!c.bPortModel, pService->m_pAcceptThread != nullptr) << c.dwSetting;
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
        EXPECT_EQ("ok", client.Ask("ECHO ok"));
        EXPECT_EQ("BYE", client.Ask("QUIT"));
        // Once the connection has finished, the stop has none in flight to wait for, which keeps
        // each case short.
        ASSERT_TRUE(WaitUntil([&] { return pService->m_nFinished == 1; }));
        StopServer();
        EXPECT_FALSE(IsFiberSchedulerRunning());
    }
}

// Runs each TEST_P of the suite once per model; without it their bodies would not run at all.
// ModelName supplies the last part of each test's name.
INSTANTIATE_TEST_SUITE_P(BothModels, ServerControlModelTest,
                         ::testing::Values(Model::kThreads, Model::kCompletionPort), ModelName);

}  // namespace
