/*
 * Moves one read deadline, the stream's m_ReadDeadline, through the stages of a request. The wait
 * for the first byte clears it, the head's limit is set once that byte came, the body's limit then
 * replaces it, and a discard may bring it closer. Nothing is stored here, so callers keep that
 * order themselves.
 */
#include "http/request_deadlines.h"

#include <algorithm>

#include "http/header_block.h"
#include "http/request.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "server/connection_stream.h"

namespace http {

DWORD DeadlineTimeoutMs(DWORD dwSiteMs) {
    return dwSiteMs != 0 ? dwSiteMs : kUnsetTimeoutHeadMs;
}

namespace {

// For 0 the deadline stays as it is; both callers have cleared it before, so 0 means none.
void SetHeadDeadline(CConnectionStream* pConn, DWORD dwTimeoutMs) {
    if (dwTimeoutMs != 0) {
        pConn->m_ReadDeadline.SetIn(dwTimeoutMs);
    }
}

// The codes with which a read learns that the peer ended the connection.
bool IsPeerClosed(int nCode) {
    return nCode == WSAECONNRESET || nCode == WSAECONNABORTED || nCode == WSAENOTCONN ||
           nCode == WSAESHUTDOWN;
}

}  // namespace

bool AwaitRequestHead(CConnectionStream* pConn, DWORD dwTimeoutMs) {
    pConn->m_ReadDeadline.Clear();
    char c = 0;
    if (pConn->Read(&c, 1, TRUE) <= 0) {
        return false;
    }
    SetHeadDeadline(pConn, dwTimeoutMs);
    return true;
}

HeadStart AwaitRequestStart(CConnectionStream* pConn, DWORD dwTimeoutMs) {
    pConn->m_ReadDeadline.Clear();
    const BOOL bThrow = pConn->m_bThrowOnError;
    // With throwing off, a failed read comes back as a negative count and its code can be sorted;
    // the old mode is back before this function returns or throws.
    pConn->m_bThrowOnError = FALSE;
    char c = 0;
    const int n = pConn->Read(&c, 1, TRUE);
    // Fetched right after the read, before another socket call can overwrite the thread's last
    // error.
    const int nCode = n < 0 ? static_cast<int>(WSAGetLastError()) : 0;
    pConn->m_bThrowOnError = bThrow;
    if (n > 0) {
        SetHeadDeadline(pConn, dwTimeoutMs);
        return HeadStart::kBegun;
    }
    if (n == 0 || IsPeerClosed(nCode)) {
        return HeadStart::kPeerClosed;
    }
    if (bThrow) {
        throw nCode;
    }
    return HeadStart::kNothing;
}

ULONGLONG DeclaredBodyLength(const CHttpRequest* pReq) {
    if (pReq->IsSimpleRequest()) {
        return 0;
    }
    CString value;
    GetHeaderValue(value, "Content-Length", pReq->m_HeaderBlock, 0);
    ULONGLONG nLength = 0;
    if (value.IsEmpty() || !ParseContentLength(value, &nLength)) {
        return 0;
    }
    return nLength;
}

ULONGLONG BodyAllowanceMs(DWORD dwTimeoutMs, ULONGLONG nLength) {
    // 1000 ms per 1024 bytes, saturating far beyond any body a site accepts.
    const ULONGLONG nCapped = std::min<ULONGLONG>(nLength, 1ull << 40);
    // Multiplying first keeps fractions of a KB: 1536 bytes add 1500 ms. The cap of 2^40 keeps the
    // product within 64 bits.
    return static_cast<ULONGLONG>(dwTimeoutMs) + nCapped * 1000 / 1024;
}

void SetBodyDeadline(CConnectionStream* pConn, const CHttpRequest* pReq, DWORD dwTimeoutMs) {
    SetBodyDeadline(pConn, DeclaredBodyLength(pReq), dwTimeoutMs);
}

void SetBodyDeadline(CConnectionStream* pConn, ULONGLONG nLength, DWORD dwTimeoutMs) {
    // Without the explicit clear, the head's deadline would go on running against the body.
    if (dwTimeoutMs == 0) {
        pConn->m_ReadDeadline.Clear();
        return;
    }
    pConn->m_ReadDeadline.SetIn(BodyAllowanceMs(dwTimeoutMs, nLength));
}

void SetOpenBodyDeadline(CConnectionStream* pConn, ULONGLONG nHeadEndTick, ULONGLONG nReceived,
                         DWORD dwTimeoutMs) {
    if (dwTimeoutMs == 0) {
        pConn->m_ReadDeadline.Clear();
        return;
    }
    // Counted from the fixed end of the head, not from now, so repeated calls do not add up. With
    // 30000 ms the limit is 31000 ms after the head at 0 bytes and 41000 ms at 10240.
    pConn->m_ReadDeadline.SetAt(nHeadEndTick + BodyAllowanceMs(dwTimeoutMs, nReceived + 1024));
}

void LimitDiscardDeadline(CConnectionStream* pConn, DWORD dwTimeoutMs) {
    pConn->m_ReadDeadline.LimitTo(dwTimeoutMs != 0 ? dwTimeoutMs : kUnsetTimeoutDiscardMs);
}

void ClearReadDeadline(CConnectionStream* pConn) {
    pConn->m_ReadDeadline.Clear();
}

}  // namespace http
