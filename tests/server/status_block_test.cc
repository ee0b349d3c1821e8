// Status blocks: the counters at their offsets as another process reads them.
#include "server/status_block.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/filemap.h"
#include "platform/handles.h"
#include "platform/shm.h"
#include "platform/sync.h"
#include "server/server_control.h"
#include "server/server_instance.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::LineService;
using test_support::LoopbackClient;
using test_support::LoopbackSettings;
using test_support::ReadShared;
using test_support::WaitUntil;

// A view of a named block as a monitoring process opens it.
class ExternalView {
  public:
    // With bCreate the block comes into being here, before the server looks for it; without it,
    // only a block that already exists can be opened, so a missing one shows as IsOpen() == false.
    // A size of 0 in MapViewOfFile maps the whole block.
    explicit ExternalView(const CString& strName, bool bCreate = false) {
        m_hMapping = bCreate ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                  STATUS_BLOCK_SIZE, strName)
                             : OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, strName);
        if (m_hMapping != nullptr) {
            m_pView = static_cast<BYTE*>(MapViewOfFile(m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        }
    }
    // Each handle is tested by itself, because the mapping may have succeeded where the view
    // failed.
    ~ExternalView() {
        if (m_pView != nullptr) {
            UnmapViewOfFile(m_pView);
        }
        if (m_hMapping != nullptr) {
            CloseHandle(m_hMapping);
        }
    }
    bool IsOpen() const { return m_pView != nullptr; }
    // Needs an open view and an offset that leaves four bytes inside the block; neither is checked
    // here, so the tests assert IsOpen() first. The copy goes byte by byte and asks nothing of the
    // alignment.
    DWORD At(int nOffset) const {
        DWORD dw;
        std::memcpy(&dw, m_pView + nOffset, sizeof(dw));
        return dw;
    }
    void Set(int nOffset, DWORD dw) { std::memcpy(m_pView + nOffset, &dw, sizeof(dw)); }
    std::string Text(int nOffset) const { return reinterpret_cast<const char*>(m_pView + nOffset); }

  private:
    HANDLE m_hMapping = nullptr;
    // Stays null when either the mapping or the view could not be had; IsOpen() relies on that.
    BYTE* m_pView = nullptr;
};

class StatusBlockTest : public test_support::LineServiceTest {};

TEST_F(StatusBlockTest, CountersStandAtTheirOffsetsAfterKConnections) {
    CSiteSettings settings = LoopbackSettings();
    // With port 0 the system picks a free port, so the client must ask GetListenPort for the real
    // one.
    settings.m_nPort = 0;
    settings.m_nSecurePort = 4443;
    PlanServices({settings});
    ASSERT_EQ(0, StartServer());
    LineService* pService = CreatedServices().at(0);
    // Each connection receives 9 + 6 = 15 bytes and sends 4 + 5 = 9, line ends included. Four
    // connections therefore make 60 bytes received and 36 sent.
    constexpr int K = 4;
    for (int i = 0; i < K; ++i) {
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
        EXPECT_EQ("hi", client.Ask("ECHO hi"));  // 9 bytes in, 4 out
        EXPECT_EQ("BYE", client.Ask("QUIT"));    // 6 bytes in, 5 out
    }
    // Opened by name and not created, so a block that the server failed to publish makes the
    // assertion below fail.
    const ExternalView global(core::GlobalStatusBlockName());
    ASSERT_TRUE(global.IsOpen());
    const ExternalView instance(core::InstanceStatusBlockName(0));
    ASSERT_TRUE(instance.IsOpen());
    // The client sees BYE before the server has given the connection's slot back: wait for the
    // count of connections and for both active counts to come back to zero.
    ASSERT_TRUE(WaitUntil([&] {
        return ReadShared(pService->m_pStatus->m_nConnections) == K && global.At(8) == 0 &&
               instance.At(84) == 0;
    }));
    // Plain numbers instead of structure members, so that a field moved within the structure fails
    // here even though the server itself would still agree with its own layout. Offset 12 is left
    // out because the start time has no fixed value.
    const struct {
        int nOffset;
        DWORD dwExpected;
    } globalFields[] = {
        {0, STATUS_BLOCK_VERSION},
        {4, 1},
        {8, 0},
        {16, K},
        {20, 9 * K},
        {24, 15 * K},
        {28, 0},
        {32, 0},
        {36, 0},
    };
    for (const auto& field : globalFields) {
        EXPECT_EQ(field.dwExpected, global.At(field.nOffset)) << "global offset " << field.nOffset;
    }
    EXPECT_GT(global.At(12), 1600000000u);  // a start time in seconds since 1970

    // Offset 76 repeats the secure port from the settings. Offset 80 holds the address in network
    // byte order, so its bytes in memory are 127, 0, 0, 1. The counters from 92 on follow the same
    // sums as in the global block.
    const struct {
        int nOffset;
        DWORD dwExpected;
    } instanceFields[] = {
        {0, STATUS_BLOCK_VERSION},
        {4, 0},
        {72, 0},
        {76, 4443},
        {80, htonl(INADDR_LOOPBACK)},
        {84, 0},
        {92, K},
        {96, 9 * K},
        {100, 15 * K},
        {104, 0},
        {108, 0},
        {112, 0},
        {116, 0},
    };
    for (const auto& field : instanceFields) {
        EXPECT_EQ(field.dwExpected, instance.At(field.nOffset))
            << "instance offset " << field.nOffset;
    }
    // The exact start time can't be known, so a lower bound in the year 2020 tells a real time
    // from zero or a tick count.
    EXPECT_GT(instance.At(88), 1600000000u);
}

// Counters that many workers raise at once must lose no update: 12 threads with 15 connections
// each give 180 connections, 180 * 9 = 1620 bytes sent and 180 * 15 = 2700 received. An update
// made without synchronisation would leave a total too low.
TEST_F(StatusBlockTest, ManyClientsAtOnceAreCountedExactly) {
    PlanServices({LoopbackSettings()});
    ASSERT_EQ(0, StartServer());
    LineService* pService = CreatedServices().at(0);
    constexpr int kThreads = 12;
    constexpr int kConnections = 15;
    std::vector<std::thread> threads;
    std::atomic<int> nAnswered{0};
    for (int t = 0; t < kThreads; ++t) {
        // The lambda holds references to the locals of the test, which stay valid because the
        // threads are joined before the test goes on.
        threads.emplace_back([&] {
            for (int i = 0; i < kConnections; ++i) {
                LoopbackClient client;
                // The chain stops at the first step that fails, so only a connection with both
                // right answers counts. A shortfall then shows in nAnswered and not merely as a
                // wrong total in the block.
                if (client.Connect(pService->GetListenPort(FALSE)) &&
                    client.Ask("ECHO hi") == "hi" && client.Ask("QUIT") == "BYE") {
                    ++nAnswered;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(kThreads * kConnections, nAnswered);
    constexpr DWORD kTotal = kThreads * kConnections;
    // The joined clients have their answers, but the server may still be adding up the last
    // connections; the byte totals are compared only once the count has reached 180.
    ASSERT_TRUE(
        WaitUntil([&] { return ReadShared(pService->m_pStatus->m_nConnections) == kTotal; }));
    EXPECT_EQ(kTotal * 9, ReadShared(pService->m_pStatus->m_nBytesSent));
    EXPECT_EQ(kTotal * 15, ReadShared(pService->m_pStatus->m_nBytesReceived));
    // A connection adds to the global block after its instance's: wait for that too.
    EXPECT_TRUE(WaitUntil([&] { return ReadShared(g_pStatusBlock->m_nConnections) == kTotal; }))
        << ReadShared(g_pStatusBlock->m_nConnections);
    EXPECT_TRUE(WaitUntil([&] { return GetActiveConnectionCount() == 0; }));
    EXPECT_EQ(0, ReadShared(pService->m_pStatus->m_nActive));
}

TEST_F(StatusBlockTest, ActiveCountsIncludeTheConnectionThatAsks) {
    PlanServices({LoopbackSettings()});
    ASSERT_EQ(0, StartServer());
    LineService* pService = CreatedServices().at(0);
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
    // The template is expanded by the connection's own worker while the connection is open, so
    // both active counts include it.
    EXPECT_EQ("1 1", client.Ask("EXPAND %statactive% %serviceactive%"));
    EXPECT_EQ(1, GetActiveConnectionCount());
    // A connection is added to the totals when it ends, not when it starts: the one that asks
    // still reads 0 for both, next to one running service.
    EXPECT_EQ("0 1 0", client.Ask("EXPAND %statconnections% %statservices% %serviceconnections%"));
    EXPECT_EQ("BYE", client.Ask("QUIT"));
    // Without this wait the next client could connect while the first is still being counted, and
    // read 0 for the totals.
    ASSERT_TRUE(WaitUntil([&] { return GetActiveConnectionCount() == 0; }));
    LoopbackClient next;
    ASSERT_TRUE(next.Connect(pService->GetListenPort(FALSE)));
    // The first connection has ended and counts; the second, which asks, does not count yet.
    EXPECT_EQ("1 1", next.Ask("EXPAND %statconnections% %serviceconnections%"));
}

TEST_F(StatusBlockTest, TheServiceNameKeepsAtMost63Characters) {
    PlanServices({LoopbackSettings()});
    ASSERT_EQ(0, StartServer());
    LineService* pService = CreatedServices().at(0);
    // Seven characters more than fit: the 64th byte of the field is needed for the terminating
    // zero. The name must be cut there and not run into the field behind it.
    pService->SetStatusServiceName(std::string(70, 'n').c_str());
    EXPECT_EQ(std::string(63, 'n'), std::string(pService->m_pStatus->m_szServiceName));
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
    EXPECT_EQ(std::string(63, 'n'), client.Ask("EXPAND %servicename%"));
}

TEST_F(StatusBlockTest, ABlockAnotherProcessHoldsKeepsItsServiceCounters) {
    // Another process holds the instance block with old values in it.
    ExternalView other(core::InstanceStatusBlockName(0), true);
    ASSERT_TRUE(other.IsOpen());
    // Values are set before the start, since the test is about what the start does to a block it
    // finds. The counter at 92 belongs to the server and begins again, while those at 116 and 128
    // belong to the service and go on.
    other.Set(92, 99);  // connections: zeroed at the start
    other.Set(116, 7);  // a service counter: kept
    other.Set(128, 3);
    PlanServices({LoopbackSettings()});
    ASSERT_EQ(0, StartServer());
    EXPECT_EQ(0u, other.At(92));
    EXPECT_EQ(7u, other.At(116));
    EXPECT_EQ(3u, other.At(128));
    // Takes the byte offset of the counter. That the other view then reads 8 also proves that the
    // server joined the existing block and did not make a second one.
    CreatedServices().at(0)->IncrementStatusCounter(116);
    EXPECT_EQ(8u, other.At(116));
}

TEST_F(StatusBlockTest, AMutexHeldElsewhereDelaysTheStartOnlyBriefly) {
    // Another holder takes the global block's mutex and keeps it.
    std::atomic<bool> bHeld{false};
    // Tells the holder to let go. A mutex belongs to the thread that took it, so the holder thread
    // must release it itself.
    std::atomic<bool> bRelease{false};
    std::thread holder([&] {
        // Created without ownership and then waited for, which works the same whether or not the
        // mutex already exists.
        const HANDLE hMutex = CreateMutexA(nullptr, FALSE, core::GlobalStatusMutexName());
        WaitForSingleObject(hMutex, INFINITE);
        bHeld = true;
        while (!bRelease) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ReleaseMutex(hMutex);
        CloseHandle(hMutex);
    });
    // The start may only be tried once the mutex is really taken; otherwise the server could get
    // it first and the test would show nothing.
    ASSERT_TRUE(WaitUntil([&] { return bHeld.load(); }));
    PlanServices({LoopbackSettings()});
    const auto start = std::chrono::steady_clock::now();
    // The holder does not let go until after the checks, so this returns only if the server gives
    // up waiting for the mutex and goes on without it.
    EXPECT_EQ(0, StartServer());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    ASSERT_NE(nullptr, g_pStatusBlock);
    // Giving up on the mutex must not mean giving up on the block: version and instance count are
    // filled in all the same.
    EXPECT_EQ(static_cast<LONG>(STATUS_BLOCK_VERSION), g_pStatusBlock->m_nVersion);
    EXPECT_EQ(1, g_pStatusBlock->m_nInstances);
    // Must come before the join, as the holder loops until it sees the flag.
    bRelease = true;
    holder.join();
}

TEST_F(StatusBlockTest, ABlockThatIsNotTheServersOwnIsReplacedAndReported) {
    // A block of the right name, held open, but readable by others: never reused.
    ExternalView other(core::GlobalStatusBlockName(), true);
    ASSERT_TRUE(other.IsOpen());
    // A mark at the offset of the connection count. It must not turn up in the server's block, and
    // it must still stand in this one.
    other.Set(16, 1234);
    const std::string path = platform::SharedObjectPath("map", core::GlobalStatusBlockName().Str());
    ASSERT_FALSE(path.empty());
    // Opens the file behind the named block to group and others. This alone makes the server
    // refuse the block, as its name is right.
    std::filesystem::permissions(
        path, std::filesystem::perms::group_read | std::filesystem::perms::others_read,
        std::filesystem::perm_options::add);
    ASSERT_EQ(0, StartServer());
    ASSERT_NE(nullptr, g_pStatusBlock);
    EXPECT_EQ(0u, g_pStatusBlock->m_nConnections);
    EXPECT_EQ(1234u, other.At(16));  // the foreign block was left alone
    EXPECT_NE(std::string::npos, EventLogText().find("replaced")) << EventLogText();
}

// Minus one keeps "no global block" apart from "no connection open", which is 0. The service is
// started directly, so it has an instance block but no global one, and its connections must cope
// with that.
TEST_F(StatusBlockTest, WithoutAGlobalBlockTheCountIsMinusOneAndConnectionsRun) {
    EXPECT_EQ(-1, GetActiveConnectionCount());
    LineService* pService = MakeService(LoopbackSettings());
    ASSERT_EQ(0, pService->Start(0));  // no StartServer: no global block
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
    // The instance counter still works. It reads 0 because the connection that asks has not ended.
    EXPECT_EQ("0", client.Ask("EXPAND %serviceconnections%"));
    EXPECT_EQ(-1, GetActiveConnectionCount());
}

}  // namespace
