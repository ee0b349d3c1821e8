// Named mutexes: ownership, abandonment by a thread and by a dying child process, and a
// shared block seen from a second process.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/filemap.h"
#include "platform/shm.h"
#include "platform/sync.h"
#include "platform/thread.h"

extern char** environ;

namespace {

// Carries the mutex name from the parent test to the child. In an ordinary run it is unset, and
// the child's test skips itself.
constexpr const char* kChildVariable = "PORTOLAN_NAMED_MUTEX_CHILD";

// The process id keeps apart test programs running at the same time, and the counter keeps apart
// names made within one process, so a test does not open an object another one made.
std::string UniqueName(const char* pszWhat) {
    static int s_nCounter = 0;
    return std::string("named-mutex-test-") + pszWhat + "-" + std::to_string(getpid()) + "-" +
           std::to_string(++s_nCounter);
}

// Runs this test program again, running only the test `pszTest`, with the child variable set
// to strArgument. Returns the child's exit status, or -1.
int RunChild(const char* pszTest, const std::string& strArgument) {
    const std::string strFilter = std::string("--gtest_filter=") + pszTest;
    const std::string strVariable = std::string(kChildVariable) + "=" + strArgument;
    // The array holds pointers only. The added entry points into strVariable, which therefore has
    // to live until the spawn call has returned.
    std::vector<char*> env;
    for (char** p = environ; *p != nullptr; ++p) {
        env.push_back(*p);
    }
    env.push_back(const_cast<char*>(strVariable.c_str()));
    env.push_back(nullptr);
    // The link leads to the running test binary, so the child is the same program wherever it was
    // built or started from.
    char szSelf[] = "/proc/self/exe";
    char* argv[] = {szSelf, const_cast<char*>(strFilter.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the child's own gtest report, which would otherwise be mixed into the parent's; the
    // exit status and the shared block carry the outcome.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, szSelf, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    // A child ended by a signal has no exit status and also gives -1, so a crash cannot pass for a
    // success.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The child's part: takes the named mutex, checks and writes the shared block, and ends
// without releasing the mutex. Exit status 0 when everything it saw was right.
TEST(NamedMutexChild, HoldMutexWriteBlockAndDie) {
    const char* pszName = std::getenv(kChildVariable);
    if (pszName == nullptr) {
        GTEST_SKIP() << "runs only as the child of NamedMutexTest.ChildDyingWhileHolding...";
    }
    const std::string strName = pszName;
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, strName.c_str());
    HANDLE hBlock = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, (strName + "-block").c_str());
    if (hMutex == nullptr || GetLastError() != ERROR_SUCCESS || hBlock == nullptr) {
        _exit(10);
    }
    auto* pBlock = static_cast<LONG volatile*>(MapViewOfFile(hBlock, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (pBlock == nullptr || WaitForSingleObject(hMutex, 5000) != WAIT_OBJECT_0) {
        _exit(11);
    }
    if (pBlock[0] != 0x10000) {  // what the parent wrote
        _exit(12);
    }
    // The parent stored 1 here, so the sum it looks for afterwards is 1 + 41 = 42.
    InterlockedExchangeAdd(&pBlock[1], 41);
    // _exit runs no destructors and no exit handlers, so nothing in the program gets the chance to
    // release the mutex in an orderly way.
    _exit(0);  // dies holding the mutex
}

TEST(NamedMutexTest, ChildDyingWhileHoldingLeavesItAbandonedAndItsBlockWritesVisible) {
    const std::string strName = UniqueName("cross");
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, strName.c_str());
    ASSERT_NE(hMutex, nullptr);
    HANDLE hBlock = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                       (strName + "-block").c_str());
    ASSERT_NE(hBlock, nullptr);
    auto* pBlock = static_cast<LONG volatile*>(MapViewOfFile(hBlock, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(pBlock, nullptr);
    // Both words are written before the child starts: it checks the first and adds to the second.
    pBlock[0] = 0x10000;
    pBlock[1] = 1;

    ASSERT_EQ(RunChild("NamedMutexChild.HoldMutexWriteBlockAndDie", strName), 0);
    // This proves that the child's body really ran: a skipped gtest run also exits with 0, but
    // would leave the value at 1.
    EXPECT_EQ(pBlock[1], 42);
    // An abandoned wait still hands over ownership, which is why the release that follows must
    // succeed. The abandoned state is reported once, and the next wait is an ordinary one.
    EXPECT_EQ(WaitForSingleObject(hMutex, 2000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(hMutex));
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);  // usable again, not abandoned
    EXPECT_TRUE(ReleaseMutex(hMutex));
    UnmapViewOfFile(const_cast<LONG*>(pBlock));
    CloseHandle(hBlock);
    CloseHandle(hMutex);
}

TEST(NamedMutexTest, HandlesToOneNameShareTheMutex) {
    const std::string strName = UniqueName("share");
    HANDLE h1 = CreateMutexA(nullptr, TRUE, strName.c_str());
    ASSERT_NE(h1, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE h2 = CreateMutexA(nullptr, TRUE, strName.c_str());  // exists: not owned again
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE h3 = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, strName.c_str());
    ASSERT_NE(h3, nullptr);
    DWORD dwOther = 0;
    // The wait has to come from a second thread, because the owner's own wait would succeed as a
    // recursive one. Joining at once makes dwOther readable here.
    std::thread([&] { dwOther = WaitForSingleObject(h3, 20); }).join();
    EXPECT_EQ(dwOther, WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(h2));   // the owner may release through any handle
    EXPECT_FALSE(ReleaseMutex(h1));  // owned once only (the second create did not own it)
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    std::thread([&] {
        dwOther = WaitForSingleObject(h3, 1000);
        ReleaseMutex(h3);
    }).join();
    EXPECT_EQ(dwOther, WAIT_OBJECT_0);
    CloseHandle(h1);
    CloseHandle(h2);
    CloseHandle(h3);
    // With all three handles closed, the name itself is gone, so opening it fails instead of
    // finding a leftover mutex.
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, strName.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NamedMutexTest, RecursiveOwnershipAndReleaseByANonOwner) {
    const std::string strName = UniqueName("recursive");
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, strName.c_str());
    EXPECT_EQ(WaitForSingleObject(hMutex, 100), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);
    BOOL bReleased = TRUE;
    DWORD dwError = 0;
    // The last error belongs to the calling thread, so it is copied inside the lambda; read after
    // the join, it would be the main thread's.
    std::thread([&] {
        bReleased = ReleaseMutex(hMutex);
        dwError = GetLastError();
    }).join();
    EXPECT_FALSE(bReleased);
    EXPECT_EQ(dwError, ERROR_NOT_OWNER);
    // Two waits were granted, so two releases succeed and the third finds no ownership left. The
    // refused release in the other thread did not use one up.
    EXPECT_TRUE(ReleaseMutex(hMutex));
    EXPECT_TRUE(ReleaseMutex(hMutex));
    EXPECT_FALSE(ReleaseMutex(hMutex));
    CloseHandle(hMutex);
}

TEST(NamedMutexTest, AThreadEndingWhileHoldingAbandonsIt) {
    const std::string strName = UniqueName("thread");
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, strName.c_str());
    // The thread ends right after taking ownership, and the join makes sure it has ended before
    // the main thread waits.
    std::thread([&] { ASSERT_EQ(WaitForSingleObject(hMutex, 100), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(hMutex, 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(hMutex));
    CloseHandle(hMutex);
    // The name goes with the last handle, though the page stays mapped.
    struct stat st {};
    EXPECT_NE(stat(platform::SharedObjectPath("mutex", strName).c_str(), &st), 0);
}

TEST(NamedMutexTest, TimedWaitTimesOutWhileAnotherThreadHoldsIt) {
    const std::string strName = UniqueName("timeout");
    HANDLE hMutex = CreateMutexA(nullptr, TRUE, strName.c_str());
    HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD dwResult = 0;
    DWORD dwAny = 0;
    std::thread([&] {
        dwResult = WaitForSingleObject(hMutex, 100);
        // The event is never set, so only the mutex can end these waits. It stands at index 1,
        // which makes the later successful result WAIT_OBJECT_0 + 1.
        HANDLE handles[2] = {hEvent, hMutex};
        dwAny = WaitForMultipleObjects(2, handles, FALSE, 50);  // polled with the event
    }).join();
    EXPECT_EQ(dwResult, WAIT_TIMEOUT);
    EXPECT_EQ(dwAny, WAIT_TIMEOUT);
    ReleaseMutex(hMutex);
    std::thread([&] {
        HANDLE handles[2] = {hEvent, hMutex};
        dwAny = WaitForMultipleObjects(2, handles, FALSE, 1000);
        ReleaseMutex(hMutex);
        HANDLE all[2] = {hEvent, hMutex};
        dwResult = WaitForMultipleObjects(2, all, TRUE, 0);
    }).join();
    EXPECT_EQ(dwAny, WAIT_OBJECT_0 + 1);
    EXPECT_EQ(dwResult, WAIT_FAILED);  // waiting for all with a named mutex is not offered
    CloseHandle(hEvent);
    CloseHandle(hMutex);
}

}  // namespace
