// CUpstreamConnection.
#include "services/proxy/upstream.h"

#include <cstring>

#include "base/text_buffer.h"
#include "http/header_block.h"
#include "http/request_deadlines.h"
#include "platform/socket.h"
#include "services/proxy/name_lookup.h"
#include "services/proxy/proxy_url.h"

namespace proxy {

// Carries one HTTP/1.0 exchange with the next server. The proxy host and header text are set
// first, then Connect, SendRequest and ReadHead run in that order, and the body stays in the
// stream for the caller. Connect and SendRequest both look at m_strProxyHost, one to choose the
// address and the other the form of the target, so it must not change between them. A tunnel
// writes its own CONNECT request and uses only Connect and ReadHead.
BOOL IsHopByHop(const CString& name, const CString& connectionValue) {
    static const char* const kNames[] = {"Connection", "Keep-Alive", "Proxy-Connection",
                                         "TE",         "Trailer",    "Transfer-Encoding",
                                         "Upgrade"};
    for (const char* pName : kNames) {
        if (name.CompareNoCase(pName) == 0) {
            return TRUE;
        }
    }
    // Has no count to stop at: the first empty token ends the search. With "close, X-Trace", the
    // header X-Trace counts as hop-by-hop.
    for (int i = 0;; ++i) {
        const CString token = ExtractToken(connectionValue, ", \t", i);
        if (token.IsEmpty()) {
            return FALSE;
        }
        if (name.CompareNoCase(token) == 0) {
            return TRUE;
        }
    }
}

LineResult ReadWholeLine(CConnectionStream& stream, CTextBuffer& out) {
    const int n = stream.ReadLineToBuffer(out, FALSE);
    // Tested before the sign check so that an overlong line keeps its own result.
    if (n == CConnectionStream::READ_LINE_TOO_LONG) {
        return LineResult::kTooLong;
    }
    if (n < 0) {
        return LineResult::kError;
    }
    const int nLength = out.GetLength();
    // Bytes without a closing LF count as the end of the stream, so a header cut off in transit is
    // not taken for a whole one.
    if (n == 0 || nLength == 0 || out[nLength - 1] != '\n') {
        return LineResult::kEnd;
    }
    int nKeep = nLength - 1;
    // A bare LF also ends a line; only one CR is removed with it.
    if (nKeep > 0 && out[nKeep - 1] == '\r') {
        --nKeep;
    }
    out.SetLength(nKeep);
    return LineResult::kLine;
}

}  // namespace proxy

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "HTTP/d.d ddd" and then the end or a blank.
bool IsStatusLine(LPCSTR line, int nLength, int* pnStatus) {
    // The length test comes first because the indexes up to 11 rely on it. "HTTP/1.1 200" passes
    // without a reason text; "HTTP/1.1 2000" fails at index 12.
    if (nLength < 12 || std::strncmp(line, "HTTP/", 5) != 0 || !IsDigit(line[5]) ||
        line[6] != '.' || !IsDigit(line[7]) || line[8] != ' ' || !IsDigit(line[9]) ||
        !IsDigit(line[10]) || !IsDigit(line[11]) || (nLength > 12 && line[12] != ' ')) {
        return false;
    }
    *pnStatus = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    return true;
}

}  // namespace

CUpstreamConnection::CUpstreamConnection() {
    m_bThrowOnError = FALSE;
    m_nMaxLineLength = kMaxLine;
}

void CUpstreamConnection::SetProxy(LPCSTR host, int port) {
    // Null switches the upstream proxy off; the old port stays but is not read while the host is
    // empty.
    if (host == nullptr) {
        m_strProxyHost.Empty();
        return;
    }
    m_strProxyHost = host;
    m_nProxyPort = port;
}

void CUpstreamConnection::SetRequestHeaders(LPCSTR text) {
    m_strRequestHeaders = text != nullptr ? text : "";
}

int CUpstreamConnection::Connect(LPCSTR host, int port, DWORD dwConnectTimeout,
                                 DWORD dwReadTimeout) {
    const BOOL bViaProxy = !m_strProxyHost.IsEmpty();
    CString address;
    // The lookup and the connect are each handed the full dwConnectTimeout, so with 5 s the two
    // together may take about 10 s.
    int nError =
        proxy::LookupHost(bViaProxy ? m_strProxyHost.GetString() : host, dwConnectTimeout, address);
    if (nError != 0) {
        return nError;
    }
    if (Create() == INVALID_SOCKET) {
        return WSAGetLastError() != 0 ? WSAGetLastError() : WSAENOTSOCK;
    }
    // Set again after Create, so that they hold for this connection whatever Create did to them.
    m_bThrowOnError = FALSE;
    m_nMaxLineLength = kMaxLine;
    m_dwTimeout = dwConnectTimeout;
    if (CConnectionStream::Connect(address, static_cast<UINT>(bViaProxy ? m_nProxyPort : port)) !=
        0) {
        nError = WSAGetLastError();
        // A last error of 0 would read as success to the caller, so a failure gets a code of its
        // own.
        return nError != 0 ? nError : WSAECONNREFUSED;
    }
    // ReadHead takes its deadline from this member, so the connect time-out must be replaced
    // before any reading starts.
    m_dwTimeout = dwReadTimeout;
    return 0;
}

int CUpstreamConnection::SendRequest(LPCSTR method, LPCSTR host, int port, LPCSTR path) {
    CTextBuffer text(1024);
    text += method;
    text += ' ';
    if (!m_strProxyHost.IsEmpty()) {
        text += "http://";
        text += host;
        if (port != CProxyUrl::DEFAULT_PORT) {
            CString portText;
            portText.Format(":%d", port);
            text += portText;
        }
    }
    text += (path != nullptr && *path != '\0') ? path : "/";
    text += " HTTP/1.0\r\n";
    if (!m_strRequestHeaders.IsEmpty()) {
        text += m_strRequestHeaders;
        // The header text has no final line end. This one closes its last line, and the next one
        // is the empty line that ends the head.
        text += "\r\n";
    }
    text += "\r\n";
    if (WriteBlock(text.GetData(), text.GetLength(), FALSE) < 0 || Flush() < 0) {
        const int nError = WSAGetLastError();
        return nError != 0 ? nError : WSAECONNRESET;
    }
    return 0;
}

int CUpstreamConnection::ReadHead() {
    m_strResponseHead.Empty();
    m_nContentLength = -1;
    m_nStatus = 0;
    // The head must be whole within the read time-out from its first byte.
    http::AwaitRequestHead(this, m_dwTimeout);
    int nHeadBytes = 0;
    for (int nLine = 0;; ++nLine) {
        CTextBuffer line(256);
        const proxy::LineResult result = proxy::ReadWholeLine(*this, line);
        if (result == proxy::LineResult::kError) {
            const int nError = WSAGetLastError();
            return nError != 0 ? nError : WSAECONNRESET;
        }
        if (result != proxy::LineResult::kLine) {
            return kBadHead;  // too long, or the stream ended inside the head
        }
        const int nLength = line.GetLength();
        // An empty line ends the head, but not before a status line has come.
        if (nLength == 0) {
            if (nLine == 0) {
                return kBadHead;
            }
            break;
        }
        if (static_cast<int>(std::strlen(line.GetData())) != nLength) {
            return kBadHead;  // a NUL in the line
        }
        // Adds back the two bytes of the line end that ReadWholeLine removed: "HTTP/1.0 200 OK"
        // counts as 15 + 2 = 17.
        nHeadBytes += nLength + 2;
        if (nHeadBytes > kMaxHead) {
            return kBadHead;
        }
        if (nLine == 0) {
            if (!IsStatusLine(line.GetData(), nLength, &m_nStatus)) {
                return kBadHead;
            }
            m_strResponseHead = line.GetData();
            continue;
        }
        const CString text(line.GetData(), nLength);
        const int nColon = text.Find(':');
        if (nColon > 0 && text.Left(nColon).CompareNoCase("Content-Length") == 0) {
            ULONGLONG nValue = 0;
            CString value = text.Mid(nColon + 1);
            value.Trim();
            // For "content-length: 42" the trimmed value is "42". A value that does not parse
            // rejects the whole head instead of passing as no length.
            if (!http::ParseContentLength(value, &nValue)) {
                return kBadHead;
            }
            m_nContentLength = static_cast<int64_t>(nValue);
        }
        // The separator goes before each header line, which leaves the text without a final line
        // end.
        m_strResponseHead += "\r\n";
        m_strResponseHead += text;
    }
    // Lifted here so that the head's deadline does not cut off the body read next.
    http::ClearReadDeadline(this);
    return 0;
}
