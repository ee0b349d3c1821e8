// The completion port: posted completions and their queues, time-outs, close, socket notices,
// listeners with accepts that complete without data.
#include "platform/iocp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tests/support/loopback_pair.h"
#include "tests/support/wait_until.h"

namespace {

using platform::AcceptRequest;
using platform::CompletionEntry;
using platform::CompletionPort;
using test_support::WaitUntil;

// A listening socket on 127.0.0.1 with a system-chosen port.
SOCKET MakeListener(UINT* pnPort) {
    // The number the system chose comes back through pnPort. EXPECT is used here and in Connect
    // because a fatal ASSERT can only stand in a function that returns void.
    const SOCKET s = test_support::ListenOnLoopback(pnPort);
    EXPECT_NE(INVALID_SOCKET, s);
    return s;
}

// Returns once the kernel has finished the handshake, which needs a listener with room in its
// backlog but no accept. The tests rely on this to connect first and accept later on the same
// thread.
SOCKET Connect(UINT nPort) {
    const SOCKET s = platform::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    EXPECT_EQ(0, platform::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    return s;
}

// A connected pair over loopback.
void MakePair(SOCKET* pServer, SOCKET* pClient) {
    // One thread can play both ends because the connection waits in the listener's backlog between
    // the connect and the accept.
    UINT nPort = 0;
    const SOCKET listener = MakeListener(&nPort);
    *pClient = Connect(nPort);
    *pServer = platform::accept(listener, nullptr, nullptr);
    // The accepted socket does not depend on the listener, so the pair stays connected after this.
    closesocket(listener);
}

// Makes a single Dequeue call, so it returns at most 16 entries. A time-out (0) and a closed port
// (-1) both become an empty vector; tests that must tell them apart call Dequeue themselves.
std::vector<CompletionEntry> DequeueAll(CompletionPort& port, int nQueue, DWORD dwTimeout) {
    CompletionEntry entries[16];
    const int n = port.Dequeue(nQueue, entries, 16, dwTimeout);
    return n > 0 ? std::vector<CompletionEntry>(entries, entries + n)
                 : std::vector<CompletionEntry>();
}

// Every queue's thread is asleep in its dequeue.
bool AllSleeping(const CompletionPort& port) {
    // The queues are looked at one after another, so the answer is only a snapshot. It holds in
    // the tests because nothing is posted until it has been true.
    for (int q = 0; q < port.GetQueueCount(); ++q) {
        if (!port.IsQueueSleeping(q)) {
            return false;
        }
    }
    return true;
}

TEST(CompletionPortTest, PostedCompletionsGoToTheirQueueOrToAnyThread) {
    const auto pPort = CompletionPort::Create(2, 0);
    ASSERT_TRUE(pPort);
    OVERLAPPED first{}, second{}, shared{};
    struct Post {
        LPOVERLAPPED p;
        int nQueue;
        DWORD dwError;
    };
    // The queue number -1 leaves the completion to whichever queue asks first. Queue 0 is drained
    // first below, so it gets its own entry and then the shared one, and queue 1 is left with just
    // the second.
    const Post posts[] = {{&first, 0, 0}, {&second, 1, ERROR_OPERATION_ABORTED}, {&shared, -1, 0}};
    for (const Post& post : posts) {
        // The 7 bytes, key 42 and tag 9 are arbitrary but distinct, so a mix-up of the fields
        // would show in the checks on the first entry.
        ASSERT_TRUE(pPort->Post(7, 42, post.p, post.dwError, post.nQueue, 9));
    }
    const std::vector<CompletionEntry> zero = DequeueAll(*pPort, 0, 1000);
    ASSERT_EQ(2u, zero.size());
    EXPECT_EQ(&first, zero[0].pOverlapped);
    EXPECT_EQ(&shared, zero[1].pOverlapped);
    EXPECT_EQ(7u, zero[0].dwBytes);
    EXPECT_EQ(42u, zero[0].key);
    EXPECT_EQ(9u, zero[0].nTag);
    const std::vector<CompletionEntry> one = DequeueAll(*pPort, 1, 1000);
    ASSERT_EQ(1u, one.size());
    EXPECT_EQ(&second, one[0].pOverlapped);
    EXPECT_EQ(ERROR_OPERATION_ABORTED, one[0].dwError);  // an error completion
}

TEST(CompletionPortTest, DequeueTimesOut) {
    const auto pPort = CompletionPort::Create(1, 0);
    CompletionEntry entry;
    const auto start = std::chrono::steady_clock::now();
    // Cleared first, so an error code left over from an earlier call cannot satisfy the check
    // below.
    SetLastError(0);
    EXPECT_EQ(0, pPort->Dequeue(0, &entry, 1, 150));
    EXPECT_EQ(WAIT_TIMEOUT, GetLastError());
    // The bound is 10 ms under the 150 ms asked for, which leaves room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    // A time-out of zero polls: with nothing queued it returns 0 without sleeping.
    EXPECT_EQ(0, pPort->Dequeue(0, &entry, 1, 0));
}

TEST(CompletionPortTest, APostFromAnotherThreadWakesASleepingQueue) {
    const auto pPort = CompletionPort::Create(3, 0);
    std::vector<std::thread> threads;
    std::atomic<int> nWoken{0};
    for (int q = 0; q < 3; ++q) {
        threads.emplace_back([&, q] {
            CompletionEntry entry;
            // The key of each post equals its queue number, so a completion that wakes the wrong
            // queue's thread is not counted.
            if (pPort->Dequeue(q, &entry, 1, 10000) == 1 &&
                entry.key == static_cast<ULONG_PTR>(q)) {
                ++nWoken;
            }
        });
    }
    // Posting only after all three queues sleep makes the posts test the wake-up and not the
    // pick-up of entries already queued. A failure here must not leave the test, since destroying
    // a std::thread that was not joined ends the process.
    EXPECT_TRUE(WaitUntil([&] { return AllSleeping(*pPort); }));  // the threads joined below
    for (int q = 0; q < 3; ++q) {
        pPort->Post(0, static_cast<ULONG_PTR>(q), nullptr, 0, q);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(3, nWoken.load());
}

TEST(CompletionPortTest, CloseWakesEveryWaiterWithAnError) {
    const auto pPort = CompletionPort::Create(4, 0);
    std::vector<std::thread> threads;
    std::atomic<int> nFailed{0};
    for (int q = 0; q < 4; ++q) {
        threads.emplace_back([&, q] {
            CompletionEntry entry;
            // The wait has no time limit, so closing the port is what ends it. The result is then
            // -1 with ERROR_ABANDONED_WAIT_0, unlike the 0 of a time-out.
            if (pPort->Dequeue(q, &entry, 1, INFINITE) == -1 &&
                GetLastError() == ERROR_ABANDONED_WAIT_0) {
                ++nFailed;
            }
        });
    }
    EXPECT_TRUE(WaitUntil([&] { return AllSleeping(*pPort); }));  // the threads joined below
    pPort->Close();
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(4, nFailed.load());
    // A closed port takes no new completions; the refusal shows in the return value.
    EXPECT_FALSE(pPort->Post(0, 0, nullptr));
}

TEST(CompletionPortTest, ASocketNoticeComesOnceWhenTheSocketIsReady) {
    const auto pPort = CompletionPort::Create(1, 0);
    SOCKET server = INVALID_SOCKET, client = INVALID_SOCKET;
    MakePair(&server, &client);
    OVERLAPPED wait{};
    // The last argument is a tag that comes back in nTag. The test uses a new tag for each wait,
    // so a notice can be matched to the call that armed it.
    ASSERT_TRUE(pPort->WaitForSocket(0, server, POLLIN, 1, &wait, 5));
    EXPECT_TRUE(DequeueAll(*pPort, 0, 50).empty());  // nothing to read yet
    ASSERT_EQ(1, platform::send(client, "x", 1, 0));
    std::vector<CompletionEntry> ready = DequeueAll(*pPort, 0, 2000);
    ASSERT_EQ(1u, ready.size());
    EXPECT_EQ(&wait, ready[0].pOverlapped);
    EXPECT_EQ(5u, ready[0].nTag);
    EXPECT_TRUE(ready[0].dwBytes & POLLIN);
    EXPECT_TRUE(DequeueAll(*pPort, 0, 50).empty());  // one notice per wait

    // Armed again with the data still there: at once, with the new tag.
    ASSERT_TRUE(pPort->WaitForSocket(0, server, POLLIN, 1, &wait, 6));
    ready = DequeueAll(*pPort, 0, 2000);
    ASSERT_EQ(1u, ready.size());
    EXPECT_EQ(6u, ready[0].nTag);

    // A cancelled wait gives nothing, even when the socket becomes ready.
    char buffer[4];
    // Takes the byte out, so the next wait starts on a socket with nothing to read and can be
    // cancelled before it has fired.
    ASSERT_EQ(1, platform::recv(server, buffer, sizeof(buffer), 0));
    ASSERT_TRUE(pPort->WaitForSocket(0, server, POLLIN, 1, &wait, 7));
    pPort->CancelSocketWait(0, server);
    ASSERT_EQ(1, platform::send(client, "y", 1, 0));
    EXPECT_TRUE(DequeueAll(*pPort, 0, 100).empty());

    // A hang-up counts as ready for a writer's wait too.
    ASSERT_TRUE(pPort->WaitForSocket(0, server, POLLOUT, 1, &wait, 8));
    // A connected socket with room in its send buffer is writable, so this notice needs no traffic
    // from the client.
    ready = DequeueAll(*pPort, 0, 2000);
    ASSERT_EQ(1u, ready.size());
    EXPECT_TRUE(ready[0].dwBytes & POLLOUT);
    closesocket(client);
    closesocket(server);
}

TEST(CompletionPortTest, AClosedSocketNumberGivenOutAgainIsWatchedAfresh) {
    const auto pPort = CompletionPort::Create(1, 0);
    SOCKET server = INVALID_SOCKET, client = INVALID_SOCKET;
    MakePair(&server, &client);
    OVERLAPPED wait{};
    ASSERT_TRUE(pPort->WaitForSocket(0, server, POLLIN, 1, &wait, 1));
    // The wait is cancelled while the number still names this socket; after the close, the same
    // number may belong to another connection.
    pPort->CancelSocketWait(0, server);
    const SOCKET nOld = server;
    closesocket(server);
    closesocket(client);
    MakePair(&server, &client);  // the lowest free numbers come back
    // The old number may land on either end of the new pair, so the end that got it is watched and
    // the other one sends.
    ASSERT_TRUE(server == nOld || client == nOld);
    const SOCKET reused = server == nOld ? server : client;
    const SOCKET peer = reused == server ? client : server;
    ASSERT_TRUE(pPort->WaitForSocket(0, reused, POLLIN, 1, &wait, 2));
    ASSERT_EQ(1, platform::send(peer, "z", 1, 0));
    const std::vector<CompletionEntry> ready = DequeueAll(*pPort, 0, 2000);
    ASSERT_EQ(1u, ready.size());
    // The cancelled wait carried tag 1, so tag 2 shows that the notice belongs to the new socket's
    // wait and not to a leftover of the old one.
    EXPECT_EQ(2u, ready[0].nTag);
    closesocket(client);
    closesocket(server);
}

// An accepted connection carries its own local address: the listener's when it is bound to one
// address, the one the kernel gives when it listens on any.
TEST(CompletionPortTest, AnAcceptedConnectionKnowsItsLocalAddress) {
    const auto pPort = CompletionPort::Create(1, 0);
    for (const bool bAnyAddress : {false, true}) {
        SOCKET listener = INVALID_SOCKET;
        UINT nPort = 0;
        if (bAnyAddress) {
            listener = platform::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            ASSERT_EQ(0, platform::bind(listener, reinterpret_cast<sockaddr*>(&address),
                                        sizeof(address)));
            ASSERT_EQ(0, platform::listen(listener, 4));
            int nLength = sizeof(address);
            // The port was left at zero for bind, so the system picked one; it has to be read back
            // before a client can connect.
            ASSERT_EQ(0, platform::getsockname(listener, reinterpret_cast<sockaddr*>(&address),
                                               &nLength));
            nPort = ntohs(address.sin_port);
        } else {
            listener = MakeListener(&nPort);
        }
        const auto pListener = pPort->AssociateListener(listener, 7);
        ASSERT_TRUE(pListener);
        const SOCKET client = Connect(nPort);
        AcceptRequest request;
        bool bAccepted = false;
        // The flag is set when a connection could be taken within the call itself. Otherwise the
        // loop below polls for the completion, up to 100 times 20 ms, or about two seconds.
        ASSERT_TRUE(pPort->AcceptEx(pListener.get(), &request, &bAccepted));
        for (int nTries = 0; !bAccepted && nTries < 100; ++nTries) {
            bAccepted = !DequeueAll(*pPort, 0, 20).empty();  // taken later, reported here
        }
        ASSERT_TRUE(bAccepted) << bAnyAddress;
        // In the second round the listener is bound to the wildcard address, so copying the
        // listener's address would fail here: the request must hold the address the client
        // actually reached.
        EXPECT_EQ(htonl(INADDR_LOOPBACK), request.localAddress.sin_addr.s_addr) << bAnyAddress;
        EXPECT_EQ(nPort, ntohs(request.localAddress.sin_port)) << bAnyAddress;
        closesocket(request.acceptedSocket);
        closesocket(client);
        // The port lets go of the listener while its socket is still open, so the number cannot
        // yet have been given to another socket.
        pPort->CloseListener(pListener.get());
        closesocket(listener);
    }
}

TEST(CompletionPortTest, AcceptsCompleteWithoutWaitingForData) {
    const auto pPort = CompletionPort::Create(2, 0);
    UINT nPort = 0;
    const SOCKET listener = MakeListener(&nPort);
    const auto pListener = pPort->AssociateListener(listener, 6);
    ASSERT_TRUE(pListener);
    AcceptRequest requests[2];
    for (AcceptRequest& request : requests) {
        ASSERT_TRUE(pPort->AcceptEx(pListener.get(), &request));
    }
    // No client has connected yet, so both requests are still waiting.
    EXPECT_EQ(2, pPort->GetPendingAccepts(pListener.get()));
    // Three clients that send nothing: two requests complete, the third client waits.
    const SOCKET clients[3] = {Connect(nPort), Connect(nPort), Connect(nPort)};
    std::vector<CompletionEntry> done;
    // Either queue may get a completion, so both are asked in turn. With 20 ms a queue, 50 rounds
    // allow about two seconds before the test gives up.
    for (int nTries = 0; done.size() < 2 && nTries < 50; ++nTries) {
        for (int q = 0; q < 2; ++q) {
            for (const CompletionEntry& entry : DequeueAll(*pPort, q, 20)) {
                done.push_back(entry);
            }
        }
    }
    ASSERT_EQ(2u, done.size());
    for (const CompletionEntry& entry : done) {
        EXPECT_EQ(6u, entry.key);
        EXPECT_EQ(0u, entry.dwError);
        // The completion carries only the OVERLAPPED pointer. Casting it back to the request needs
        // the overlapped member to lie at the very start of AcceptRequest.
        auto* pRequest = reinterpret_cast<AcceptRequest*>(entry.pOverlapped);
        EXPECT_NE(INVALID_SOCKET, pRequest->acceptedSocket);
        EXPECT_EQ(htonl(INADDR_LOOPBACK), pRequest->remoteAddress.sin_addr.s_addr);
        EXPECT_EQ(nPort, ntohs(pRequest->localAddress.sin_port));
    }
    EXPECT_EQ(0, pPort->GetPendingAccepts(pListener.get()));
    // A request posted now finds the waiting client at once; any thread may take it.
    AcceptRequest third;
    ASSERT_TRUE(pPort->AcceptEx(pListener.get(), &third));
    // The zero time-out shows that the completion is already queued when AcceptEx returns. Asking
    // queue 1 shows that it can be taken there too.
    const std::vector<CompletionEntry> now = DequeueAll(*pPort, 1, 0);
    ASSERT_EQ(1u, now.size());
    EXPECT_EQ(&third.overlapped, now[0].pOverlapped);

    // An accepted socket is the caller's to close, separately from the client's end and from the
    // listener.
    for (AcceptRequest* pRequest : {&requests[0], &requests[1], &third}) {
        closesocket(pRequest->acceptedSocket);
    }
    for (SOCKET s : clients) {
        closesocket(s);
    }
    pPort->CloseListener(pListener.get());
    closesocket(listener);
}

TEST(CompletionPortTest, ClosingAListenerAbortsItsRequests) {
    const auto pPort = CompletionPort::Create(1, 0);
    UINT nPort = 0;
    const SOCKET listener = MakeListener(&nPort);
    const auto pListener = pPort->AssociateListener(listener, 6);
    AcceptRequest requests[3];
    for (AcceptRequest& request : requests) {
        // With no client connected, all three requests stay pending, and their storage must
        // outlive the abort entries that closing the listener queues for them.
        ASSERT_TRUE(pPort->AcceptEx(pListener.get(), &request));
    }
    pPort->CloseListener(pListener.get());
    const std::vector<CompletionEntry> aborted = DequeueAll(*pPort, 0, 1000);
    ASSERT_EQ(3u, aborted.size());
    for (const CompletionEntry& entry : aborted) {
        EXPECT_EQ(ERROR_OPERATION_ABORTED, entry.dwError);
    }
    AcceptRequest late;
    // A request made after the close is refused by the call itself, with the same error code that
    // the pending ones received in their completions.
    EXPECT_FALSE(pPort->AcceptEx(pListener.get(), &late));
    EXPECT_EQ(ERROR_OPERATION_ABORTED, GetLastError());
    // A client now is not accepted by the port.
    const SOCKET client = Connect(nPort);
    EXPECT_TRUE(DequeueAll(*pPort, 0, 100).empty());
    closesocket(client);
    closesocket(listener);
}

}  // namespace
