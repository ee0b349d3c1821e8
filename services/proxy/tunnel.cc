// CProxyService::Tunnel: CONNECT, a two-way byte relay.
//
// The request's own thread or fiber relays both directions on the raw sockets (non-blocking):
// it moves whatever either side can take, and when neither can move it waits for both sockets
// at once (core::WaitForEitherSocketIo: a fiber parks, a thread polls), so a tunnel costs no
// thread of its own. The bytes either stream already held go first. An end of stream is passed
// on as a half-close; an error, a stop or 300 s (the site's time-out when set) without a byte
// either way shuts both sockets down. The 200 goes to the client only once the target (or the
// tunnel proxy's 2xx, which is not passed on) is there; a target that cannot be reached gets
// 502 (504 for a time-out).
#include <cstring>
#include <memory>
#include <string>

#include "fibers/fiber_overlapped.h"
#include "http/http_error.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "server/connection_stream.h"
#include "services/proxy/proxy_pages.h"
#include "services/proxy/proxy_service.h"
#include "services/proxy/upstream.h"

namespace {

// Takes the bytes the stream has read but not handed out (both read buffers).
std::string TakeBuffered(CConnectionStream& stream) {
    std::string bytes;
    for (COverlappedBuffer* pBuffer : {stream.m_pReadSource, stream.m_pSpareRead}) {
        if (pBuffer == nullptr || pBuffer->IsPending() || pBuffer->IsEmpty()) {
            continue;
        }
        bytes.append(reinterpret_cast<const char*>(pBuffer->m_pData + pBuffer->m_nPosition),
                     static_cast<size_t>(pBuffer->GetDataLength()));
        pBuffer->Empty();
        if (stream.m_pReadSource == stream.m_pSpareRead) {
            break;
        }
    }
    return bytes;
}

// One direction of the tunnel: what was read from `from` and not yet sent to `to`.
struct Direction {
    SOCKET from = INVALID_SOCKET;
    SOCKET to = INVALID_SOCKET;
    std::string pending;
    size_t nSent = 0;
    bool bEnded = false;  // the end of stream came and was passed on

    bool WantsRead() const { return !bEnded && nSent == pending.size(); }
    bool WantsWrite() const { return nSent < pending.size(); }

    // Moves what can move without waiting; false on a failure. *pbMoved when anything moved.
    bool Pump(bool* pbMoved) {
        for (;;) {
            if (WantsWrite()) {
                const int n = platform::send(to, pending.data() + nSent,
                                             static_cast<int>(pending.size() - nSent), 0);
                if (n > 0) {
                    nSent += static_cast<size_t>(n);
                    *pbMoved = true;
                    continue;
                }
                return n < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
            }
            if (!WantsRead()) {
                return true;
            }
            pending.resize(CProxyService::kTunnelPiece);
            nSent = 0;
            const int n = platform::recv(from, pending.data(), CProxyService::kTunnelPiece, 0);
            if (n > 0) {
                pending.resize(static_cast<size_t>(n));
                *pbMoved = true;
                continue;
            }
            pending.clear();
            if (n == 0) {
                platform::shutdown(to, SD_SEND);
                bEnded = true;
                *pbMoved = true;
                return true;
            }
            return WSAGetLastError() == WSAEWOULDBLOCK;
        }
    }
};

// What a socket waits for: the read of the direction it feeds, the write of the one it ends.
bool Interest(const Direction& outgoing, const Direction& incoming, core::SocketIoKind* pKind) {
    const bool bRead = outgoing.WantsRead();
    const bool bWrite = incoming.WantsWrite();
    *pKind = bRead && bWrite ? core::SocketIoKind::kReadOrWrite
                             : (bRead ? core::SocketIoKind::kRead : core::SocketIoKind::kWrite);
    return bRead || bWrite;
}

// Relays until both directions ended (true) or a failure or dwSilence ms without a byte.
bool RelayBoth(SOCKET client, SOCKET target, std::string fromClient, std::string fromTarget,
               DWORD dwSilence) {
    Direction up{client, target, std::move(fromClient)};
    Direction down{target, client, std::move(fromTarget)};
    ULONGLONG nLastActivity = GetTickCount64();
    while (!(up.bEnded && down.bEnded)) {
        bool bMoved = false;
        if (!up.Pump(&bMoved) || !down.Pump(&bMoved)) {
            return false;
        }
        const ULONGLONG nNow = GetTickCount64();
        if (bMoved) {
            nLastActivity = nNow;
            continue;
        }
        if (nNow - nLastActivity >= dwSilence) {
            return false;
        }
        const DWORD dwLeft = static_cast<DWORD>(dwSilence - (nNow - nLastActivity));
        core::SocketIoKind clientKind;
        core::SocketIoKind targetKind;
        const bool bClient = Interest(up, down, &clientKind);
        const bool bTarget = Interest(down, up, &targetKind);
        int nWait = 0;
        if (bClient && bTarget) {
            nWait = core::WaitForEitherSocketIo(client, clientKind, target, targetKind, dwLeft);
        } else {
            CFiberOverlapped io{};
            nWait = bClient ? core::WaitForSocketIo(client, clientKind, dwLeft, &io)
                            : core::WaitForSocketIo(target, targetKind, dwLeft, &io);
        }
        if (nWait != 0 && nWait != WSAETIMEDOUT) {
            return false;
        }
    }
    return true;
}

}  // namespace

int CProxyService::Tunnel(CConnectionStream* pConn, CProxyRequest* pReq) {
    CString host;
    int nPort = 0;
    if (!proxy::SplitHostPort(pReq->m_strUrl, host, &nPort)) {
        Refuse(pReq, 501, proxy::pages::kBadUrl);
    }
    if (!IsConnectPortAllowed(nPort) || pConn->m_bSecure) {
        Refuse(pReq, 501, proxy::pages::kBlocked);
    }
    CString tunnelProxy;
    DWORD nTunnelPort = 0;
    {
        CCountedLockHolder lock(&m_Lock);
        tunnelProxy = m_strTunnelProxy;
        nTunnelPort = m_nTunnelProxyPort;
    }
    CUpstreamConnection target;
    const DWORD dwSilence = WaitTimeout(kTunnelTimeout);
    int nError = tunnelProxy.IsEmpty()
                     ? target.Connect(host, nPort, WaitTimeout(kConnectTimeout), dwSilence)
                     : target.Connect(tunnelProxy, static_cast<int>(nTunnelPort),
                                      WaitTimeout(kConnectTimeout), WaitTimeout(kUpstreamTimeout));
    if (nError == 0 && !tunnelProxy.IsEmpty()) {
        CString request = "CONNECT " + pReq->m_strUrl + " HTTP/1.0\r\n\r\n";
        if (target.WriteBlock(request.GetString(), request.GetLength(), FALSE) < 0 ||
            target.Flush() < 0) {
            nError = WSAECONNRESET;
        }
        if (nError == 0) {
            nError = target.ReadHead();
        }
        if (nError == 0 && (target.m_nStatus < 200 || target.m_nStatus > 299)) {
            nError = WSAECONNREFUSED;
        }
    }
    RefuseIfUpstreamFailed(pReq, target, nError);
    pReq->m_nStatus = 200;
    CString reply = proxy::kTunnelEstablished;
    reply += CString(proxy::kProxyAgentLabel) + proxy::kProductToken + "\r\n\r\n";
    pConn->WriteBlock(reply.GetString(), reply.GetLength(), FALSE);
    pConn->Flush();
    pConn->m_bThrowOnError = FALSE;

    ULONG ulNonBlocking = 1;
    ioctlsocket(pConn->m_socket, FIONBIO, &ulNonBlocking);
    ioctlsocket(target.m_socket, FIONBIO, &ulNonBlocking);
    std::string fromClient = TakeBuffered(*pConn);
    std::string fromTarget = TakeBuffered(target);
    if (!RelayBoth(pConn->m_socket, target.m_socket, std::move(fromClient), std::move(fromTarget),
                   dwSilence)) {
        platform::shutdown(pConn->m_socket, SD_BOTH);
        platform::shutdown(target.m_socket, SD_BOTH);
    }
    target.Close();
    pConn->m_bThrowOnError = TRUE;
    return 1;
}
