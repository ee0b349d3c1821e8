#include "platform/socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "tests/support/scoped_setting.h"

namespace {

// Closes a socket at the end of a test.
class SocketOwner {
  public:
    SocketOwner() = default;
    explicit SocketOwner(SOCKET s) : m_s(s) {}
    ~SocketOwner() { Reset(); }
    // A copy would close the same descriptor twice, and by the second close the number may belong
    // to another socket.
    SocketOwner(const SocketOwner&) = delete;
    SocketOwner& operator=(const SocketOwner&) = delete;
    SOCKET Get() const { return m_s; }
    // Closes the held socket before taking the new one; without an argument it just closes. The
    // argument must not be the socket already held, since that one is closed first.
    void Reset(SOCKET s = INVALID_SOCKET) {
        if (m_s != INVALID_SOCKET) {
            closesocket(m_s);
        }
        m_s = s;
    }

  private:
    SOCKET m_s = INVALID_SOCKET;
};

// Takes the port in host order and stores port and address in network order. Port 0 leaves the
// choice to the kernel at bind.
sockaddr_in Loopback(WORD nPort) {
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(nPort);
    return sin;
}

const sockaddr* AsAddr(const sockaddr_in& sin) {
    return reinterpret_cast<const sockaddr*>(&sin);
}

// A socket bound to an ephemeral loopback port; listening when bListen.
SOCKET BoundSocket(bool bListen, WORD* pPort) {
    SOCKET s = platform::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    // Binding to port 0 gets a free port, which getsockname reads back below. A fixed port could
    // clash with another program or a parallel run.
    sockaddr_in sin = Loopback(0);
    EXPECT_EQ(platform::bind(s, AsAddr(sin), sizeof(sin)), 0);
    if (bListen) {
        EXPECT_EQ(platform::listen(s, 16), 0);
    }
    // In and out: the call reads the room in the buffer from it and stores the length of the
    // address in it.
    int nLength = sizeof(sin);
    EXPECT_EQ(platform::getsockname(s, reinterpret_cast<sockaddr*>(&sin), &nLength), 0);
    *pPort = ntohs(sin.sin_port);
    // The caller owns the socket and has to close it.
    return s;
}

// A connected pair over a loopback listener.
struct Connection {
    SocketOwner listener;
    SocketOwner client;
    SocketOwner server;
};

// Returns void because the ASSERT macros leave the function with a plain return.
void Connect(Connection* c) {
    WORD nPort = 0;
    c->listener.Reset(BoundSocket(true, &nPort));
    c->client.Reset(platform::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in sin = Loopback(nPort);
    // The kernel completes the handshake for a listening socket by itself, so a blocking connect
    // returns before accept is called and one thread can play both ends.
    ASSERT_EQ(platform::connect(c->client.Get(), AsAddr(sin), sizeof(sin)), 0);
    sockaddr_in peer = {};
    int nLength = sizeof(peer);
    c->server.Reset(
        platform::accept(c->listener.Get(), reinterpret_cast<sockaddr*>(&peer), &nLength));
    ASSERT_NE(c->server.Get(), INVALID_SOCKET);
    EXPECT_EQ(nLength, static_cast<int>(sizeof(peer)));
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST(SocketTest, StartupAndCleanupSucceed) {
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    // wVersion echoes the version asked for, 1.1, while wHighVersion names the highest one
    // supported, 2.2.
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSACleanup(), 0);
}

TEST(SocketTest, ErrnoMapsOntoWinSockCodes) {
    struct Case {
        int nErrno;
        int nCode;
    };
    // The mapping is not one to one. EBADF and ENOTSOCK both become WSAENOTSOCK, as WinSock has
    // one code for a handle that is no socket. EPIPE becomes WSAESHUTDOWN, the code for sending
    // after a shutdown, and EIO comes out as the general WSASYSCALLFAILURE.
    const Case cases[] = {
        {0, 0},
        {EINTR, WSAEINTR},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEINPROGRESS},
        {EBADF, WSAENOTSOCK},
        {ENOTSOCK, WSAENOTSOCK},
        {EADDRINUSE, WSAEADDRINUSE},
        {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {ENETDOWN, WSAENETDOWN},
        {ECONNABORTED, WSAECONNABORTED},
        {ECONNRESET, WSAECONNRESET},
        {ENOBUFS, WSAENOBUFS},
        {ENOTCONN, WSAENOTCONN},
        {EPIPE, WSAESHUTDOWN},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNREFUSED, WSAECONNREFUSED},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {EIO, WSASYSCALLFAILURE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::WsaErrorFromErrno(c.nErrno), c.nCode) << c.nErrno;
    }
    // The setter returns the code it stores, so both the result and the stored value are checked.
    EXPECT_EQ(platform::SetWsaErrorFromErrno(ECONNRESET), WSAECONNRESET);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAECONNRESET));  // one value per thread
    WSASetLastError(0);
    EXPECT_EQ(GetLastError(), 0u);
}

TEST(SocketTest, LastErrorIsKeptPerThread) {
    WSASetLastError(WSAETIMEDOUT);
    // A new thread starts with error 0 whatever its creator has stored, and what it stores must
    // not reach the creator. The join comes first so that the check below runs after the thread's
    // write.
    std::thread([] {
        EXPECT_EQ(WSAGetLastError(), 0);
        WSASetLastError(WSAECONNABORTED);
    }).join();
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
}

TEST(SocketTest, SocketsAreCloseOnExec) {
    SocketOwner s(platform::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_NE(fcntl(s.Get(), F_GETFD) & FD_CLOEXEC, 0);
    Connection c;
    Connect(&c);
    // Linux does not pass the close-on-exec flag from a listener to the sockets it accepts, so
    // accept has to set it separately. Without it a child program would inherit the connection and
    // keep it open.
    EXPECT_NE(fcntl(c.server.Get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(SocketTest, ConnectToAPortWithoutListenerIsRefused) {
    WORD nPort = 0;
    // Keeping the port bound stops other programs from listening on it, which makes the refusal
    // certain.
    SocketOwner bound(BoundSocket(false, &nPort));  // holds the port, never listens
    SocketOwner client(platform::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in sin = Loopback(nPort);
    EXPECT_EQ(platform::connect(client.Get(), AsAddr(sin), sizeof(sin)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
}

TEST(SocketTest, BindingAPortInUseFails) {
    WORD nPort = 0;
    SocketOwner first(BoundSocket(true, &nPort));
    SocketOwner second(platform::socket(AF_INET, SOCK_STREAM, 0));
    const int nOn = 1;
    // SO_REUSEADDR is accepted, yet on Linux it does not allow binding to a port that another
    // socket listens on. The first socket must therefore be listening for this test to hold.
    EXPECT_EQ(platform::setsockopt(second.Get(), SOL_SOCKET, SO_REUSEADDR,
                                   reinterpret_cast<const char*>(&nOn), sizeof(nOn)),
              0);
    sockaddr_in sin = Loopback(nPort);
    EXPECT_EQ(platform::bind(second.Get(), AsAddr(sin), sizeof(sin)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
}

TEST(SocketTest, RecvAfterPeerResetFails) {
    Connection c;
    Connect(&c);
    linger hard = {1, 0};  // set through the system call: the wrapper does not apply SO_LINGER
    // Lingering switched on with a time of 0 makes close drop the connection with a reset instead
    // of the orderly end that recv would report as 0.
    ASSERT_EQ(::setsockopt(c.client.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard)), 0);
    c.client.Reset();  // the close sends a reset
    char buffer[16];
    // The server socket is blocking, so recv waits for the reset if it is not in yet and no sleep
    // is needed.
    EXPECT_EQ(platform::recv(c.server.Get(), buffer, sizeof(buffer), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(SocketTest, SendAfterShutdownFails) {
    Connection c;
    Connect(&c);
    EXPECT_EQ(platform::send(c.client.Get(), "ab", 2, 0), 2);
    EXPECT_EQ(platform::shutdown(c.client.Get(), SD_SEND), 0);
    // By default Linux raises SIGPIPE on such a send, which would end the test program. The call
    // has to come back with an error instead.
    EXPECT_EQ(platform::send(c.client.Get(), "cd", 2, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    // The peer reads the data and then the end of the stream.
    char buffer[8];
    // Shutting down the sending side does not discard what was sent before. The first recv returns
    // the 2 bytes although the buffer holds 8, and the 0 of the second marks the end of the
    // stream.
    EXPECT_EQ(platform::recv(c.server.Get(), buffer, sizeof(buffer), 0), 2);
    EXPECT_EQ(platform::recv(c.server.Get(), buffer, sizeof(buffer), 0), 0);
}

TEST(SocketTest, CallsOnUnconnectedOrClosedSocketsFail) {
    SocketOwner s(platform::socket(AF_INET, SOCK_STREAM, 0));
    char buffer[4];
    // The socket exists but has no peer, which is a different error from a handle that is not
    // open.
    EXPECT_EQ(platform::recv(s.Get(), buffer, sizeof(buffer), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    sockaddr_in sin = {};
    int nLength = sizeof(sin);
    EXPECT_EQ(platform::getpeername(s.Get(), reinterpret_cast<sockaddr*>(&sin), &nLength),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    const SOCKET kNeverOpen = 1 << 20;  // above any descriptor this process opens
    EXPECT_EQ(closesocket(kNeverOpen), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(platform::send(kNeverOpen, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(SocketTest, NonBlockingCallsWouldBlock) {
    WORD nPort = 0;
    SocketOwner listener(BoundSocket(true, &nPort));
    ULONG nOn = 1;
    ASSERT_EQ(ioctlsocket(listener.Get(), FIONBIO, &nOn), 0);
    // No connection is pending, so a non-blocking accept fails at once. Null for address and
    // length means that the peer's address is not wanted.
    EXPECT_EQ(platform::accept(listener.Get(), nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    SocketOwner client(platform::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(ioctlsocket(client.Get(), FIONBIO, &nOn), 0);
    sockaddr_in sin = Loopback(nPort);
    // On loopback a non-blocking connect may finish at once or still be under way, and both
    // outcomes are accepted. POSIX reports the second as EINPROGRESS, which the plain errno
    // mapping would turn into WSAEINPROGRESS; connect must give WSAEWOULDBLOCK instead.
    int nResult = platform::connect(client.Get(), AsAddr(sin), sizeof(sin));
    if (nResult == SOCKET_ERROR) {
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);  // as WinSock reports a connect under way
        // A socket becomes writable when its connect ends, whether it succeeded or failed.
        // SO_ERROR below tells which.
        EXPECT_EQ(platform::WaitWritable(client.Get(), 5000), 1);
    }
    // Starts at -1 so that a 0 found later must have been written by the call.
    int nError = -1;
    int nLength = sizeof(nError);
    EXPECT_EQ(platform::getsockopt(client.Get(), SOL_SOCKET, SO_ERROR,
                                   reinterpret_cast<char*>(&nError), &nLength),
              0);
    EXPECT_EQ(nError, 0);
    char buffer[4];
    // The listener has not accepted this connection, but the kernel has completed it. Reading
    // therefore reports that no data is there, not that the socket is unconnected.
    EXPECT_EQ(platform::recv(client.Get(), buffer, sizeof(buffer), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST(SocketTest, PendingErrorIsReportedAsWinSockCode) {
    WORD nPort = 0;
    SocketOwner bound(BoundSocket(false, &nPort));
    SocketOwner client(platform::socket(AF_INET, SOCK_STREAM, 0));
    ULONG nOn = 1;
    ASSERT_EQ(ioctlsocket(client.Get(), FIONBIO, &nOn), 0);
    sockaddr_in sin = Loopback(nPort);
    if (platform::connect(client.Get(), AsAddr(sin), sizeof(sin)) == SOCKET_ERROR &&
        WSAGetLastError() == WSAEWOULDBLOCK) {
        // The refused connect also makes the socket writable, so the wait returns 1 here, not an
        // error.
        ASSERT_EQ(platform::WaitWritable(client.Get(), 5000), 1);
        int nError = 0;
        int nLength = sizeof(nError);
        ASSERT_EQ(platform::getsockopt(client.Get(), SOL_SOCKET, SO_ERROR,
                                       reinterpret_cast<char*>(&nError), &nLength),
                  0);
        // The option yields an errno value on Linux; the wrapper must translate it, since callers
        // compare it with WinSock codes.
        EXPECT_EQ(nError, WSAECONNREFUSED);
    } else {
        // The refusal came at once, so connect itself has reported it and no error is pending on
        // the socket.
        EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    }
}

TEST(SocketTest, ShutdownWakesABlockedAccept) {
    WORD nPort = 0;
    SocketOwner listener(BoundSocket(true, &nPort));
    // The last error belongs to the thread that made the call, so the worker reads it and hands it
    // back together with the socket.
    auto accepted = std::async(std::launch::async, [s = listener.Get()] {
        SOCKET client = platform::accept(s, nullptr, nullptr);
        return std::make_pair(client, WSAGetLastError());
    });
    // Whether accept is already waiting or not, it must fail once the listener is shut down.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The listener is shut down and not closed: on Linux, closing a descriptor does not wake a
    // thread blocked in accept on it.
    EXPECT_EQ(platform::shutdown(listener.Get(), SD_BOTH), 0);
    // The bounded wait turns a thread that was not woken into a failed assertion; get alone would
    // block without limit.
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [client, nError] = accepted.get();
    EXPECT_EQ(client, INVALID_SOCKET);
    EXPECT_EQ(nError, WSAEINVAL);
}

TEST(SocketTest, ShutdownWakesABlockedRecv) {
    Connection c;
    Connect(&c);
    auto received = std::async(std::launch::async, [s = c.server.Get()] {
        char buffer[16];
        return platform::recv(s, buffer, sizeof(buffer), 0);
    });
    // Gives the worker time to block in recv. If it comes later, recv on the shut-down socket
    // returns 0 just the same, so the result does not depend on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(platform::shutdown(c.server.Get(), SD_BOTH), 0);
    ASSERT_EQ(received.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A local shutdown looks to the reader like the end of the stream: 0, not an error.
    EXPECT_EQ(received.get(), 0);
}

TEST(SocketTest, WaitReadableTimesOutAndSeesData) {
    Connection c;
    Connect(&c);
    // A time-out of 0 polls without waiting. The result is 0 when the time runs out, 1 when the
    // socket is ready and SOCKET_ERROR when the wait fails.
    EXPECT_EQ(platform::WaitReadable(c.server.Get(), 0), 0);
    EXPECT_EQ(platform::WaitReadable(c.server.Get(), 30), 0);
    ASSERT_EQ(platform::send(c.client.Get(), "hello", 5, 0), 5);
    EXPECT_EQ(platform::WaitReadable(c.server.Get(), 5000), 1);
    ULONG nReadable = 0;
    // Counts the waiting bytes without taking them, so the 5 bytes of "hello" stay in the socket.
    EXPECT_EQ(ioctlsocket(c.server.Get(), FIONREAD, &nReadable), 0);
    EXPECT_EQ(nReadable, 5u);
    EXPECT_EQ(platform::WaitWritable(c.server.Get(), 0), 1);

    // A pending connection makes a listener readable; the peer's close makes a socket readable.
    short nReady = 0;
    c.client.Reset();
    // The unread bytes and the peer's close both make the socket readable, so this wait without a
    // time-out cannot hang.
    EXPECT_EQ(platform::WaitForSocket(c.server.Get(), POLLIN, INFINITE, &nReady), 1);
    EXPECT_NE(nReady & POLLIN, 0);
    EXPECT_EQ(platform::WaitReadable(1 << 20, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(SocketTest, SendBufferZeroAndLingerAreNotApplied) {
    SocketOwner s(platform::socket(AF_INET, SOCK_STREAM, 0));
    int nBefore = 0;
    int nLength = sizeof(nBefore);
    ASSERT_EQ(platform::getsockopt(s.Get(), SOL_SOCKET, SO_SNDBUF,
                                   reinterpret_cast<char*>(&nBefore), &nLength),
              0);
    const int nZero = 0;
    // WinSock programs set a send buffer of 0 to avoid a copy. The call reports success but leaves
    // the size alone, which the comparison of nBefore and nAfter proves.
    EXPECT_EQ(platform::setsockopt(s.Get(), SOL_SOCKET, SO_SNDBUF,
                                   reinterpret_cast<const char*>(&nZero), sizeof(nZero)),
              0);
    const linger lingering = {1, 30};
    EXPECT_EQ(platform::setsockopt(s.Get(), SOL_SOCKET, SO_LINGER,
                                   reinterpret_cast<const char*>(&lingering), sizeof(lingering)),
              0);
    const int nOne = 1;
    // This option exists in WinSock only. It has to succeed so that code written for WinSock can
    // go on after accepting a connection.
    EXPECT_EQ(platform::setsockopt(s.Get(), SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                                   reinterpret_cast<const char*>(&nOne), sizeof(nOne)),
              0);
    // A counter-check: this option must really take effect, which shows that the wrapper does not
    // simply drop what it is given.
    EXPECT_EQ(platform::setsockopt(s.Get(), IPPROTO_TCP, TCP_NODELAY,
                                   reinterpret_cast<const char*>(&nOne), sizeof(nOne)),
              0);

    int nAfter = 0;
    nLength = sizeof(nAfter);
    ASSERT_EQ(platform::getsockopt(s.Get(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&nAfter),
                                   &nLength),
              0);
    EXPECT_EQ(nAfter, nBefore);
    linger current = {};
    socklen_t nLingerLength = sizeof(current);
    // Asks the kernel directly, so the answer shows the real state of the socket and not what the
    // wrapper might say about it.
    ASSERT_EQ(::getsockopt(s.Get(), SOL_SOCKET, SO_LINGER, &current, &nLingerLength), 0);
    EXPECT_EQ(current.l_onoff, 0);
    int nNoDelay = 0;
    nLength = sizeof(nNoDelay);
    ASSERT_EQ(platform::getsockopt(s.Get(), IPPROTO_TCP, TCP_NODELAY,
                                   reinterpret_cast<char*>(&nNoDelay), &nLength),
              0);
    EXPECT_NE(nNoDelay, 0);
}

TEST(SocketTest, ReceiveTimeOutTakesMillisecondsAndTimesOut) {
    Connection c;
    Connect(&c);
    // WinSock takes this time-out as a DWORD of milliseconds, while POSIX wants a timeval. 100 has
    // to become 0 seconds and 100000 microseconds, and getsockopt has to turn it back into 100.
    const DWORD dwTimeout = 100;
    ASSERT_EQ(platform::setsockopt(c.server.Get(), SOL_SOCKET, SO_RCVTIMEO,
                                   reinterpret_cast<const char*>(&dwTimeout), sizeof(dwTimeout)),
              0);
    DWORD dwRead = 0;
    int nLength = sizeof(dwRead);
    ASSERT_EQ(platform::getsockopt(c.server.Get(), SOL_SOCKET, SO_RCVTIMEO,
                                   reinterpret_cast<char*>(&dwRead), &nLength),
              0);
    EXPECT_EQ(dwRead, 100u);
    char buffer[4];
    // Linux reports an expired receive time-out as EAGAIN, the same value as EWOULDBLOCK. recv
    // must tell this case apart and give WSAETIMEDOUT on a blocking socket.
    EXPECT_EQ(platform::recv(c.server.Get(), buffer, sizeof(buffer), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
}

TEST(SocketTest, NumericAndLoopbackNamesResolve) {
    platform::HostEntry entry;
    // An address in digits needs no resolver, so it must succeed even with a time-out of 0.
    EXPECT_EQ(platform::LookupHostByName("127.0.0.1", 0, &entry), 0);
    EXPECT_EQ(entry.strName, "127.0.0.1");
    ASSERT_EQ(entry.addresses.size(), 1u);
    EXPECT_EQ(entry.addresses[0], htonl(INADDR_LOOPBACK));

    // Emptied so that results of the previous lookup cannot satisfy the checks below.
    entry = {};
    ASSERT_EQ(platform::LookupHostByName("localhost", 10000, &entry), 0);
    bool bLoopback = false;
    for (DWORD a : entry.addresses) {
        bLoopback = bLoopback || (ntohl(a) >> 24) == 127;
    }
    EXPECT_TRUE(bLoopback);

    entry = {};
    // The code is returned and also stored as the thread's last error.
    EXPECT_EQ(platform::LookupHostByName("", 1000, &entry), WSAHOST_NOT_FOUND);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

TEST(SocketTest, ReverseLookupOfLoopback) {
    for (DWORD dwTimeout : {INFINITE, DWORD{10000}}) {
        std::string strName;
        ASSERT_EQ(platform::LookupHostByAddress(htonl(INADDR_LOOPBACK), dwTimeout, &strName), 0);
        EXPECT_FALSE(strName.empty());
    }
}

TEST(SocketTest, LookupsGivenUpOnFinishInTheBackground) {
    // With no time at all the caller nearly always gives up before the helper thread has
    // answered; either way the outcome is one of the two and nothing is leaked or touched
    // after the caller left.
    for (int i = 0; i < 20; ++i) {
        // Lives for one round only, so a helper that answers after the time-out must not write to
        // it. The lookup has to keep its own storage for the late answer.
        std::string strName;
        int nResult = platform::LookupHostByAddress(htonl(INADDR_LOOPBACK), 0, &strName);
        EXPECT_TRUE(nResult == 0 || nResult == WSAETIMEDOUT) << nResult;
        if (nResult == WSAETIMEDOUT) {
            EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
            EXPECT_TRUE(strName.empty());
        }
    }
    std::string strName;
    // After twenty hurried lookups, some perhaps still running, a patient one must still get its
    // answer.
    EXPECT_EQ(platform::LookupHostByAddress(htonl(INADDR_LOOPBACK), 10000, &strName), 0);
}

int g_nLookupWaits = 0;

// Waits as a fiber's wait would, but on the descriptor itself.
int CountedLookupWait(int fd, DWORD dwTimeout) {
    ++g_nLookupWaits;
    // A wait function returns 0 to go on and an error code to give up. WaitReadable gives 1 when
    // ready, which becomes 0 here; its time-out (0) and its failure (SOCKET_ERROR) both become
    // WSAETIMEDOUT.
    return platform::WaitReadable(fd, dwTimeout) > 0 ? 0 : WSAETIMEDOUT;
}

// Gives up without looking at the descriptor, so the lookup is abandoned while its answer is still
// outstanding.
int GiveUpLookupWait(int, DWORD) {
    ++g_nLookupWaits;
    return WSAECONNABORTED;
}

// Released by the test once the caller has given up on the lookup of 127.0.0.2.
std::atomic<bool> g_bReleaseHeldLookup{false};

int AnswerForTest(DWORD dwAddress, std::string* pName) {
    // INADDR_LOOPBACK is in host order, so 1 is added before the conversion: 0x7F000001 becomes
    // 0x7F000002, or 127.0.0.2. Adding it after htonl would change a different byte on a
    // little-endian machine.
    if (dwAddress == htonl(INADDR_LOOPBACK + 1)) {
        // Held: an answer that came before the caller gave up would be taken.
        while (!g_bReleaseHeldLookup.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        *pName = "late.test";
        return 0;
    }
    if (dwAddress != htonl(INADDR_LOOPBACK)) {
        return WSAHOST_NOT_FOUND;
    }
    *pName = "answered.test";
    return 0;
}

TEST(SocketTest, ReverseLookupsWaitThroughTheCallersWaitFunction) {
    const test_support::ScopedSetting lookup(
        [] { platform::SetReverseLookupForTesting(&AnswerForTest); },
        [] { platform::SetReverseLookupForTesting(nullptr); });
    // Even without a time-out a caller with a wait function waits through it.
    const struct {
        platform::LookupWaitFunction pfnWait;
        DWORD dwAddress;
        DWORD dwTimeout;
        int nExpected;
        const char* pszName;
    } cases[] = {
        {&CountedLookupWait, htonl(INADDR_LOOPBACK), 10000, 0, "answered.test"},
        {&CountedLookupWait, htonl(INADDR_LOOPBACK), INFINITE, 0, "answered.test"},
        {&CountedLookupWait, inet_addr("10.9.8.7"), 10000, WSAHOST_NOT_FOUND, ""},
        {&GiveUpLookupWait, htonl(INADDR_LOOPBACK + 1), INFINITE, WSAECONNABORTED, ""},
    };
    for (const auto& c : cases) {
        // Reset for each case, because the check below expects exactly one wait per lookup.
        g_nLookupWaits = 0;
        std::string strName;
        EXPECT_EQ(c.nExpected,
                  platform::LookupHostByAddress(c.dwAddress, c.dwTimeout, &strName, c.pfnWait));
        EXPECT_EQ(c.pszName, strName);
        EXPECT_EQ(1, g_nLookupWaits);
    }
    // Lets the held lookup finish. This has to come after the loop: released earlier, the answer
    // "late.test" could arrive in time and be taken.
    g_bReleaseHeldLookup.store(true);
}

TEST(SocketTest, AddressTexts) {
    EXPECT_EQ(platform::FormatIPv4(inet_addr("10.1.2.3")), "10.1.2.3");
    // The broadcast address has the same value as the error result, 0xFFFFFFFF, so callers cannot
    // tell it from a malformed text.
    EXPECT_EQ(inet_addr("255.255.255.255"), INADDR_NONE);
    in_addr addr;
    addr.s_addr = htonl(0x7F000001);
    EXPECT_STREQ(inet_ntoa(addr), "127.0.0.1");
}

}  // namespace
