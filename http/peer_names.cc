// The address and host-name functions of http/responses.h.
#include "base/address.h"
#include "config/host_name_cache.h"
#include "fibers/reverse_lookup.h"
#include "http/responses.h"
#include "platform/socket.h"
#include "server/connection_stream.h"

namespace {

constexpr DWORD kReverseLookupTimeoutMs = 60000;

// getpeername or getsockname of the stream's socket; the address in network order, or FALSE
// (the code thrown in throw-on-error mode).
BOOL SocketAddress(CConnectionStream* pConn, BOOL bPeer, DWORD* pdwAddress) {
    sockaddr_in address{};
    int nLength = sizeof address;
    auto* pAddress = reinterpret_cast<sockaddr*>(&address);
    const int nResult = bPeer ? platform::getpeername(pConn->m_socket, pAddress, &nLength)
                              : platform::getsockname(pConn->m_socket, pAddress, &nLength);
    if (nResult != 0) {
        if (pConn->m_bThrowOnError) {
            throw WSAGetLastError();
        }
        return FALSE;
    }
    *pdwAddress = address.sin_addr.s_addr;
    return TRUE;
}

// The administrator's host-name table.
BOOL TableName(DWORD dwAddress, CString& out) {
    return g_HostNames.Lookup(dwAddress, out) && !out.IsEmpty();
}

// The name service, limited to kReverseLookupTimeoutMs; a connection fiber parks meanwhile,
// and a stopped connection gives up (no name).
BOOL ReverseLookup(DWORD dwAddress, CString& out) {
    return core::LookUpAddressName(dwAddress, kReverseLookupTimeoutMs, &out);
}

}  // namespace

int GetPeerAddress(CString& out, CConnectionStream* pConn) {
    DWORD dwAddress = 0;
    if (!SocketAddress(pConn, TRUE, &dwAddress)) {
        out.Empty();
        return SOCKET_ERROR;
    }
    FormatIpAddressString(out, dwAddress);
    return 0;
}

int GetPeerHostName(CString& out, CConnectionStream* pConn) {
    out.Empty();
    DWORD dwAddress = 0;
    if (!SocketAddress(pConn, TRUE, &dwAddress)) {
        return -1;
    }
    if (!TableName(dwAddress, out)) {
        out.Empty();
        ReverseLookup(dwAddress, out);
    }
    return 0;
}

void GetLocalHostName(CString& out, CConnectionStream* pConn, BOOL bReverseLookup) {
    out.Empty();
    DWORD dwAddress = 0;
    if (!SocketAddress(pConn, FALSE, &dwAddress)) {
        return;
    }
    if (TableName(dwAddress, out)) {
        return;
    }
    out.Empty();
    if (!bReverseLookup || !ReverseLookup(dwAddress, out)) {
        FormatIpAddressString(out, dwAddress);
    }
}

DWORD GetLocalAddress(CConnectionStream* pConn) {
    DWORD dwAddress = 0;
    return SocketAddress(pConn, FALSE, &dwAddress) ? dwAddress : 0;
}
