// Registry connections of threads that come and go: ordinary threads borrow a connection from
// the pool for each call, threads that run fibers keep theirs and hand it to the pool when they
// end, and the descriptors on the database return to their idle level once the threads ended.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/fiber.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_pool.h"
#include "platform/registry/registry_transaction.h"
#include "tests/support/process_resources.h"
#include "tests/support/temp_registry.h"

namespace {

using platform::registry_detail::ConnectionPool;
using platform::registry_detail::kMaxPooledConnections;
using test_support::CountDescriptorsOn;

class RegistryThreadsTest : public test_support::TempRegistryTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Threads", m_key.Out()));
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExA(m_key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2));
    }

    // Reads the value through a fresh handle.
    static void ReadValue() {
        HKEY hKey = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Threads", 0, KEY_READ, &hKey));
        char data[8] = {};
        DWORD cbData = sizeof data;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(hKey, "v", nullptr, nullptr,
                                                  reinterpret_cast<BYTE*>(data), &cbData));
        EXPECT_STREQ("x", data);
        RegCloseKey(hKey);
    }

    // Runs body on nThreads threads at once, several times over.
    template <class Body>
    static void Bursts(int nBursts, int nThreads, Body body) {
        for (int burst = 0; burst < nBursts; ++burst) {
            std::atomic<int> nReady{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < nThreads; ++i) {
                threads.emplace_back([&] {
                    ++nReady;
                    while (nReady.load() < nThreads) {
                        std::this_thread::yield();
                    }
                    body();
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
        }
    }

    test_support::ScopedKey m_key;
};

TEST_F(RegistryThreadsTest, ThreadsBorrowConnectionsFromThePool) {
    const int nIdle = CountDescriptorsOn(RegistryPath());
    Bursts(5, 200, [] {
        for (int i = 0; i < 20; ++i) {
            ReadValue();
        }
    });
    // A connection per thread that ended would leave a descriptor each behind (SQLite keeps a
    // closed connection's descriptor while other connections of the process are open): 1,000
    // here. The pool's connections (a database and a log descriptor each) remain, and under a
    // heavy load a few threads that waited in vain for one opened their own.
    EXPECT_LE(CountDescriptorsOn(RegistryPath()), nIdle + 2 * kMaxPooledConnections + 48);
    EXPECT_LE(ConnectionPool::Instance().CountedConnections(), kMaxPooledConnections);
    EXPECT_EQ(ConnectionPool::Instance().CountedConnections(),
              ConnectionPool::Instance().IdleConnections());
}

TEST_F(RegistryThreadsTest, TransactionHoldsItsConnectionUntilItEnds) {
    {
        platform::RegistryTransaction transaction;
        ASSERT_EQ(ERROR_SUCCESS, transaction.Status());
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExA(m_key, "w", 0, REG_SZ, reinterpret_cast<const BYTE*>("y"), 2));
        const int nIdleBefore = ConnectionPool::Instance().IdleConnections();
        ReadValue();  // the same connection: it does not go back between calls
        EXPECT_EQ(nIdleBefore, ConnectionPool::Instance().IdleConnections());
        EXPECT_EQ(ERROR_SUCCESS, transaction.Commit());
    }
    char data[8] = {};
    DWORD cbData = sizeof data;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(m_key, "w", nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(data), &cbData));
    EXPECT_STREQ("y", data);
}

TEST_F(RegistryThreadsTest, FiberThreadsKeepTheirConnectionAndHandItOverAtTheEnd) {
    if (!platform::AreFibersAvailable()) {
        GTEST_SKIP() << "no fibers in this build";
    }
    ReadValue();
    const int nIdle = CountDescriptorsOn(RegistryPath());
    // As many as a completion-port scheduler has port threads, started and stopped again.
    Bursts(5, 4, [] {
        ASSERT_NE(nullptr, ConvertThreadToFiber(nullptr));
        for (int i = 0; i < 20; ++i) {
            ReadValue();
        }
        ConvertFiberToThread();
    });
    EXPECT_LE(CountDescriptorsOn(RegistryPath()), nIdle + 2 * kMaxPooledConnections + 2);
    EXPECT_LE(ConnectionPool::Instance().CountedConnections(), kMaxPooledConnections);
}

// A snapshot (or a transaction) is per thread: a fiber switched in while one is open would join
// it. Debug and sanitizer trees stop the process at such a switch; a switch after the end is fine.
void SwitchBackFiber(LPVOID pMain) {
    SwitchToFiber(pMain);
}

void SwitchWhileOpen(bool bSnapshot) {
    LPVOID pMain = ConvertThreadToFiber(nullptr);
    LPVOID pOther = CreateFiber(0, &SwitchBackFiber, pMain);
    {
        std::unique_ptr<platform::RegistrySnapshot> pSnapshot;
        std::unique_ptr<platform::RegistryTransaction> pTransaction;
        if (bSnapshot) {
            pSnapshot = std::make_unique<platform::RegistrySnapshot>();
        } else {
            pTransaction = std::make_unique<platform::RegistryTransaction>();
        }
        SwitchToFiber(pOther);
    }
    std::_Exit(0);
}

TEST_F(RegistryThreadsTest, AFiberSwitchInsideASnapshotOrATransactionStopsTheProcess) {
    if (!platform::AreFibersAvailable() || !platform::kChecksNoSwitchRegions) {
        GTEST_SKIP() << "no fibers, or a tree without the check";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(SwitchWhileOpen(true), "fiber switch inside a registry snapshot");
    EXPECT_DEATH(SwitchWhileOpen(false), "fiber switch inside a registry snapshot or transaction");
    // Outside both, the switch goes through.
    std::thread([] {
        LPVOID pMain = ConvertThreadToFiber(nullptr);
        LPVOID pOther = CreateFiber(0, &SwitchBackFiber, pMain);
        { platform::RegistrySnapshot snapshot; }
        SwitchToFiber(pOther);
        DeleteFiber(pOther);
        ConvertFiberToThread();
    }).join();
}

}  // namespace
