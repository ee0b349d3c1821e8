// Events, mutexes and semaphores with real threads.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/handles.h"
#include "platform/thread.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::WaitUntil;

// Starts n threads that each wait on h for dwTimeout and record the result, then waits until
// all n are blocked in the wait.
class Waiters {
  public:
    // The results get their full size first, so every thread writes its own element and needs no
    // lock. Waiting for the count matters to the tests: a set or pulse made right after
    // construction then meets all n threads already blocked. With n = 0 the count matches at once.
    // The time-out must be long enough for all the threads to be waiting together.
    Waiters(HANDLE h, int n, DWORD dwTimeout) : m_results(n) {
        for (int i = 0; i < n; ++i) {
            // The threads keep a pointer to this object, so it must stay where it is until they
            // have been joined.
            m_threads.emplace_back(
                [this, h, i, dwTimeout] { m_results[i] = WaitForSingleObject(h, dwTimeout); });
        }
        EXPECT_TRUE(WaitUntil([&] { return platform::WaiterCount(h) == static_cast<size_t>(n); }));
    }
    // Must be called once before the object goes away, since destroying a std::thread that is
    // still joinable ends the program. The joins also make the results written by the threads
    // visible here.
    std::vector<DWORD> Join() {
        for (auto& t : m_threads) {
            t.join();
        }
        return m_results;
    }
    static int Count(const std::vector<DWORD>& results, DWORD dwValue) {
        int n = 0;
        for (DWORD r : results) {
            // The comparison counts as 1 or 0.
            n += r == dwValue;
        }
        return n;
    }

  private:
    std::vector<DWORD> m_results;
    std::vector<std::thread> m_threads;
};

TEST(EventTest, AutoResetKeepsItsSignalUntilOneWaiterTakesIt) {
    // The second argument chooses manual reset, here not, and the third the initial state, here
    // not signalled.
    HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(hEvent, nullptr);
    // A time-out of 0 only polls: it takes the signal if there is one and never blocks.
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(hEvent));
    ASSERT_TRUE(SetEvent(hEvent));  // a second set adds nothing
    // The first successful wait uses up the signal, so the two sets above are worth one wait and
    // the next poll times out.
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT);
    CloseHandle(hEvent);
}

TEST(EventTest, AutoResetSetLetsExactlyOneOfSeveralWaitersThrough) {
    HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The two threads that get nothing need a limited wait, otherwise Join() would never return.
    Waiters waiters(hEvent, 3, 400);
    SetEvent(hEvent);
    const auto results = waiters.Join();
    EXPECT_EQ(Waiters::Count(results, WAIT_OBJECT_0), 1);
    EXPECT_EQ(Waiters::Count(results, WAIT_TIMEOUT), 2);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT);  // the one waiter took the signal
    CloseHandle(hEvent);
}

TEST(EventTest, ManualResetWakesAllWaitersAndStaysSignalled) {
    HANDLE hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // No time-out is needed because one set has to release all four. A waiter left behind would
    // hang the test.
    Waiters waiters(hEvent, 4, INFINITE);
    SetEvent(hEvent);
    EXPECT_EQ(Waiters::Count(waiters.Join(), WAIT_OBJECT_0), 4);
    // A successful wait does not reset a manual-reset event; only the ResetEvent below does.
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    ResetEvent(hEvent);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT);
    CloseHandle(hEvent);
}

TEST(EventTest, InitiallySignalledManualReset) {
    HANDLE hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // Polled twice to show that the first wait leaves the initial signal in place.
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    CloseHandle(hEvent);
}

TEST(EventTest, PulseWakesOnlyTheWaitersAlreadyWaiting) {
    struct Case {
        BOOL bManualReset;
        int nWaiters;
        int nExpectedWoken;
    };
    // With three waiters a pulse frees all of them on a manual-reset event but one on an
    // auto-reset event, and the other two run into their 300 ms. With no waiters the pulse is lost
    // and leaves no signal for later.
    const Case cases[] = {{TRUE, 3, 3}, {FALSE, 3, 1}, {TRUE, 0, 0}, {FALSE, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.bManualReset << ", " << c.nWaiters);
        HANDLE hEvent = CreateEventA(nullptr, c.bManualReset, FALSE, nullptr);
        Waiters waiters(hEvent, c.nWaiters, 300);
        ASSERT_TRUE(PulseEvent(hEvent));
        // A wait that starts after the pulse finds the event reset.
        EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT);
        const auto results = waiters.Join();
        EXPECT_EQ(Waiters::Count(results, WAIT_OBJECT_0), c.nExpectedWoken);
        CloseHandle(hEvent);
    }
}

TEST(EventTest, NamedEventsShareOneObjectInTheProcess) {
    HANDLE h1 = CreateEventA(nullptr, TRUE, FALSE, "sync-test-shared-event");
    ASSERT_NE(h1, nullptr);
    // Both creations return a valid handle, so the last error is the only way to tell a new object
    // from an existing one.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE h2 = CreateEventA(nullptr, TRUE, FALSE, "sync-test-shared-event");
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The handles differ although the object is the same, so each has to be closed on its own.
    EXPECT_NE(h1, h2);
    SetEvent(h1);
    EXPECT_EQ(WaitForSingleObject(h2, 0), WAIT_OBJECT_0);
    HANDLE h3 = OpenEventA(EVENT_ALL_ACCESS, FALSE, "sync-test-shared-event");
    EXPECT_EQ(WaitForSingleObject(h3, 0), WAIT_OBJECT_0);
    // The name is taken by an event: a semaphore of that name is refused.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "sync-test-shared-event"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(h1);
    CloseHandle(h2);
    CloseHandle(h3);
    // Gone with its last handle.
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "sync-test-shared-event"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A semaphore is a valid handle, so these calls can fail only because the kind of object is
// checked.
TEST(EventTest, CallsOnTheWrongKindOfHandleFail) {
    HANDLE hSemaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    EXPECT_FALSE(SetEvent(hSemaphore));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseMutex(hSemaphore));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(hSemaphore);
}

TEST(MutexTest, IsRecursiveAndOwned) {
    // The TRUE makes this thread the owner from the start, at depth 1. The wait below raises it to
    // 2, so two releases are needed before the mutex is free.
    HANDLE hMutex = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(hMutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);  // the owner enters again
    // Another thread cannot take it while this one owns it at any depth.
    DWORD dwOther = 0;
    // The attempt has to come from another thread, since a wait by the owner would succeed and go
    // one level deeper.
    std::thread([&] { dwOther = WaitForSingleObject(hMutex, 50); }).join();
    EXPECT_EQ(dwOther, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(hMutex));
    std::thread([&] { dwOther = WaitForSingleObject(hMutex, 0); }).join();
    EXPECT_EQ(dwOther, WAIT_TIMEOUT);  // still owned once
    EXPECT_TRUE(ReleaseMutex(hMutex));
    EXPECT_FALSE(ReleaseMutex(hMutex));  // no longer owned
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    CloseHandle(hMutex);
}

TEST(MutexTest, ReleaseByANonOwnerFailsAndChangesNothing) {
    HANDLE hMutex = CreateMutexA(nullptr, TRUE, nullptr);
    // Starts as TRUE so that the expected FALSE must really come from the call.
    BOOL bReleased = TRUE;
    DWORD dwError = 0;
    DWORD dwWait = 0;
    std::thread([&] {
        bReleased = ReleaseMutex(hMutex);
        // The last error belongs to the calling thread, so it has to be fetched before this thread
        // ends.
        dwError = GetLastError();
        dwWait = WaitForSingleObject(hMutex, 0);
    }).join();
    EXPECT_FALSE(bReleased);
    EXPECT_EQ(dwError, ERROR_NOT_OWNER);
    EXPECT_EQ(dwWait, WAIT_TIMEOUT);  // the owner still has it
    // Succeeds only if the foreign release left the ownership here untouched.
    EXPECT_TRUE(ReleaseMutex(hMutex));
    CloseHandle(hMutex);
}

TEST(MutexTest, AThreadEndingWhileOwningAbandonsItToTheNextWaiter) {
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, nullptr);
    std::thread([&] {
        ASSERT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);
        ASSERT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);  // owned twice
    }).join();
    // WAIT_ABANDONED still hands over the mutex. The new owner starts at depth 1, whatever depth
    // the ended thread had reached, so the single release below frees it.
    EXPECT_EQ(WaitForSingleObject(hMutex, 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(hMutex));
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);  // abandoned only once
    EXPECT_TRUE(ReleaseMutex(hMutex));
    CloseHandle(hMutex);
}

TEST(MutexTest, AWaiterBlockedOnTheMutexGetsItAbandoned) {
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE hGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        WaitForSingleObject(hMutex, INFINITE);
        WaitForSingleObject(hGo, INFINITE);
    });
    // The owner takes the mutex before it waits on hGo, so one waiter on hGo proves that the mutex
    // is held.
    ASSERT_TRUE(WaitUntil([&] { return platform::WaiterCount(hGo) == 1; }));
    DWORD dwResult = 0;
    std::thread waiter([&] {
        // The limit turns a lost wake-up into a failed check instead of a hang.
        dwResult = WaitForSingleObject(hMutex, 5000);
        ReleaseMutex(hMutex);
    });
    ASSERT_TRUE(WaitUntil([&] { return platform::WaiterCount(hMutex) == 1; }));
    // Set only once the waiter is blocked on the mutex, so that the owner's end has to wake a
    // waiting thread and not just leave a mark for a later one.
    SetEvent(hGo);
    owner.join();
    waiter.join();
    EXPECT_EQ(dwResult, WAIT_ABANDONED);
    CloseHandle(hGo);
    CloseHandle(hMutex);
}

TEST(MutexTest, ReleaseHandsTheMutexToAWaiter) {
    HANDLE hMutex = CreateMutexA(nullptr, TRUE, nullptr);
    DWORD dwResult = 0;
    std::thread waiter([&] {
        dwResult = WaitForSingleObject(hMutex, 5000);
        // The waiter gives the mutex back before it ends and so does not abandon it in turn.
        ReleaseMutex(hMutex);
    });
    ASSERT_TRUE(WaitUntil([&] { return platform::WaiterCount(hMutex) == 1; }));
    ReleaseMutex(hMutex);
    waiter.join();
    // The former owner is alive and released properly, so the waiter sees a normal success and not
    // WAIT_ABANDONED.
    EXPECT_EQ(dwResult, WAIT_OBJECT_0);
    CloseHandle(hMutex);
}

TEST(SemaphoreTest, CountsAndRefusesAReleasePastItsMaximum) {
    // Count 1, maximum 2. The first release brings it to 2 and reports the count before it, 1; the
    // next would make 3 and is refused.
    HANDLE hSemaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    ASSERT_NE(hSemaphore, nullptr);
    LONG lPrevious = -1;
    EXPECT_TRUE(ReleaseSemaphore(hSemaphore, 1, &lPrevious));
    EXPECT_EQ(lPrevious, 1);
    EXPECT_FALSE(ReleaseSemaphore(hSemaphore, 1, &lPrevious));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(hSemaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hSemaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hSemaphore, 0), WAIT_TIMEOUT);  // the failed release added none
    EXPECT_FALSE(ReleaseSemaphore(hSemaphore, 3, nullptr));       // 0 + 3 > 2: all or nothing
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    // From 0, a release of 2 just reaches the maximum, which is allowed.
    EXPECT_TRUE(ReleaseSemaphore(hSemaphore, 2, &lPrevious));
    EXPECT_EQ(lPrevious, 0);
    CloseHandle(hSemaphore);
}

TEST(SemaphoreTest, ReleaseOfTwoWakesTwoWaiters) {
    HANDLE hSemaphore = CreateSemaphoreA(nullptr, 0, 10, nullptr);
    // One waiter more than the units released, so the third has to time out after 400 ms.
    Waiters waiters(hSemaphore, 3, 400);
    ReleaseSemaphore(hSemaphore, 2, nullptr);
    const auto results = waiters.Join();
    EXPECT_EQ(Waiters::Count(results, WAIT_OBJECT_0), 2);
    EXPECT_EQ(Waiters::Count(results, WAIT_TIMEOUT), 1);
    CloseHandle(hSemaphore);
}

TEST(SemaphoreTest, BadArgumentsAreRefused) {
    struct Case {
        LONG lInitial;
        LONG lMaximum;
    };
    // A negative count, a count above the maximum and a maximum of zero.
    for (const Case& c : {Case{-1, 1}, Case{2, 1}, Case{0, 0}}) {
        EXPECT_EQ(CreateSemaphoreA(nullptr, c.lInitial, c.lMaximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    HANDLE hSemaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    // A release must add at least one.
    EXPECT_FALSE(ReleaseSemaphore(hSemaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(hSemaphore);
}

TEST(InterlockedTest, OperationsReturnWhatTheOriginalPlatformReturns) {
    LONG volatile n = 5;
    // Increment and decrement return the new value, while the exchange calls below return the one
    // from before: adding 3 to 9 returns 9 and leaves 12.
    EXPECT_EQ(InterlockedIncrement(&n), 6);
    EXPECT_EQ(InterlockedDecrement(&n), 5);
    EXPECT_EQ(InterlockedExchange(&n, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&n, 3), 9);
    EXPECT_EQ(n, 12);
    // The new value comes before the one to compare with. The result is the old value either way,
    // so a caller learns of success by comparing it with the last argument.
    EXPECT_EQ(InterlockedCompareExchange(&n, 1, 7), 12);  // no match: unchanged
    EXPECT_EQ(n, 12);
    EXPECT_EQ(InterlockedCompareExchange(&n, 1, 12), 12);
    EXPECT_EQ(n, 1);
    LONG volatile nMax = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&nMax), static_cast<LONG>(0x80000000u));  // wraps
}

TEST(InterlockedTest, ConcurrentIncrementsAreNotLost) {
    LONG volatile n = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Two different operations on the same variable, so they have to be atomic against
                // each other and not just each against itself.
                InterlockedIncrement(&n);
                InterlockedExchangeAdd(&n, 2);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Every round adds 1 + 2 = 3, which makes 240000 over the four threads. A lost update would
    // leave less.
    EXPECT_EQ(n, 4 * 20000 * 3);
}

}  // namespace
