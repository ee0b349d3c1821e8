// The handle table: closing, reuse, duplication and closing under a waiting thread.
#include "platform/handles.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::WaitUntil;

// Checks what a handle value means over its life, using events and a semaphore as the objects. A
// value names its object until it is closed and is refused afterwards, while the object itself
// lives on through duplicates and through threads already waiting on it. The two tests that close
// a handle under a waiter first poll WaiterCount, so that the close really falls inside the wait.
// The last test drops that ordering and lets two threads race on a shared handle.
TEST(HandlesTest, ClosingTwiceFailsTheSecondTime) {
    HANDLE hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(hEvent));
    EXPECT_FALSE(CloseHandle(hEvent));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(hEvent));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(HandlesTest, ValuesAreNotReusedAndNeverNullOrPseudo) {
    std::set<HANDLE> seen;
    for (int i = 0; i < 1000; ++i) {
        HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_NE(h, GetCurrentThread());
        // The handle is closed in every round, so a table that handed out freed values again would
        // soon repeat one and make this insert fail.
        EXPECT_TRUE(seen.insert(h).second);
        CloseHandle(h);
    }
}

TEST(HandlesTest, CountFollowsCreateAndClose) {
    // Later counts are compared with this one, because other handles may already be open in the
    // process.
    const size_t nBefore = platform::HandleCount();
    HANDLE h1 = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE h2 = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    EXPECT_EQ(platform::HandleCount(), nBefore + 2);
    CloseHandle(h1);
    CloseHandle(h2);
    EXPECT_EQ(platform::HandleCount(), nBefore);
}

TEST(HandlesTest, PseudoHandlesCloseHarmlessly) {
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
    EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(HandlesTest, DuplicateNamesTheSameObjectAndOutlivesTheOriginal) {
    HANDLE hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE hCopy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), hEvent, GetCurrentProcess(), &hCopy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_NE(hCopy, hEvent);
    // The event is manual-reset, so the wait on the copy does not clear the signal and ResetEvent
    // has to.
    SetEvent(hEvent);
    EXPECT_EQ(WaitForSingleObject(hCopy, 0), WAIT_OBJECT_0);
    CloseHandle(hEvent);
    ResetEvent(hCopy);
    // The original is closed by now, so the reset and this wait can only work if the copy keeps
    // the event alive.
    EXPECT_EQ(WaitForSingleObject(hCopy, 0), WAIT_TIMEOUT);
    // DUPLICATE_CLOSE_SOURCE closes the source handle.
    HANDLE hThird = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), hCopy, GetCurrentProcess(), &hThird, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_FALSE(CloseHandle(hCopy));
    EXPECT_TRUE(CloseHandle(hThird));
    // Only this process is accepted, and only a live handle.
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), hThird, GetCurrentProcess(), &hCopy, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // hEvent is closed as well, yet the null process decides the error code.
    EXPECT_FALSE(DuplicateHandle(nullptr, hEvent, GetCurrentProcess(), &hCopy, 0, FALSE, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(HandlesTest, ClosingWhileAnotherThreadWaitsReachesNoOtherObject) {
    HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Starts as a value the test does not expect, so only a finished wait can make it pass.
    DWORD dwResult = WAIT_FAILED;
    std::thread waiter([&] { dwResult = WaitForSingleObject(hEvent, 300); });
    // Without this the close could come before the wait begins, and the wait would then fail on a
    // closed handle.
    ASSERT_TRUE(WaitUntil([&] { return platform::WaiterCount(hEvent) == 1; }));
    ASSERT_TRUE(CloseHandle(hEvent));
    // New objects made now get new values; signalling them does not touch the waiter.
    HANDLE hOther = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_NE(hOther, hEvent);
    SetEvent(hOther);
    EXPECT_FALSE(SetEvent(hEvent));
    waiter.join();
    // Closing the handle neither wakes the waiter nor fails its wait, which runs to its 300 ms
    // limit.
    EXPECT_EQ(dwResult, WAIT_TIMEOUT);
    CloseHandle(hOther);
}

TEST(HandlesTest, ObjectClosedUnderAWaiterCanStillBeSignalledThroughADuplicate) {
    HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE hCopy = nullptr;
    DuplicateHandle(GetCurrentProcess(), hEvent, GetCurrentProcess(), &hCopy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    DWORD dwResult = WAIT_FAILED;
    std::thread waiter([&] { dwResult = WaitForSingleObject(hEvent, 5000); });
    // The thread waits through hEvent but is counted through hCopy, since waiters belong to the
    // object, not to the handle.
    ASSERT_TRUE(WaitUntil([&] { return platform::WaiterCount(hCopy) == 1; }));
    CloseHandle(hEvent);
    SetEvent(hCopy);
    waiter.join();
    // The signal ends the wait long before its limit of 5000 ms.
    EXPECT_EQ(dwResult, WAIT_OBJECT_0);
    CloseHandle(hCopy);
}

TEST(HandlesTest, ConcurrentCloseAndUseNeverCrash) {
    // Threads create, signal, wait on and close their own and each other's handles at once.
    constexpr int kRounds = 2000;
    std::atomic<HANDLE> shared{nullptr};
    std::thread closer([&] {
        for (int i = 0; i < kRounds; ++i) {
            HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            // The exchange gives each replaced handle to this thread alone, so each is closed
            // once. The first round gets null and closes nothing.
            HANDLE hOld = shared.exchange(h);
            if (hOld != nullptr) {
                CloseHandle(hOld);
            }
        }
    });
    std::thread user([&] {
        for (int i = 0; i < kRounds; ++i) {
            HANDLE h = shared.load();
            SetEvent(h);  // may name a closed handle: fails, never crashes
            // A timeout of zero keeps the loop from blocking. Its result depends on the race and
            // is not checked.
            WaitForSingleObject(h, 0);
        }
    });
    closer.join();
    user.join();
    // The handle from the last round was never replaced, so it is closed here, after both threads
    // have ended.
    CloseHandle(shared.load());
}

}  // namespace
