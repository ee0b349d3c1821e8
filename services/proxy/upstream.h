// CUpstreamConnection: the proxy's HTTP/1.0 client connection to an origin server, an
// upstream proxy or a tunnel target.
//
// Connect looks the host up without blocking a port thread (services/proxy/name_lookup.h) and
// connects within the connect time-out; every later wait uses the read time-out. SendRequest
// writes the request line (absolute when an upstream proxy is set) and the header text;
// ReadHead reads the status line and the header lines whole: a line at most kMaxLine bytes,
// the head at most kMaxHead, no NUL, a status line "HTTP/d.d ddd"; anything else is a bad head
// (the proxy answers 502 and stores nothing). The body is read by the caller in pieces
// (CConnectionStream::Read); nothing is held whole.
//
// Throw-on-error is off: results are returned. One object per forwarded request, used by the
// request's thread or fiber only; no locks.
#pragma once

#include <cstdint>

#include "platform/string.h"
#include "platform/types.h"
#include "server/reply_connection.h"

class CTextBuffer;

class CUpstreamConnection : public CReplyConnection {
  public:
    static constexpr int kMaxLine = 16384;
    static constexpr int kMaxHead = 65536;
    // ReadHead's result for a head that breaks the rules above.
    static constexpr int kBadHead = -2;

    CUpstreamConnection();

    void SetProxy(LPCSTR host, int port);
    void SetRequestHeaders(LPCSTR text);
    // Connects to the upstream proxy when one is set, else to host:port. 0 or the WinSock
    // code.
    int Connect(LPCSTR host, int port, DWORD dwConnectTimeout, DWORD dwReadTimeout);
    // Writes "METHOD target HTTP/1.0", the header text and the empty line, and flushes.
    // 0 or the WinSock code.
    int SendRequest(LPCSTR method, LPCSTR host, int port, LPCSTR path);
    // Reads the response head into m_strResponseHead (lines joined by CR LF, no final line
    // end), m_nStatus and m_nContentLength. 0, kBadHead or the WinSock code.
    int ReadHead();

    CString m_strProxyHost;
    int m_nProxyPort = 0;
    CString m_strRequestHeaders;    // lines joined by CR LF, without a final line end
    CString m_strResponseHead;      // status line and header lines joined by CR LF
    int64_t m_nContentLength = -1;  // -1: none announced
    int m_nStatus = 0;
};

namespace proxy {

// ReadWholeLine's results.
enum class LineResult { kLine, kEnd, kTooLong, kError };
// Reads one line (up to LF, at most the stream's line limit) into out without its line end.
// kEnd: the stream ended first (out holds the bytes that came); kError: with the WinSock
// code as the last error (or thrown in throw-on-error mode).
LineResult ReadWholeLine(CConnectionStream& stream, CTextBuffer& out);

// TRUE when the name is a hop-by-hop header (Connection, Keep-Alive, Proxy-Connection, TE,
// Trailer, Transfer-Encoding, Upgrade) or listed in connectionValue (a Connection value).
BOOL IsHopByHop(const CString& name, const CString& connectionValue);

}  // namespace proxy
