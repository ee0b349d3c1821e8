// The scoped owners of mutexes, handles, views and the holds of the reader/writer lock.
#include "base/holders.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "base/read_write_lock.h"
#include "platform/filemap.h"
#include "platform/handles.h"
#include "platform/sync.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::WaitUntil;

// The holder only releases: it leaves the handle open, and the test closes it. Another thread has
// to check, since a mutex is recursive and this thread could obtain it even if it were still held.
TEST(MutexHolderTest, ReleasesTheMutexItObtained) {
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, nullptr);
    {
        CMutexHolder holder(hMutex);
        ASSERT_EQ(WaitForSingleObject(hMutex, 100), WAIT_OBJECT_0);
    }
    DWORD dwOther = 0;
    std::thread([&] {
        dwOther = WaitForSingleObject(hMutex, 0);
        ReleaseMutex(hMutex);
    }).join();
    EXPECT_EQ(dwOther, WAIT_OBJECT_0);
    CloseHandle(hMutex);
}

TEST(MutexHolderTest, AfterATimedOutWaitTheFailedReleaseChangesNothing) {
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE hDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        WaitForSingleObject(hMutex, INFINITE);
        WaitForSingleObject(hDone, INFINITE);
        ReleaseMutex(hMutex);
    });
    // Once the owner waits on hDone it has passed its first wait and owns the mutex. Going on
    // sooner could let this thread obtain the mutex first, and no wait would time out.
    ASSERT_TRUE(WaitUntil([&] { return platform::WaiterCount(hDone) == 1; }));
    {
        CMutexHolder holder;
        holder.m_hMutex = hMutex;  // stored right before the wait, as the status blocks do
        EXPECT_EQ(WaitForSingleObject(hMutex, 100), WAIT_TIMEOUT);
    }
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);  // the holder's release failed, harmlessly
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_TIMEOUT);  // the owner still has it
    SetEvent(hDone);
    owner.join();
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(hMutex);
    CloseHandle(hDone);
    CloseHandle(hMutex);
}

TEST(MutexHolderTest, EmptyHolderDoesNothing) {
    // 12345 is a marker: a release tried without a mutex would put its own error in its place.
    SetLastError(12345);
    { CMutexHolder holder; }
    EXPECT_EQ(GetLastError(), 12345u);
}

TEST(HandleHolderTest, CloseOnAnEmptyHolderReturnsTrueWithoutASystemCall) {
    CHandleHolder holder;
    SetLastError(12345);
    const size_t nHandles = platform::HandleCount();
    EXPECT_TRUE(holder.Close());
    EXPECT_EQ(GetLastError(), 12345u);
    EXPECT_EQ(platform::HandleCount(), nHandles);
}

TEST(HandleHolderTest, CloseReturnsTheResultOfCloseHandleAndClears) {
    HANDLE hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CHandleHolder holder(hEvent);
    EXPECT_TRUE(holder.Close());
    EXPECT_EQ(holder.m_h, nullptr);
    // hEvent is a raw copy of the closed handle, kept to prove from outside that the event is
    // gone.
    EXPECT_FALSE(SetEvent(hEvent));  // really closed
    EXPECT_TRUE(holder.Close());     // empty now
    // A handle that names nothing: CloseHandle's failure is passed on.
    CHandleHolder stale(hEvent);
    EXPECT_FALSE(stale.Close());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(HandleHolderTest, AMoveHandsTheHandleOnAndAMoveAssignmentClosesTheOldOne) {
    const size_t nHandles = platform::HandleCount();
    HANDLE hFirst = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE hSecond = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        std::vector<CHandleHolder> holders;
        holders.emplace_back(hFirst);
        CHandleHolder moved(std::move(holders[0]));
        // The source of a move is left empty but stays usable: the slot takes hSecond next and
        // gives it away again.
        EXPECT_EQ(holders[0].m_h, nullptr);
        EXPECT_EQ(moved.m_h, hFirst);
        holders[0] = CHandleHolder(hSecond);
        moved = std::move(holders[0]);  // hFirst is closed, hSecond is moved's now
        EXPECT_FALSE(SetEvent(hFirst));
        EXPECT_TRUE(SetEvent(hSecond));
        EXPECT_EQ(holders[0].m_h, nullptr);
        HANDLE hKept = moved.Detach();  // given up unclosed
        EXPECT_EQ(hKept, hSecond);
        EXPECT_EQ(moved.m_h, nullptr);
        // Without this Reset nothing would close hSecond after Detach, and the handle count at the
        // end would be one too high.
        moved.Reset(hKept);
    }
    EXPECT_FALSE(SetEvent(hSecond));
    EXPECT_EQ(platform::HandleCount(), nHandles);
}

TEST(HandleHolderTest, EventAndMutexHandlesCloseAtScopeEnd) {
    HANDLE hEvent;
    HANDLE hMutex;
    {
        CEventHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        CMutexHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
        // The raw copies outlive the holders, so the closed handles can be tried after the scope.
        hEvent = event.m_h;
        hMutex = mutex.m_h;
        EXPECT_TRUE(SetEvent(hEvent));
    }
    EXPECT_FALSE(SetEvent(hEvent));
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_FAILED);
}

TEST(LockHoldersTest, EachHolderGivesItsHoldBackAtScopeEnd) {
    CReadWriteLock lock;
    {
        CReadLockHolder first;
        CReadLockHolder second;
        ASSERT_EQ(0u, first.Acquire(&lock, INFINITE));
        ASSERT_EQ(0u, second.Acquire(&lock, 0));  // readers share
        CWriteLockHolder writer;
        // A timeout of 0 only tries: with two readers in, the writer gets WAIT_TIMEOUT at once.
        EXPECT_EQ(WAIT_TIMEOUT, writer.Acquire(&lock, 0));
        EXPECT_EQ(nullptr, writer.m_pLock);  // a failed acquire owns nothing
    }
    {
        CWriteLockHolder writer;
        ASSERT_EQ(0u, writer.Acquire(&lock, 0));
        CReadLockHolder reader;
        EXPECT_EQ(WAIT_TIMEOUT, reader.Acquire(&lock, 0));
        // After this the writer's destructor has nothing left to release, so the reader's hold is
        // the only one given back at the scope end.
        writer.Release();
        EXPECT_EQ(nullptr, writer.m_pLock);
        EXPECT_EQ(0u, reader.Acquire(&lock, 0));
    }
    // Nothing is left held: another thread takes the exclusive hold at once.
    DWORD dwResult = 1;
    std::thread([&] {
        // dwResult starts at 1 so that only a real acquire passes. No holder is used here, so the
        // thread must release the hold itself.
        dwResult = lock.AcquireExclusive(0);
        if (dwResult == 0) {
            lock.ReleaseExclusive();
        }
    }).join();
    EXPECT_EQ(0u, dwResult);
}

TEST(MappedViewHolderTest, MapsWithTheGivenArgumentsAndUnmapsAtScopeEnd) {
    HANDLE hMapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, nullptr);
    LPVOID pView;
    {
        CMappedViewHolder view;
        // The view begins at byte 4096 of 8192 and is 4096 long, so index 4095 is the last byte of
        // the mapping and must be writable.
        pView = view.Map(hMapping, FILE_MAP_ALL_ACCESS, 0, 4096, 4096);
        ASSERT_NE(pView, nullptr);
        EXPECT_EQ(view.m_pView, pView);
        static_cast<char*>(pView)[4095] = 'e';
    }
    EXPECT_FALSE(UnmapViewOfFile(pView));  // already unmapped by the holder
    CMappedViewHolder failed;
    // Offset 16384 lies past the 8192 bytes of the mapping, so the call fails and the holder stays
    // empty.
    EXPECT_EQ(failed.Map(hMapping, FILE_MAP_READ, 0, 16384, 0), nullptr);
    EXPECT_EQ(failed.m_pView, nullptr);
    CloseHandle(hMapping);
}

TEST(MappedViewHolderTest, MappingAgainReplacesTheOldView) {
    HANDLE hMapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    CMappedViewHolder view;
    LPVOID pFirst = view.Map(hMapping, FILE_MAP_READ, 0, 0, 0);
    LPVOID pSecond = view.Map(hMapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(pSecond, nullptr);
    // The second view may come to lie at the address of the first. Unmapping pFirst would then
    // remove the live view, so the check is made only when the addresses differ.
    if (pFirst != pSecond) {
        EXPECT_FALSE(UnmapViewOfFile(pFirst));
    }
    view.Unmap();
    EXPECT_EQ(view.m_pView, nullptr);
    CloseHandle(hMapping);
}

}  // namespace
