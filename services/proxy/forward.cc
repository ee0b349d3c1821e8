// CProxyService::ForwardGet and ForwardPost: GET and HEAD through the cache, POST forwarded.
//
// GET and HEAD: the client's header lines are passed on except the hop-by-hop ones,
// Proxy-Authorization, Host (made from the URL), Accept (one fixed line instead) and
// User-Agent (extended with the proxy's token). A stored copy is used only when its head is
// whole and names this URL; its date then replaces the client's If-Modified-Since, and a HEAD
// then goes upstream as GET (the client still gets only the head). A 304 with a copy serves the
// copy (its stored Date kept, an Age since it was stored or last revalidated); a 200 that may
// be stored is written to a temporary file beside the copy and renamed over it only when the
// body came whole; anything else is relayed. Every head the client gets is the proxy's own:
// HTTP/1.0 with the origin's code and reason, no hop-by-hop or internal lines, and
// "Connection: close", since the proxy closes after each answer.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "base/dates.h"
#include "http/header_block.h"
#include "http/http_error.h"
#include "http/request_deadlines.h"
#include "platform/beneath_file.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "server/connection_stream.h"
#include "services/proxy/cache_names.h"
#include "services/proxy/proxy_pages.h"
#include "services/proxy/proxy_service.h"
#include "services/proxy/upstream.h"

namespace {

std::atomic<unsigned> g_nTemporary{0};

// The name's value in a head of CR LF separated lines (the status line skipped).
CString HeadValue(const CString& head, LPCSTR name) {
    CString value;
    GetHeaderValue(value, name, head, 0);
    return value;
}

time_t ToTime(const SYSTEMTIME& st) {
    std::tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    return timegm(&tm);
}

// A stored copy opened for reading: the head as stored (its empty line included) and the
// file positioned at the body.
struct StoredCopy {
    platform::BeneathFile file;
    CString strHead;  // lines joined by CR LF, ending with CR LF CR LF
    BOOL bValid = FALSE;
};

void ReadStoredCopy(const std::string& root, const std::string& relative, const CString& url,
                    StoredCopy& copy) {
    if (!copy.file.Open(root, relative, platform::BeneathFile::Mode::kRead, FALSE)) {
        return;
    }
    std::string head;
    char piece[4096];
    size_t nEnd = std::string::npos;
    while (nEnd == std::string::npos && head.size() < CUpstreamConnection::kMaxHead) {
        const int n = copy.file.Read(piece, sizeof piece);
        if (n <= 0) {
            return;
        }
        head.append(piece, static_cast<size_t>(n));
        nEnd = head.find("\r\n\r\n");
    }
    if (nEnd == std::string::npos || head.find('\0') < nEnd) {
        return;
    }
    head.resize(nEnd + 4);
    copy.strHead = head.c_str();
    if (HeadValue(copy.strHead, proxy::kUrlHeader) != url ||
        !copy.file.Seek(static_cast<int64_t>(head.size()))) {
        return;
    }
    copy.bValid = TRUE;
}

// The temporary file a new copy is written to; removed unless committed.
class NewCopy {
  public:
    NewCopy(CProxyCache& cache, std::string root, std::string relative)
        : m_cache(cache), m_strRoot(std::move(root)), m_strRelative(std::move(relative)) {}
    ~NewCopy() {
        if (m_file.IsOpen()) {
            m_file.Unlink();
        }
    }
    BOOL Open() {
        const size_t nSlash = m_strRelative.rfind('/');
        m_strLeaf = nSlash == std::string::npos ? m_strRelative : m_strRelative.substr(nSlash + 1);
        const std::string temporary =
            m_strRelative + proxy::kTemporarySuffix + std::to_string(g_nTemporary.fetch_add(1));
        return m_file.Open(m_strRoot, temporary, platform::BeneathFile::Mode::kCreateWrite, TRUE);
    }
    BOOL Write(const void* p, int n) {
        if (m_file.IsOpen() && !m_file.Write(p, n)) {
            m_file.Unlink();
            m_file.Close();
        }
        return m_file.IsOpen();
    }
    BOOL Commit(time_t expiry) {
        if (!m_file.IsOpen() || !m_file.RenameTo(m_strLeaf)) {
            return FALSE;
        }
        m_file.Close();
        m_cache.Add(m_strRoot + m_strRelative, expiry);
        return TRUE;
    }
    BOOL IsOpen() const { return m_file.IsOpen(); }

  private:
    CProxyCache& m_cache;
    std::string m_strRoot;
    std::string m_strRelative;
    std::string m_strLeaf;
    platform::BeneathFile m_file;
};

class UseMark {
  public:
    UseMark(CProxyCache& cache, std::string name) : m_cache(cache), m_strName(std::move(name)) {
        m_bHeld = m_cache.BeginUse(m_strName);
    }
    ~UseMark() {
        if (m_bHeld) {
            m_cache.EndUse(m_strName);
        }
    }
    BOOL Held() const { return m_bHeld; }

  private:
    CProxyCache& m_cache;
    std::string m_strName;
    BOOL m_bHeld = FALSE;
};

void WriteToClient(CConnectionStream* pConn, const void* p, int n) {
    pConn->Flush();
    pConn->WriteBlock(p, n, FALSE);
}

// The head the client gets for a response head (the origin's, or a stored copy's; lines joined
// by CR LF, line ends after the last one ignored): the proxy's own version with the origin's
// code and reason, the lines without hop-by-hop ones and without the stored copy's URL line,
// an Age of nAge seconds when nAge is not negative (instead of one the head had), and
// "Connection: close" (the proxy closes after every answer); it ends with the empty line.
CString ClientHead(const CString& head, int64_t nAge) {
    CString lines = head;
    while (lines.GetLength() >= 2 && lines.Right(2) == "\r\n") {
        lines = lines.Left(lines.GetLength() - 2);
    }
    const CString connection = HeadValue(lines, "Connection");
    CString out;
    int nStart = 0;
    for (int nLine = 0; nStart <= lines.GetLength(); ++nLine) {
        int nEnd = lines.Find("\r\n", nStart);
        if (nEnd < 0) {
            nEnd = lines.GetLength();
        }
        const CString line = lines.Mid(nStart, nEnd - nStart);
        nStart = nEnd + 2;
        if (nLine == 0) {
            // "HTTP/d.d ddd reason": the code and the reason after the version.
            const int nBlank = line.Find(' ');
            out += CString(proxy::kResponseVersion) + (nBlank >= 0 ? line.Mid(nBlank) : CString());
            out += "\r\n";
            continue;
        }
        const int nColon = line.Find(':');
        if (nColon > 0) {
            const CString name = line.Left(nColon);
            if (proxy::IsHopByHop(name, connection) || name.CompareNoCase(proxy::kUrlHeader) == 0 ||
                (nAge >= 0 && name.CompareNoCase("Age") == 0)) {
                continue;
            }
        }
        out += line;
        out += "\r\n";
    }
    if (nAge >= 0) {
        CString age;
        age.Format("Age: %lld\r\n", static_cast<long long>(nAge));
        out += age;
    }
    out += proxy::kConnectionClose;
    out += "\r\n";
    return out;
}

// Relays the upstream body (to its announced length, else to the end) to the client (when
// bToClient) and the new copy. TRUE when the body came whole. The body keeps the deadlines of a
// request's body (http/request_deadlines.h): a body that stops or trickles ends as a failure.
BOOL RelayBody(CUpstreamConnection& upstream, CConnectionStream* pConn, BOOL bToClient,
               NewCopy* pCopy, int64_t* pnBytes) {
    std::unique_ptr<char[]> buffer(new char[CProxyService::kRelayPiece]);
    int64_t nLeft = upstream.m_nContentLength;
    const DWORD dwTimeout = upstream.m_dwTimeout;
    const ULONGLONG nHeadEnd = GetTickCount64();
    ULONGLONG nReceived = 0;
    if (nLeft >= 0) {
        http::SetBodyDeadline(&upstream, static_cast<ULONGLONG>(nLeft), dwTimeout);
    }
    while (nLeft != 0) {
        if (nLeft < 0) {
            http::SetOpenBodyDeadline(&upstream, nHeadEnd, nReceived, dwTimeout);
        }
        const int nWant =
            nLeft < 0 ? CProxyService::kRelayPiece
                      : static_cast<int>(std::min<int64_t>(nLeft, CProxyService::kRelayPiece));
        const int n = upstream.Read(buffer.get(), nWant, FALSE);
        if (n < 0) {
            return FALSE;
        }
        if (n == 0) {
            return nLeft < 0;  // a clean end is whole only without an announced length
        }
        if (pCopy != nullptr) {
            pCopy->Write(buffer.get(), n);
        }
        if (bToClient) {
            WriteToClient(pConn, buffer.get(), n);
        }
        *pnBytes += n;
        nReceived += static_cast<ULONGLONG>(n);
        if (nLeft > 0) {
            nLeft -= n;
        }
    }
    return TRUE;
}

}  // namespace

int CProxyService::OpenUpstream(CUpstreamConnection& upstream, const CProxyUrl& url, LPCSTR method,
                                const CString& headers) {
    ApplyUpstreamProxy(upstream);
    upstream.SetRequestHeaders(headers);
    const int nError = upstream.Connect(url.m_strHost, url.m_nPort, WaitTimeout(kConnectTimeout),
                                        WaitTimeout(kUpstreamTimeout));
    return nError != 0 ? nError
                       : upstream.SendRequest(method, url.m_strHost, url.m_nPort, url.m_strPath);
}

void CProxyService::ForwardGet(CConnectionStream* pConn, CProxyRequest* pReq, LPCSTR method,
                               const CProxyUrl& url, LPCSTR headerBlock, BOOL bUseCache) {
    const BOOL bGet = std::strcmp(method, "GET") == 0;
    time_t expiry = std::time(nullptr) + static_cast<time_t>(m_nCacheExpiryDays) * 86400;
    const CString canonical = url.ToString();

    // The client's lines, rebuilt.
    CString userAgent;
    CString headers;
    CString clientIms;
    const CString connection = HeadValue(headerBlock, "Connection");
    http::ForEachHeaderLine(headerBlock, [&](const CString& name, const CString& value) {
        if (name.CompareNoCase("User-Agent") == 0) {
            userAgent = value;
            return true;
        }
        if (name.CompareNoCase("Authorization") == 0 ||
            (name.CompareNoCase("Pragma") == 0 && value.CompareNoCase("no-cache") == 0)) {
            bUseCache = FALSE;
        }
        if (name.CompareNoCase("Accept") == 0 || name.CompareNoCase("Host") == 0 ||
            name.CompareNoCase("Proxy-Authorization") == 0 || proxy::IsHopByHop(name, connection)) {
            return true;
        }
        if (name.CompareNoCase("If-Modified-Since") == 0) {
            clientIms = value;
            return true;
        }
        headers += name + ": " + value + "\r\n";
        return true;
    });
    headers += "Host: " + url.HostAndPort() + "\r\n";
    headers += "User-Agent: " + userAgent + proxy::kJoiningText + proxy::kProductToken + "\r\n";
    headers += proxy::kAcceptLine;

    // The stored copy.
    std::string relative;
    std::unique_ptr<UseMark> mark;
    StoredCopy stored;
    if (bUseCache && !pReq->m_strCacheFile.IsEmpty()) {
        relative = m_Cache.RelativeName(pReq->m_strCacheFile.Str());
        mark = std::make_unique<UseMark>(m_Cache, relative);
        if (relative.empty() || !mark->Held()) {
            bUseCache = FALSE;
        } else {
            ReadStoredCopy(m_strCacheRoot, relative, canonical, stored);
        }
    } else {
        bUseCache = FALSE;
    }
    CString ims = clientIms;
    if (stored.bValid) {
        ims = HeadValue(stored.strHead, "Last-Modified");
        if (ims.IsEmpty()) {
            ims = HeadValue(stored.strHead, "Date");
        }
    }
    if (!ims.IsEmpty()) {
        headers += "\r\nIf-Modified-Since: " + ims;
    }

    // A HEAD for a URL with a cache file goes as GET, so that a 200 refreshes the file.
    CUpstreamConnection upstream;
    int nError = OpenUpstream(upstream, url, bGet || bUseCache ? "GET" : "HEAD", headers);
    if (nError == 0) {
        nError = upstream.ReadHead();
    }
    RefuseIfUpstreamFailed(pReq, upstream, nError);

    // What the answer allows.
    BOOL bStore = bUseCache;
    const CString& head = upstream.m_strResponseHead;
    http::ForEachHeaderLine(head, [&](const CString& name, const CString& value) {
        if ((name.CompareNoCase("Pragma") == 0 && value.CompareNoCase("no-cache") == 0) ||
            name.CompareNoCase("Set-Cookie") == 0) {
            bStore = FALSE;
        } else if (name.CompareNoCase("Cache-Control") == 0) {
            CString lower = value;
            lower.MakeLower();
            if (lower.Find("private") >= 0 || lower.Find("no-store") >= 0) {
                bStore = FALSE;
            }
        } else if (name.CompareNoCase("Expires") == 0) {
            const time_t when = ToTime(ParseHttpDate(value));
            if (when > 0 && when < expiry) {
                expiry = when;
            }
        }
        return true;
    });

    pReq->m_nBytes = 0;
    if (upstream.m_nStatus == 304 && stored.bValid) {
        pReq->m_nStatus = 304;
        upstream.Close();
        // The copy keeps its first fetch's Date; its Age counts from when it was stored or
        // last revalidated (the file's time), which this revalidation moves on.
        const int64_t nStoredAt = stored.file.ModifiedTime();
        const int64_t nAge =
            nStoredAt < 0
                ? 0
                : std::max<int64_t>(0, static_cast<int64_t>(std::time(nullptr)) - nStoredAt);
        stored.file.Touch();
        const CString storedHead = ClientHead(stored.strHead, nAge);
        WriteToClient(pConn, storedHead.GetString(), storedHead.GetLength());
        if (bGet) {
            std::unique_ptr<char[]> buffer(new char[kRelayPiece]);
            for (int n; (n = stored.file.Read(buffer.get(), kRelayPiece)) > 0;) {
                WriteToClient(pConn, buffer.get(), n);
                pReq->m_nBytes += n;
            }
        }
        return;
    }

    pReq->m_nStatus = upstream.m_nStatus;
    std::unique_ptr<NewCopy> copy;
    if (upstream.m_nStatus == 200 && bStore) {
        copy = std::make_unique<NewCopy>(m_Cache, m_strCacheRoot, relative);
        if (copy->Open()) {
            // The stored head is the origin's, with the URL it answers.
            const CString storedHead =
                head + "\r\n" + proxy::kUrlHeader + ": " + canonical + "\r\n\r\n";
            copy->Write(storedHead.GetString(), storedHead.GetLength());
        } else {
            copy.reset();
        }
    }
    const CString clientHead = ClientHead(head, -1);
    WriteToClient(pConn, clientHead.GetString(), clientHead.GetLength());
    const int nStatus = upstream.m_nStatus;
    // A HEAD that refreshes the copy reads the body into the file only.
    if ((bGet || copy != nullptr) && nStatus != 204 && nStatus != 304 && nStatus >= 200) {
        const BOOL bWhole = RelayBody(upstream, pConn, bGet, copy.get(), &pReq->m_nBytes);
        if (bWhole && copy != nullptr) {
            copy->Commit(expiry);
        }
    }
    upstream.Close();
}

void CProxyService::ForwardPost(CConnectionStream* pConn, CProxyRequest* pReq, const CProxyUrl& url,
                                LPCSTR headerBlock) {
    CString lengthText;
    CString type;
    CString userAgent;
    GetHeaderValue(lengthText, "Content-Length", headerBlock, 0);
    GetHeaderValue(type, "Content-Type", headerBlock, 0);
    GetHeaderValue(userAgent, "User-Agent", headerBlock, 0);
    lengthText.Trim();
    ULONGLONG nLength = 0;
    if (!http::ParseContentLength(lengthText, &nLength)) {
        Refuse(pReq, 400, proxy::pages::kBadRequest);
    }
    if (!userAgent.IsEmpty()) {
        userAgent += proxy::kJoiningText;
    }
    userAgent += proxy::kProductToken;
    CString headers =
        "Host: " + url.HostAndPort() + "\r\nUser-Agent: " + userAgent + "\r\n" + proxy::kAcceptLine;
    if (!type.IsEmpty()) {
        headers += "\r\nContent-Type: " + type;
    }
    CString lengthLine;
    lengthLine.Format("\r\nContent-Length: %llu", static_cast<unsigned long long>(nLength));
    headers += lengthLine;

    CUpstreamConnection upstream;
    int nError = OpenUpstream(upstream, url, "POST", headers);
    // The body, in pieces, within its deadline.
    http::SetBodyDeadline(pConn, nLength, pConn->m_dwTimeout);
    std::unique_ptr<char[]> buffer(new char[kRelayPiece]);
    ULONGLONG nLeft = nLength;
    while (nError == 0 && nLeft > 0) {
        const int nWant = static_cast<int>(std::min<ULONGLONG>(nLeft, kRelayPiece));
        const int n = pConn->Read(buffer.get(), nWant, FALSE);
        if (n <= 0) {
            upstream.Close();
            Refuse(pReq, 400, proxy::pages::kBadRequest);
        }
        if (upstream.WriteBlock(buffer.get(), n, FALSE) != n) {
            nError = WSAGetLastError() != 0 ? WSAGetLastError() : WSAECONNRESET;
        }
        nLeft -= static_cast<ULONGLONG>(n);
    }
    http::ClearReadDeadline(pConn);
    if (nError == 0 && upstream.Flush() < 0) {
        nError = WSAECONNRESET;
    }
    if (nError == 0) {
        nError = upstream.ReadHead();
    }
    RefuseIfUpstreamFailed(pReq, upstream, nError);
    pReq->m_nStatus = upstream.m_nStatus;
    pReq->m_nBytes = 0;
    const CString clientHead = ClientHead(upstream.m_strResponseHead, -1);
    WriteToClient(pConn, clientHead.GetString(), clientHead.GetLength());
    RelayBody(upstream, pConn, TRUE, nullptr, &pReq->m_nBytes);
    upstream.Close();
}
