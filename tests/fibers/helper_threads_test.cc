// Helper-thread jobs and the heaps they were posted from.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/thread_heap.h"
#include "fibers/helper_threads.h"
#include "platform/heap.h"
#include "tests/support/wait_until.h"

namespace {

// A worker posts a job and ends (its heap destroyed) before the job has run: the queued job
// must not live in that heap, or running and freeing it touches memory already given back.
TEST(HelperThreadsTest, AJobOutlivesTheHeapItWasPostedFrom) {
    auto pGate = std::make_shared<std::atomic<bool>>(false);
    auto pRan = std::make_shared<std::atomic<int>>(0);
    const HANDLE hHeap = HeapCreate(0, 0, 0);
    ASSERT_NE(nullptr, hHeap);
    {
        CThreadHeapScope heap(hHeap);
        // Captures too large for the small-object buffer, and a string of their own.
        const std::string text(200, 'x');
        core::PostToHelperThread([pGate, pRan, text] {
            while (!pGate->load()) {
                std::this_thread::yield();
            }
            pRan->fetch_add(text.size() == 200 ? 1 : 100);
        });
    }
    EXPECT_EQ(0u, platform::GetHeapBlockCount(hHeap));  // nothing of the job stayed there
    HeapDestroy(hHeap);
    pGate->store(true);
    ASSERT_TRUE(test_support::WaitUntil([&] { return pRan->load() != 0; }));
    EXPECT_EQ(1, pRan->load());
}

TEST(HelperThreadsTest, RunBlockingOffAFiberRunsOnTheCallerAndRethrows) {
    int nRuns = 0;
    core::RunBlocking([&] { ++nRuns; });
    EXPECT_EQ(1, nRuns);
    EXPECT_THROW(core::RunBlocking([] { throw std::runtime_error("job failed"); }),
                 std::runtime_error);
}

}  // namespace
