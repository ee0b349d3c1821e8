// The fault plan: which calls a rule picks, what they fail with, and that nothing fails
// unless a rule is armed.
#include "platform/fault_plan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/handles.h"
#include "platform/heap.h"
#include "platform/socket.h"
#include "tests/support/fault_scope.h"
#include "tests/support/loopback_pair.h"
#include "tests/support/temp_directory.h"

namespace {

using platform::FaultKind;
using platform::FaultRule;
using test_support::FaultScope;
using test_support::LoopbackPair;

// Goes through platform::send, the call the fault rules act on, and returns 1 when the byte was
// sent.
int SendByte(SOCKET s) {
    return platform::send(s, "x", 1, 0);
}

TEST(FaultPlanTest, UnarmedNothingFails) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.IsConnected());
    EXPECT_EQ(1, SendByte(pair.Server()));
    EXPECT_EQ(0, platform::InjectedFault(FaultKind::kSend, pair.Server()));
    // The send above was made with no rule armed, so it was not counted.
    EXPECT_EQ(0u, FaultScope::Count(FaultKind::kSend));
}

// The Nth picked call fails, with the rule's error in the call's own vocabulary, for nTimes
// calls; calls on another descriptor are not counted.
TEST(FaultPlanTest, TheNthCallOnTheDescriptorFailsForItsTimes) {
    struct Case {
        uint64_t nFirst;
        uint64_t nTimes;
        const char* pszExpected;  // one letter per send: s sent, f failed
    };
    // With 2 and 2 the first send passes, the second and third fail and the fourth passes again:
    // "sffs".
    const Case kCases[] = {
        {1, 1, "fsss"},
        {3, 1, "ssfs"},
        {2, 2, "sffs"},
        {2, FaultRule::kEvery, "sfff"},
    };
    for (const Case& c : kCases) {
        LoopbackPair pair, other;
        ASSERT_TRUE(pair.IsConnected() && other.IsConnected());
        // Armed anew in each round and dropped at its end, so every case counts its sends from
        // one.
        FaultScope fault({FaultKind::kSend, ENOMEM, c.nFirst, c.nTimes, pair.Server()});
        std::string outcome;
        for (int i = 0; i < 4; ++i) {
            const int n = SendByte(pair.Server());
            outcome += n == 1 ? 's' : 'f';
            if (n != 1) {
                // The rule holds the errno value ENOMEM; the caller sees its WinSock counterpart.
                EXPECT_EQ(WSAENOBUFS, WSAGetLastError());
            }
            // If these sends counted, rule 3/1 would hit the pair's second send, the third
            // overall, and give "sfss".
            EXPECT_EQ(1, SendByte(other.Server())) << "another connection's send";
        }
        EXPECT_EQ(c.pszExpected, outcome) << c.nFirst << "/" << c.nTimes;
    }
}

TEST(FaultPlanTest, AnAcceptFailsWithTheWinSockCodeOfItsError) {
    UINT nPort = 0;
    const SOCKET listener = test_support::ListenOnLoopback(&nPort);
    ASSERT_NE(INVALID_SOCKET, listener);
    test_support::LoopbackClient client;
    // The system completes the connection in the listener's queue, so the client needs no accept
    // to get this far.
    ASSERT_TRUE(client.Connect(nPort));
    {
        FaultScope fault({FaultKind::kAccept, EMFILE, 1, 1, listener});
        // The injected failure takes nothing from the queue, which is what lets the accept after
        // this block succeed.
        EXPECT_EQ(INVALID_SOCKET, platform::accept(listener, nullptr, nullptr));
        EXPECT_EQ(WSAEMFILE, WSAGetLastError());
    }
    const SOCKET s = platform::accept(listener, nullptr, nullptr);  // still queued
    EXPECT_NE(INVALID_SOCKET, s);
    closesocket(s);
    closesocket(listener);
}

TEST(FaultPlanTest, AReceiveAndAFileOpenFailAsTheSystemWould) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.IsConnected());
    ASSERT_TRUE(pair.Client().Send("y"));
    test_support::TempDirectory directory;
    directory.Write("open.txt", "text");
    directory.Write("kept.txt", "text");
    // Two rules are armed together: one picks its calls by descriptor, the other by a part of the
    // file's path.
    FaultScope fault({
        {FaultKind::kReceive, ECONNRESET, 1, 1, pair.Server()},
        {FaultKind::kFileOpen, EMFILE, 1, FaultRule::kEvery, FaultRule::kAnyDescriptor, "open.txt"},
    });
    char c = 0;
    EXPECT_EQ(SOCKET_ERROR, platform::recv(pair.Server(), &c, 1, 0));
    EXPECT_EQ(WSAECONNRESET, WSAGetLastError());
    // The receive rule was good for one call, so this one reaches the socket. Had the failed call
    // consumed the byte, there would be nothing to read.
    EXPECT_EQ(1, platform::recv(pair.Server(), &c, 1, 0));  // the byte is still there

    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(directory.File("open.txt").c_str(), GENERIC_READ, 0,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES), GetLastError());
    CStdioFile file;
    // The same rule covers both ways of opening a file, CreateFileA above and CStdioFile here.
    EXPECT_FALSE(file.Open(directory.File("open.txt").c_str(), CStdioFile::modeRead));
    EXPECT_TRUE(file.Open(directory.File("kept.txt").c_str(), CStdioFile::modeRead));
    // The two attempts on open.txt; the open of kept.txt does not match the rule and is not
    // counted.
    EXPECT_EQ(2u, FaultScope::Count(FaultKind::kFileOpen));
}

// A text file's write fails without a byte of it reaching the file; its flush may fail too.
TEST(FaultPlanTest, ATextFileWriteFailsAndWritesNothing) {
    test_support::TempDirectory directory;
    CStdioFile file;
    ASSERT_TRUE(file.Open(directory.File("log.txt").c_str(),
                          CStdioFile::modeWrite | CStdioFile::modeCreate));
    {
        // Armed after the file is open, and set to fail only the second write.
        FaultScope fault({FaultKind::kFileWrite, ENOSPC, 2, 1, FaultRule::kAnyDescriptor, "log"});
        EXPECT_TRUE(file.WriteString("one"));
        EXPECT_FALSE(file.WriteString("two"));
        EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
        EXPECT_TRUE(file.WriteString("three"));
        EXPECT_TRUE(file.Flush());
    }
    // The file is still open here, so the content is complete only because of the flush. "two" is
    // missing altogether, so it did not wait in a buffer either.
    EXPECT_EQ("onethree", directory.Read("log.txt"));
}

// An allocation rule of one thread leaves the others alone.
TEST(FaultPlanTest, AnAllocationOfTheArmingThreadFails) {
    const HANDLE hHeap = HeapCreate(0, 0, 0);
    ASSERT_NE(nullptr, hHeap);
    // Holds no rule of its own; the thread arms one directly, and this scope is there to disarm it
    // when the test ends.
    FaultScope scope;
    // Starts as a non-null pointer, so a null afterwards proves that the allocation ran and
    // failed.
    void* pArming = &scope;
    DWORD dwError = 0;
    // The join comes before the results are read, so the two threads never touch them at the same
    // time.
    std::thread([&] {
        FaultRule rule{FaultKind::kAllocation, ENOMEM, 1, FaultRule::kEvery};
        rule.bThisThreadOnly = true;
        platform::ArmFault(rule);
        pArming = HeapAlloc(hHeap, 0, 64);
        // The last error belongs to the thread that made the call, so it has to be fetched here
        // and not after the join.
        dwError = GetLastError();
    }).join();
    EXPECT_EQ(nullptr, pArming);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), dwError);
    // The rule fails every allocation it picks and is not used up, so only its limit to one thread
    // lets this succeed.
    void* p = HeapAlloc(hHeap, 0, 64);  // this thread's, while the rule is still armed
    EXPECT_NE(nullptr, p);
    HeapFree(hHeap, 0, p);
    HeapDestroy(hHeap);
}

TEST(FaultPlanTest, UnusableRulesAreRefusedAndTheScopeDisarms) {
    EXPECT_FALSE(platform::ArmFault(FaultRule{FaultKind::kSend, 0}));          // no error
    EXPECT_FALSE(platform::ArmFault(FaultRule{FaultKind::kSend, EIO, 0}));     // no Nth
    EXPECT_FALSE(platform::ArmFault(FaultRule{FaultKind::kSend, EIO, 1, 0}));  // no times
    {
        FaultScope fault({FaultKind::kSend, EIO, 1, FaultRule::kEvery});
        // The plan is asked directly, so 5 need not be an open descriptor; the rule names none and
        // therefore picks it.
        EXPECT_EQ(EIO, platform::InjectedFault(FaultKind::kSend, 5));
        EXPECT_EQ(0, platform::InjectedFault(FaultKind::kReceive, 5));
    }
    EXPECT_EQ(0, platform::InjectedFault(FaultKind::kSend, 5));
    // The send that failed inside the scope leaves no count behind once the rule is gone.
    EXPECT_EQ(0u, FaultScope::Count(FaultKind::kSend));
}

}  // namespace
