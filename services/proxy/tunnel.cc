// CProxyService::Tunnel: CONNECT, a two-way byte relay.
//
// The request's own thread or fiber relays client to target; a helper thread relays target to
// client. Both work on the raw sockets (non-blocking, with the socket waits of
// fibers/fiber_overlapped.h: the fiber's waits park it, the helper's poll), after the
// bytes either stream already held are passed on. An end of stream is passed on as a
// half-close; an error, a stop or 300 s (the site's time-out when set) without a byte either
// way shuts both sockets down, which ends the other direction too. The request waits for the
// helper on a core::FiberSemaphore (the fiber parks), so no thread is ever joined without
// end. The 200 goes to the client only once the target (or the tunnel proxy's 2xx, which is
// not passed on) is there; a target that cannot be reached gets 502 (504 for a time-out).
// The shared state and the helper's thread record come from the process heap: the helper
// drops its hold on them after it has let the request go, and the request's worker or fiber
// may end with its private heap by then.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/thread_heap.h"
#include "fibers/fiber_overlapped.h"
#include "fibers/fiber_semaphore.h"
#include "http/http_error.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "server/connection_stream.h"
#include "services/proxy/proxy_pages.h"
#include "services/proxy/proxy_service.h"
#include "services/proxy/upstream.h"

namespace {

// What the two directions share.
struct TunnelState {
    SOCKET client = INVALID_SOCKET;
    SOCKET target = INVALID_SOCKET;
    DWORD dwSilence = 0;
    std::atomic<ULONGLONG> nLastActivity{0};
    std::atomic<bool> bFailed{false};
    core::FiberSemaphore helperDone{0, 1};
};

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

using Waiter = int (*)(SOCKET, core::SocketIoKind, DWORD, CFiberOverlapped*);

// Sends all of p; false on an error.
bool SendAll(TunnelState& state, SOCKET s, const char* p, int n, Waiter wait) {
    CFiberOverlapped io{};
    while (n > 0) {
        const int nSent = platform::send(s, p, n, 0);
        if (nSent > 0) {
            p += nSent;
            n -= nSent;
            state.nLastActivity = GetTickCount64();
            continue;
        }
        if (nSent < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            if (wait(s, core::SocketIoKind::kWrite, state.dwSilence, &io) != 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

// Relays from one socket to the other until the end of stream (true: passed on as a
// half-close) or a failure (false).
bool Relay(TunnelState& state, SOCKET from, SOCKET to, Waiter wait) {
    std::unique_ptr<char[]> buffer(new char[CProxyService::kTunnelPiece]);
    CFiberOverlapped io{};
    for (;;) {
        if (state.bFailed) {
            return false;
        }
        const int n = platform::recv(from, buffer.get(), CProxyService::kTunnelPiece, 0);
        if (n > 0) {
            state.nLastActivity = GetTickCount64();
            if (!SendAll(state, to, buffer.get(), n, wait)) {
                return false;
            }
            continue;
        }
        if (n == 0) {
            platform::shutdown(to, SD_SEND);
            return true;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            return false;
        }
        const int nWait = wait(from, core::SocketIoKind::kRead, state.dwSilence, &io);
        if (nWait == WSAETIMEDOUT &&
            GetTickCount64() - state.nLastActivity.load() < state.dwSilence) {
            continue;  // the other direction is busy
        }
        if (nWait != 0) {
            return false;
        }
    }
}

void Fail(TunnelState& state) {
    state.bFailed = true;
    platform::shutdown(state.client, SD_BOTH);
    platform::shutdown(state.target, SD_BOTH);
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

    std::shared_ptr<TunnelState> state;
    {
        CThreadHeapScope processHeap(0);
        state = std::make_shared<TunnelState>();
    }
    state->client = pConn->m_socket;
    state->target = target.m_socket;
    state->dwSilence = dwSilence;
    state->nLastActivity = GetTickCount64();
    ULONG ulNonBlocking = 1;
    ioctlsocket(state->client, FIONBIO, &ulNonBlocking);
    ioctlsocket(state->target, FIONBIO, &ulNonBlocking);
    const std::string fromClient = TakeBuffered(*pConn);
    const std::string fromTarget = TakeBuffered(target);
    if (!SendAll(*state, state->target, fromClient.data(), static_cast<int>(fromClient.size()),
                 &core::WaitForSocketIo) ||
        !SendAll(*state, state->client, fromTarget.data(), static_cast<int>(fromTarget.size()),
                 &core::WaitForSocketIo)) {
        Fail(*state);
        target.Close();
        pConn->m_bThrowOnError = TRUE;
        return 1;
    }
    bool bHelper = true;
    try {
        CThreadHeapScope processHeap(0);
        std::thread([state] {
            if (!Relay(*state, state->target, state->client, &core::ThreadWaitForSocketIo)) {
                Fail(*state);
            }
            state->helperDone.Release();
        }).detach();
    } catch (...) {
        bHelper = false;
    }
    if (!bHelper || !Relay(*state, state->client, state->target, &core::WaitForSocketIo)) {
        Fail(*state);
    }
    // The helper ends at the latest when its wait sees the sockets shut down.
    while (bHelper && !state->helperDone.Acquire(dwSilence)) {
        Fail(*state);
    }
    target.Close();
    pConn->m_bThrowOnError = TRUE;
    return 1;
}
