// Fibers: switching, data, exceptions handled across switches, stacks and their guard page.
#include "platform/fiber.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class FiberTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::AreFibersAvailable()) {
            GTEST_SKIP() << "this build has no fibers";
        }
        m_pMain = ConvertThreadToFiber(this);
        ASSERT_NE(nullptr, m_pMain);
    }
    void TearDown() override {
        if (m_pMain != nullptr) {
            EXPECT_TRUE(ConvertFiberToThread());
        }
    }

    LPVOID m_pMain = nullptr;
};

// A ping-pong between the thread's fiber and a worker fiber, recording the order of steps.
struct PingPong {
    LPVOID pMain = nullptr;
    LPVOID pWorker = nullptr;
    std::vector<std::string> steps;
    LPVOID pSeenData = nullptr;
};

void PingPongProc(LPVOID p) {
    auto* pState = static_cast<PingPong*>(p);
    pState->pSeenData = GetFiberData();
    for (int i = 0; i < 3; ++i) {
        pState->steps.push_back("worker " + std::to_string(i));
        SwitchToFiber(pState->pMain);
    }
    pState->steps.push_back("worker done");
    platform::ExitToFiber(pState->pMain);
}

TEST_F(FiberTest, SwitchesBackAndForthAndEnds) {
    PingPong state;
    state.pMain = m_pMain;
    state.pWorker = CreateFiber(0, &PingPongProc, &state);
    ASSERT_NE(nullptr, state.pWorker);
    EXPECT_EQ(m_pMain, GetCurrentFiber());
    EXPECT_EQ(this, GetFiberData());
    for (int i = 0; i < 4; ++i) {
        state.steps.push_back("main " + std::to_string(i));
        SwitchToFiber(state.pWorker);
    }
    EXPECT_EQ(&state, state.pSeenData);
    const std::vector<std::string> expected = {"main 0", "worker 0", "main 1", "worker 1",
                                               "main 2", "worker 2", "main 3", "worker done"};
    EXPECT_EQ(expected, state.steps);
    DeleteFiber(state.pWorker);
}

TEST_F(FiberTest, StacksAreAtLeastTheMinimumAndGuarded) {
    struct Case {
        SIZE_T nAsked;
        SIZE_T nAtLeast;
    };
    const Case cases[] = {{0, MIN_FIBER_STACK_SIZE},
                          {4096, MIN_FIBER_STACK_SIZE},
                          {MIN_FIBER_STACK_SIZE + 1, MIN_FIBER_STACK_SIZE + 1},
                          {1 << 20, 1 << 20}};
    for (const Case& c : cases) {
        LPVOID pFiber = CreateFiber(c.nAsked, &PingPongProc, nullptr);
        ASSERT_NE(nullptr, pFiber);
        EXPECT_GE(platform::GetFiberStackSize(pFiber), c.nAtLeast) << c.nAsked;
        DeleteFiber(pFiber);
    }
    EXPECT_EQ(0u, platform::GetFiberStackSize(m_pMain));
}

// A fiber that goes deep once, then waits shallow: its live frame must survive a trim of the
// pages below it, and going deep again works on the fresh pages.
struct DeepThenShallow {
    LPVOID pMain = nullptr;
    int nDeepSum = 0;
    std::string strLive;
    bool bDone = false;
};

// Touches about 96 KB of stack and returns a sum of what it wrote there.
[[gnu::noinline]] int TouchDeep(int nDepth) {
    volatile char page[4096];
    for (size_t i = 0; i < sizeof(page); i += 512) {
        page[i] = static_cast<char>(nDepth + i);
    }
    const int nBelow = nDepth > 0 ? TouchDeep(nDepth - 1) : 0;
    return nBelow + page[0];
}

void DeepThenShallowProc(LPVOID p) {
    auto* pState = static_cast<DeepThenShallow*>(p);
    {
        // Its own block: the fiber leaves through ExitToFiber, which runs no destructor.
        const std::string live = "kept in the frame that waits";
        for (int i = 0; i < 2; ++i) {
            pState->nDeepSum += TouchDeep(24);
            SwitchToFiber(pState->pMain);  // waits here, shallow, while the pages below are trimmed
            pState->strLive = live;
        }
    }
    pState->bDone = true;
    platform::ExitToFiber(pState->pMain);
}

// The fiber ended with its live frame intact and both deep runs summed right.
void ExpectEndedWhole(const DeepThenShallow& state) {
    EXPECT_TRUE(state.bDone);
    EXPECT_EQ("kept in the frame that waits", state.strLive);
    int nExpected = 0;
    for (int d = 0; d <= 24; ++d) {
        nExpected += static_cast<char>(d);
    }
    EXPECT_EQ(2 * nExpected, state.nDeepSum);
}

TEST_F(FiberTest, TrimmingAWaitingFiberKeepsItsLiveFrames) {
    DeepThenShallow state;
    state.pMain = m_pMain;
    LPVOID pFiber = CreateFiber(0, &DeepThenShallowProc, &state);
    ASSERT_NE(nullptr, pFiber);
    EXPECT_EQ(0u, platform::TrimFiberStack(m_pMain));  // a thread's own fiber: nothing
    SwitchToFiber(pFiber);
    const SIZE_T nTrimmed = platform::TrimFiberStack(pFiber);
    EXPECT_GE(nTrimmed, 64u * 1024);  // the deep pages below the waiting frame
    EXPECT_LT(nTrimmed, platform::GetFiberStackSize(pFiber));
    SwitchToFiber(pFiber);  // deep again, on pages given back
    EXPECT_EQ("kept in the frame that waits", state.strLive);
    EXPECT_GT(platform::TrimFiberStack(pFiber), 0u);
    SwitchToFiber(pFiber);
    ExpectEndedWhole(state);
    EXPECT_EQ(0u, platform::TrimFiberStack(pFiber));  // ended: nothing
    DeleteFiber(pFiber);
}

TEST_F(FiberTest, PackingAWaitingFiberKeepsOnlyItsLiveBytes) {
    DeepThenShallow state;
    state.pMain = m_pMain;
    LPVOID pFiber = CreateFiber(0, &DeepThenShallowProc, &state);
    ASSERT_NE(nullptr, pFiber);
    EXPECT_EQ(0u, platform::PackFiberStack(m_pMain, 1 << 20));  // a thread's own fiber: nothing
    SwitchToFiber(pFiber);
    EXPECT_GE(platform::GetFiberResidentBytes(pFiber), 64u * 1024);  // the deep pages
    EXPECT_EQ(0u, platform::PackFiberStack(pFiber, 16));             // more live bytes than that
    const SIZE_T nPacked = platform::PackFiberStack(pFiber, 64 * 1024);
    ASSERT_GT(nPacked, 0u);
    EXPECT_EQ(nPacked, platform::GetFiberPackedBytes(pFiber));
    EXPECT_EQ(0u, platform::GetFiberResidentBytes(pFiber));      // every page given back
    EXPECT_EQ(0u, platform::PackFiberStack(pFiber, 64 * 1024));  // packed already
    EXPECT_EQ(0u, platform::TrimFiberStack(pFiber));
    SwitchToFiber(pFiber);  // its bytes come back first; deep again on fresh pages
    EXPECT_EQ("kept in the frame that waits", state.strLive);
    EXPECT_EQ(0u, platform::GetFiberPackedBytes(pFiber));
    EXPECT_GT(platform::PackFiberStack(pFiber, 64 * 1024), 0u);
    SwitchToFiber(pFiber);
    ExpectEndedWhole(state);
    EXPECT_EQ(0u, platform::PackFiberStack(pFiber, 64 * 1024));  // ended: nothing
    DeleteFiber(pFiber);
}

TEST_F(FiberTest, APackedFiberThatIsDeletedFreesItsBytes) {
    PingPong state;
    state.pMain = m_pMain;
    LPVOID pFiber = CreateFiber(0, &PingPongProc, &state);
    ASSERT_NE(nullptr, pFiber);
    SwitchToFiber(pFiber);  // its frames own nothing while it waits
    ASSERT_GT(platform::PackFiberStack(pFiber, 64 * 1024), 0u);
    DeleteFiber(pFiber);  // the sanitizer tree's leak check sees the copy go
}

TEST_F(FiberTest, ARequestWithoutStartRoutineFails) {
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateFiber(0, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

// Two fibers each inside a catch block when they switch: each ends its own exception.
struct Exceptions {
    LPVOID pMain = nullptr;
    std::vector<std::string> seen;
};

void CatchAndSwitchProc(LPVOID p) {
    auto* pState = static_cast<Exceptions*>(p);
    try {
        throw std::runtime_error("fiber's own");
    } catch (const std::exception& e) {
        SwitchToFiber(pState->pMain);  // the thread's fiber throws and catches meanwhile
        pState->seen.push_back(e.what());
        try {
            throw;  // the exception being handled is still this fiber's
        } catch (const std::exception& again) {
            pState->seen.push_back(again.what());
        }
    }
    EXPECT_EQ(0, std::uncaught_exceptions());
    platform::ExitToFiber(pState->pMain);
}

TEST_F(FiberTest, ExceptionsBeingHandledBelongToTheirFiber) {
    Exceptions state;
    state.pMain = m_pMain;
    LPVOID pFiber = CreateFiber(0, &CatchAndSwitchProc, &state);
    ASSERT_NE(nullptr, pFiber);
    SwitchToFiber(pFiber);
    try {
        throw std::logic_error("main's own");
    } catch (const std::exception& e) {
        SwitchToFiber(pFiber);  // the fiber finishes its handler
        state.seen.push_back(e.what());
    }
    const std::vector<std::string> expected = {"fiber's own", "fiber's own", "main's own"};
    EXPECT_EQ(expected, state.seen);
    DeleteFiber(pFiber);
}

// Many fibers on several threads at once, each thread with its own.
struct Counter {
    LPVOID pMain = nullptr;
    int nTurns = 0;
};

void CountingProc(LPVOID p) {
    auto* pCounter = static_cast<Counter*>(p);
    for (;;) {
        ++pCounter->nTurns;
        SwitchToFiber(pCounter->pMain);
    }
}

TEST_F(FiberTest, ThreadsRunTheirOwnFibers) {
    std::vector<std::thread> threads;
    std::vector<int> results(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &results] {
            LPVOID pMain = ConvertThreadToFiber(nullptr);
            std::vector<Counter> counters(16);
            std::vector<LPVOID> fibers;
            for (Counter& counter : counters) {
                counter.pMain = pMain;
                fibers.push_back(CreateFiber(0, &CountingProc, &counter));
            }
            for (int round = 0; round < 100; ++round) {
                for (LPVOID pFiber : fibers) {
                    SwitchToFiber(pFiber);
                }
            }
            for (size_t i = 0; i < fibers.size(); ++i) {
                results[t] += counters[i].nTurns;
                DeleteFiber(fibers[i]);  // suspended, owns nothing
            }
            ConvertFiberToThread();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int nTurns : results) {
        EXPECT_EQ(16 * 100, nTurns);
    }
}

// The guard page below a stack stops an overflow at once.
struct Overflow {
    LPVOID pMain = nullptr;
};

int Recurse(volatile char* pPrevious, int nDepth) {
    volatile char buffer[1024];
    if (nDepth > (1 << 30)) {
        return 0;  // never: the guard page ends it long before
    }
    buffer[0] = static_cast<char>(nDepth);
    buffer[1023] = pPrevious != nullptr ? pPrevious[0] : 0;
    return Recurse(buffer, nDepth + 1) + buffer[512];
}

void OverflowProc(LPVOID) {
    Recurse(nullptr, 0);
}

TEST_F(FiberTest, AnOverflowHitsTheGuardPage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reports the overflow itself";
#endif
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        LPVOID pMain = ConvertThreadToFiber(nullptr);
        (void)pMain;
        LPVOID pFiber = CreateFiber(0, &OverflowProc, nullptr);
        SwitchToFiber(pFiber);
        _exit(0);  // never reached
    }
    int nStatus = 0;
    ASSERT_EQ(child, waitpid(child, &nStatus, 0));
    ASSERT_TRUE(WIFSIGNALED(nStatus));
    EXPECT_EQ(SIGSEGV, WTERMSIG(nStatus));
}

}  // namespace
