// WinSock-shaped IPv4 sockets over BSD sockets.
//
// The server's connection code is written against WinSock 1.1: a SOCKET, calls that return
// SOCKET_ERROR and leave a WinSock error code (10004, 10035, 10048, 10053, 10054, 10057, 10058,
// 10060, ...) for WSAGetLastError. This header gives that interface on Linux:
//
//  - platform::socket, bind, listen, accept, connect, recv, send, shutdown, setsockopt,
//    getsockopt, getsockname and getpeername: the BSD calls under their own names, in this
//    namespace because the system's functions of the same names are global. Each one maps
//    errno onto the WinSock code and stores it as the thread's last error. Call them qualified
//    (platform::connect): an unqualified call reaches the system function, which sets errno
//    only.
//  - closesocket, ioctlsocket, WSAStartup, WSACleanup, WSAGetLastError, WSASetLastError: the
//    WinSock names, global. closesocket and ioctlsocket set the last error on failure.
//  - platform::WaitReadable / WaitWritable / WaitForSocket: poll, never select, so no
//    FD_SETSIZE limit; they set the last error on failure.
//  - platform::LookupHostByName / LookupHostByAddress: name resolution that the caller can give
//    up on after a time-out; they return the WinSock code and set it as the last error.
//  - inet_addr, inet_ntoa, htons, ntohs, htonl, ntohl, sockaddr_in, INADDR_ANY, IPPROTO_TCP,
//    TCP_NODELAY, SOL_SOCKET, SO_* and FIONBIO / FIONREAD come from the system headers
//    included here. Every socket is created with SOCK_CLOEXEC.
//
// WSAGetLastError is GetLastError: one value per thread, as on the original platform, so a
// failing socket call and the code that reports "the thread's last error" agree.
//
// Behaviour the calling code relies on:
//  - shutdown of a listening socket wakes a thread blocked in accept (it fails); shutdown of a
//    connected socket wakes a thread blocked in recv (it returns 0).
//  - setsockopt(SOL_SOCKET, SO_SNDBUF, 0) and SO_LINGER report success and change nothing: a
//    zero send buffer would throttle Linux, and a lingering close would block the closing
//    thread, while an ordinary close already delivers pending data in the background.
//    SO_UPDATE_ACCEPT_CONTEXT has no Linux meaning and is accepted the same way.
//  - send never raises SIGPIPE (MSG_NOSIGNAL); a send on a connection shut down for sending
//    fails with WSAESHUTDOWN.
//  - A non-blocking connect that is still under way fails with WSAEWOULDBLOCK, as in WinSock.
//  - SO_RCVTIMEO and SO_SNDTIMEO take DWORD milliseconds, as in WinSock; a blocking recv or
//    send whose time-out ran out fails with WSAETIMEDOUT.
//  - getsockopt(SOL_SOCKET, SO_ERROR) gives the pending error as a WinSock code.
//  - accept skips connections that died while they were queued (Linux reports their errors
//    from accept; WinSock does not), so a failing accept means the listener itself failed.
//
// A socket is a file descriptor: closesocket gives its number back at once, and the next
// socket or file may get the same number. A thread that stops another thread's connection
// therefore shuts it down (which wakes that thread) and leaves the closing to the owner.
//
// Nothing here holds state beyond the per-thread last error, a count of the helper threads
// that run name lookups (see LookupHostByName) and the tests' reverse-lookup function.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/types.h"

typedef int SOCKET;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// How for shutdown.
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// A WinSock option without a Linux meaning, accepted and ignored by platform::setsockopt.
constexpr int SO_UPDATE_ACCEPT_CONTEXT = 0x700B;

// WinSock error codes.
constexpr int WSABASEERR = 10000;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAENOTEMPTY = 10066;
constexpr int WSAEUSERS = 10068;
constexpr int WSAEDQUOT = 10069;
constexpr int WSAESTALE = 10070;
constexpr int WSAEREMOTE = 10071;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAEDISCON = 10101;
constexpr int WSASYSCALLFAILURE = 10107;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// What WSAStartup reports.
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

// Nothing to start on Linux: both succeed (0). WSAStartup fills *lpWSAData when given.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup();

// The thread's last error (the same value as GetLastError).
int WSAGetLastError();
void WSASetLastError(int iError);

// Closes the socket. 0, or SOCKET_ERROR with the last error set.
int closesocket(SOCKET s);

// FIONBIO (*argp non-zero: non-blocking) and FIONREAD (*argp = bytes readable). 0, or
// SOCKET_ERROR with the last error set.
int ioctlsocket(SOCKET s, long cmd, ULONG* argp);

namespace platform {

// WinSock codes that mean the peer went away or the stream was ended (aborted, reset, shut
// down, timed out, not connected, interrupted): a service ends the connection quietly, without
// an event.
inline bool IsClientGone(int nCode) {
    switch (nCode) {
        case WSAEINTR:
        case WSAECONNABORTED:
        case WSAECONNRESET:
        case WSAENOTCONN:
        case WSAESHUTDOWN:
        case WSAETIMEDOUT:
            return true;
        default:
            return false;
    }
}

// The WinSock code for an errno value (0 for 0; WSASYSCALLFAILURE for one with no match).
int WsaErrorFromErrno(int nErrno);
// Stores the WinSock code for errno as the thread's last error and returns it.
int SetWsaErrorFromErrno(int nErrno);

// Makes the process ignore SIGPIPE (once), so that writing to a connection whose peer went
// away fails with an error instead of ending the process. WSAStartup and the file-transmit call
// make sure of it; sends use MSG_NOSIGNAL anyway.
void IgnoreBrokenPipeSignal();

// The BSD calls with WinSock error reporting (see the header comment). Results as BSD: a
// socket or 0 on success, INVALID_SOCKET / SOCKET_ERROR on failure with the last error set.
SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr* name, int namelen);
int listen(SOCKET s, int backlog);
// The backlog that asks listen for the system's maximum (the kernel cuts a larger one to its
// net.core.somaxconn).
inline constexpr int kMaxListenBacklog = 0x7fffffff;
// Interrupted waits are resumed; a shut-down listener fails (WSAEINVAL).
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
int connect(SOCKET s, const sockaddr* name, int namelen);
int recv(SOCKET s, char* buf, int len, int flags);
int send(SOCKET s, const char* buf, int len, int flags);
int shutdown(SOCKET s, int how);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getpeername(SOCKET s, sockaddr* name, int* namelen);

// Waits for the socket, poll-based. nEvents is a mask of POLLIN / POLLOUT / POLLPRI; hang-up
// and error are always reported. dwTimeout in ms, INFINITE for no limit. Returns 1 when the
// socket is ready (*pReady, when given, gets the poll result bits), 0 on time-out, and
// SOCKET_ERROR on failure with the last error set. Interrupted waits resume with the time left.
int WaitForSocket(SOCKET s, short nEvents, DWORD dwTimeout, short* pReady = nullptr);
// WaitForSocket over two sockets at once (a different one each, events as there): 1 when either
// is ready, 0 on time-out, SOCKET_ERROR on failure.
int WaitForEitherSocket(SOCKET a, short nEventsA, SOCKET b, short nEventsB, DWORD dwTimeout);
// Readable: data, end of stream, a pending connection, urgent data, hang-up or error.
int WaitReadable(SOCKET s, DWORD dwTimeout);
// Writable: room to send, a finished non-blocking connect, hang-up or error.
int WaitWritable(SOCKET s, DWORD dwTimeout);

// A host's official name and its IPv4 addresses (network order), as gethostbyname gives them.
struct HostEntry {
    std::string strName;
    std::vector<DWORD> addresses;
};

// Resolves a host name (or a dotted address, at once) to IPv4 addresses. The lookup runs on a
// helper thread of its own, so the caller can give up after dwTimeout ms (INFINITE: no limit,
// the lookup then runs on the calling thread unless a wait function is given); a lookup given
// up on finishes by itself in the background. At most 64 helper threads run at once; beyond
// that a lookup on a helper thread fails at once with WSATRY_AGAIN. Returns 0, or the WinSock code
// (also the last error): WSAHOST_NOT_FOUND, WSANO_DATA, WSATRY_AGAIN, WSANO_RECOVERY, WSAETIMEDOUT
// when the time ran out.
//
// pfnWait (optional): how the caller waits for the helper thread: it is given a descriptor that
// turns readable when the lookup is done and the time left, and returns 0 once it is readable
// (anything else: the caller gives up, with that code). Code that runs on a fiber passes a
// function that parks the fiber (core::WaitForSocketIo); without one the thread blocks.
typedef int (*LookupWaitFunction)(int fd, DWORD dwTimeout);
int LookupHostByName(LPCSTR pszName, DWORD dwTimeout, HostEntry* pEntry,
                     LookupWaitFunction pfnWait = nullptr);

// Reverse lookup of an IPv4 address (network order), gethostbyaddr-like, with the same
// time-out and wait rules. Returns 0 with the name, or the WinSock code as above.
int LookupHostByAddress(DWORD dwAddress, DWORD dwTimeout, std::string* pName,
                        LookupWaitFunction pfnWait = nullptr);

// For tests: a function that answers reverse lookups instead of the name service (NULL: the
// name service again). It runs where the lookup runs (the lookup's helper thread) and returns
// 0 with the name or a WinSock code; it must stay callable until every lookup begun has ended.
typedef int (*ReverseLookupFunction)(DWORD dwAddress, std::string* pName);
void SetReverseLookupForTesting(ReverseLookupFunction pfnLookup);

// The dotted text of an IPv4 address in network order, without inet_ntoa's shared buffer.
std::string FormatIPv4(DWORD dwAddress);

}  // namespace platform
