// The read deadlines of one HTTP request (server/read_deadline.h), so that a slow client cannot
// keep a connection and its slot by sending a byte now and then. The HTTP service, the chat and
// the proxy (its client's request and its origin's answer alike) all read by these rules.
//
//  - The head (request line and header lines) must arrive whole within the connection time-out,
//    counted from its first byte. The wait for that first byte keeps the stream's own time-out
//    (the connection time-out for the first request, the keep-alive time-out later).
//  - A body must arrive within the connection time-out plus one second per KB of its declared
//    length (at least 1 KB/s once the first time-out has passed), counted from the end of the
//    head.
//  - A body nobody read is discarded after the answer was sent, within the connection time-out
//    (kUnsetTimeoutDiscardMs when the site sets none) and never past the body's deadline.
//  - A body of unknown length (an origin's answer read to its end) must keep coming at 1 KB/s
//    on average once the time-out has passed: after n bytes, its deadline is the time-out plus
//    one second per KB of n + 1 KB from the end of the head.
// A site of the HTTP service without a connection time-out sets no head or body deadline; the
// chat and the proxy always set them, from DeadlineTimeoutMs.
//
// Stateless functions over the stream and the request of the calling connection; no lock.
#pragma once

#include "platform/types.h"

class CConnectionStream;
class CHttpRequest;

namespace http {

// How long the discard of an unread body may take when the site sets no time-out.
inline constexpr DWORD kUnsetTimeoutDiscardMs = 30 * 1024;

// How long the head may take when the site sets no time-out (the chat and the proxy).
inline constexpr DWORD kUnsetTimeoutHeadMs = 60 * 1000;

// The time-out the chat's and the proxy's deadlines count from: dwSiteMs, or
// kUnsetTimeoutHeadMs for 0.
DWORD DeadlineTimeoutMs(DWORD dwSiteMs);

// Waits (the stream's time-out and error mode) for the first byte of the next request, then
// sets the head's deadline dwTimeoutMs from now (none for 0). False when no byte came: the end
// of the stream, or a failed or timed-out read while throw-on-error is off.
bool AwaitRequestHead(CConnectionStream* pConn, DWORD dwTimeoutMs);

// How the wait for the first byte of a request ended.
enum class HeadStart {
    kBegun,       // a byte came; the head's deadline is set
    kPeerClosed,  // the peer closed (end of stream) or reset the connection before any byte
    kNothing,     // no byte: a time-out or another failure, with throw-on-error off
};

// AwaitRequestHead, telling a peer that closed apart: that ending is returned, never thrown,
// whatever the stream's error mode. Other failures are thrown (as an int) when the stream's
// throw-on-error mode is on, as any read throws them.
HeadStart AwaitRequestStart(CConnectionStream* pConn, DWORD dwTimeoutMs);

// The length a request's Content-Length header declares; 0 without one or when it is invalid.
ULONGLONG DeclaredBodyLength(const CHttpRequest* pReq);

// The milliseconds a body of nLength bytes may take: dwTimeoutMs plus one second per 1024 bytes.
ULONGLONG BodyAllowanceMs(DWORD dwTimeoutMs, ULONGLONG nLength);

// After the head: the body's deadline from now (none for dwTimeoutMs 0).
void SetBodyDeadline(CConnectionStream* pConn, const CHttpRequest* pReq, DWORD dwTimeoutMs);
// The same for a body of nLength declared bytes.
void SetBodyDeadline(CConnectionStream* pConn, ULONGLONG nLength, DWORD dwTimeoutMs);

// A body of unknown length whose head ended at the tick nHeadEndTick: its deadline once
// nReceived bytes came (none for dwTimeoutMs 0). Called again after every piece.
void SetOpenBodyDeadline(CConnectionStream* pConn, ULONGLONG nHeadEndTick, ULONGLONG nReceived,
                         DWORD dwTimeoutMs);

// Before an unread body is discarded: the deadline no later than the time-out from now.
void LimitDiscardDeadline(CConnectionStream* pConn, DWORD dwTimeoutMs);

// After the request: reads wait by the stream's time-out alone again.
void ClearReadDeadline(CConnectionStream* pConn);

}  // namespace http
