// Waits: time-outs, several objects, failures and the stop hook.
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::WaitUntil;
using Clock = std::chrono::steady_clock;

TEST(WaitTest, FiniteTimeOutWaitsAtLeastThatLong) {
    HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(hEvent, 60), WAIT_TIMEOUT);
    // Only the lower bound is checked, since a busy machine may wake the thread late.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60));
    CloseHandle(hEvent);
}

TEST(WaitTest, InfiniteWaitEndsWhenSignalled) {
    HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Starts as a failure because WAIT_OBJECT_0 is 0, which a zero start value would match even if
    // the wait never stored a result.
    DWORD dwResult = WAIT_FAILED;
    std::thread waiter([&] { dwResult = WaitForSingleObject(hEvent, INFINITE); });
    // Once the event counts one waiter, the thread is really blocked, so SetEvent has to wake it
    // rather than be found already set.
    ASSERT_TRUE(WaitUntil([&] { return platform::WaiterCount(hEvent) == 1; }));
    SetEvent(hEvent);
    waiter.join();
    EXPECT_EQ(dwResult, WAIT_OBJECT_0);
    CloseHandle(hEvent);
}

TEST(WaitTest, MultipleReturnsTheIndexOfTheSignalledObject) {
    HANDLE handles[4];
    for (HANDLE& h : handles) {
        h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 0), WAIT_TIMEOUT);
    // Already signalled: the lowest index wins, and only that event is taken.
    SetEvent(handles[3]);
    // Event 3 was set before event 1, so a first result of 1 shows that position decides, not the
    // order of signalling. The events reset themselves when taken, which leaves only 3 for the
    // second call.
    SetEvent(handles[1]);
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 0), WAIT_OBJECT_0 + 3);
    // Signalled while the wait blocks.
    for (int index : {2, 0, 3}) {
        DWORD dwResult = WAIT_FAILED;
        std::thread waiter([&] { dwResult = WaitForMultipleObjects(4, handles, FALSE, 5000); });
        // Each round waits until the thread is queued on the event about to be set, so the wake-up
        // path is tested and not the immediate check.
        ASSERT_TRUE(WaitUntil([&] { return platform::WaiterCount(handles[index]) == 1; }));
        SetEvent(handles[index]);
        waiter.join();
        EXPECT_EQ(dwResult, WAIT_OBJECT_0 + index);
        // The wait left every list it joined.
        for (HANDLE h : handles) {
            // A waiter left behind on any handle would also spoil the count of exactly 1 that a
            // later round waits for.
            EXPECT_EQ(platform::WaiterCount(h), 0u);
        }
    }
    for (HANDLE h : handles) {
        CloseHandle(h);
    }
}

TEST(WaitTest, MultipleReportsAnAbandonedMutexByIndex) {
    HANDLE handles[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                         CreateMutexA(nullptr, FALSE, nullptr)};
    // The thread takes the mutex and ends without releasing it, which abandons it. The join makes
    // sure that has happened before the wait below.
    std::thread([&] { WaitForSingleObject(handles[1], 0); }).join();
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 1000), WAIT_ABANDONED_0 + 1);
    // An abandoned result still makes the caller the owner, so this thread has to release the
    // mutex.
    ReleaseMutex(handles[1]);
    CloseHandle(handles[0]);
    CloseHandle(handles[1]);
}

TEST(WaitTest, WaitAllTakesEveryObjectOnlyWhenAllAreSignalled) {
    HANDLE handles[3] = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                         CreateSemaphoreA(nullptr, 0, 5, nullptr),
                         CreateMutexA(nullptr, FALSE, nullptr)};
    SetEvent(handles[0]);
    // The event is set and the mutex is free, but the semaphore's count is 0, so the three can't
    // be taken together.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_TIMEOUT);
    // Nothing was taken by the failed attempt: the event is still set.
    DWORD dwResult = WAIT_FAILED;
    std::thread waiter([&] {
        dwResult = WaitForMultipleObjects(3, handles, TRUE, 5000);
        // The successful wait made this thread the mutex's owner, and only the owner can release
        // it. Without this the check of handles[2] below would find the mutex abandoned.
        ReleaseMutex(handles[2]);
    });
    ASSERT_TRUE(WaitUntil([&] { return platform::WaiterCount(handles[1]) == 1; }));
    // Raises the count from 0 to 2: the wait takes one, and the later check of handles[1] takes
    // the other.
    ReleaseSemaphore(handles[1], 2, nullptr);
    waiter.join();
    EXPECT_EQ(dwResult, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(handles[0], 0), WAIT_TIMEOUT);   // taken
    EXPECT_EQ(WaitForSingleObject(handles[1], 0), WAIT_OBJECT_0);  // one of two taken
    EXPECT_EQ(WaitForSingleObject(handles[2], 0), WAIT_OBJECT_0);  // released again
    ReleaseMutex(handles[2]);
    for (HANDLE h : handles) {
        CloseHandle(h);
    }
}

TEST(WaitTest, FailuresReturnWaitFailedWithTheReason) {
    HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE hClosed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(hClosed);
    // Every entry is a valid handle, and repeats are allowed in a wait for any, so the count alone
    // is what makes this case fail.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, hEvent);
    HANDLE twice[2] = {hEvent, hEvent};
    HANDLE hNull = nullptr;
    struct Case {
        const char* pszName;
        DWORD nCount;
        const HANDLE* pHandles;
        BOOL bWaitAll;
        DWORD dwError;
    };
    const Case cases[] = {
        {"closed handle", 1, &hClosed, FALSE, ERROR_INVALID_HANDLE},
        {"null handle", 1, &hNull, FALSE, ERROR_INVALID_HANDLE},
        {"no handles", 0, &hEvent, FALSE, ERROR_INVALID_PARAMETER},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"same object twice in wait-all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Clears the code left by the previous case, since several cases expect the same error and
        // a stale one would pass.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.nCount, c.pHandles, c.bWaitAll, 10), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.dwError);
    }
    // The same object twice in a wait for any is fine.
    SetEvent(hEvent);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    CloseHandle(hEvent);
}

TEST(WaitTest, ExactlyMaximumWaitObjectsIsAllowed) {
    std::vector<HANDLE> handles;
    for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
        handles.push_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    }
    // Only the last event is set, so the wait must look through the full array to find it.
    SetEvent(handles.back());
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), FALSE, 0),
              WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
    for (HANDLE h : handles) {
        CloseHandle(h);
    }
}

// Atomic because the test thread raises it while other threads are waiting and may read it through
// the hook.
std::atomic<bool> g_bStop{false};
bool StopHookForTest() {
    return g_bStop.load();
}

// Installs the hook for one test at a time. The flag is lowered before the hook goes in, and the
// hook is removed again afterwards so that later tests' alertable waits don't consult it.
class StopHookTest : public testing::Test {
  protected:
    void SetUp() override {
        g_bStop = false;
        platform::SetStopFlagHook(&StopHookForTest);
    }
    void TearDown() override {
        platform::SetStopFlagHook(nullptr);
        g_bStop = false;
    }
};

TEST_F(StopHookTest, AlertableWaitsEndWhenTheStopFlagIsRaised) {
    HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD dwWait = 0;
    DWORD dwSleep = 0;
    // Neither this wait nor the sleep has a time-out, and the event stays unset, so only the stop
    // flag can end them.
    std::thread waiter([&] { dwWait = WaitForSingleObjectEx(hEvent, INFINITE, TRUE); });
    std::thread sleeper([&] { dwSleep = SleepEx(INFINITE, TRUE); });
    ASSERT_TRUE(WaitUntil([&] { return platform::WaiterCount(hEvent) == 1; }));
    // A sleep has no handle whose waiters could be counted, hence the fixed pause. If the sleeper
    // starts later than this, the raised flag still ends its sleep at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the sleeper block
    // The flag goes up before the wake, so a thread that checks it on waking finds it raised.
    g_bStop = true;
    platform::WakeAlertableWaits();
    waiter.join();
    sleeper.join();
    EXPECT_EQ(dwWait, WAIT_IO_COMPLETION);
    EXPECT_EQ(dwSleep, WAIT_IO_COMPLETION);
    // While the flag stays up, alertable waits end at once; plain waits ignore it.
    EXPECT_EQ(WaitForMultipleObjectsEx(1, &hEvent, FALSE, 1000, TRUE), WAIT_IO_COMPLETION);
    // The flag is still up here, yet the plain wait runs its full 10 ms and times out.
    EXPECT_EQ(WaitForSingleObject(hEvent, 10), WAIT_TIMEOUT);
    // A signalled object is still reported by a plain wait.
    SetEvent(hEvent);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    CloseHandle(hEvent);
}

TEST_F(StopHookTest, WithoutTheFlagAlertableWaitsBehaveAsPlainOnes) {
    // Created already set and resetting itself: the first wait takes the signal, so the second
    // finds nothing and times out.
    HANDLE hEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObjectEx(hEvent, 0, TRUE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObjectEx(hEvent, 20, TRUE), WAIT_TIMEOUT);
    // A sleep that runs its full time returns 0, which sets it apart from one ended by the stop
    // flag.
    EXPECT_EQ(SleepEx(5, TRUE), 0u);
    CloseHandle(hEvent);
}

}  // namespace
