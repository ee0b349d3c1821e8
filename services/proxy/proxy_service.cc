// CProxyService: life cycle, reading a request, the choice of road, failures and the log line.
#include "services/proxy/proxy_service.h"

#include <cstring>

#include "base/base64.h"
#include "base/dates.h"
#include "base/event_log.h"
#include "base/thread_heap.h"
#include "base/url_html.h"
#include "config/global_config.h"
#include "http/access_log_line.h"
#include "http/auth.h"
#include "http/header_block.h"
#include "http/http_error.h"
#include "http/request_deadlines.h"
#include "http/request_failure.h"
#include "http/responses.h"
#include "platform/beneath_file.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "platform/registry/registry_path.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "server/connection_stream.h"
#include "services/proxy/cache_names.h"
#include "services/proxy/name_lookup.h"
#include "services/proxy/proxy_pages.h"
#include "services/proxy/upstream.h"
#include "templates/handler_scope.h"
#include "templates/reference_values.h"

namespace {

// Takes one proxy connection from its first byte to its log line, with a CProxyRequest carrying
// the results from step to step. ServeConnection reads the head, then filters the URL, checks the
// credentials and applies the rules before it picks a road by method. A refusal is an exception:
// Refuse throws, the catch in ServeConnection captures it, and the answer is sent after the try
// block, so no later step runs. Start fills the cache index before the base class starts, and Stop
// saves it after the base class has stopped.
constexpr char kBlanks[] = " \t";
constexpr char kServiceName[] = "Proxy";

}  // namespace

CString CProxyRequest::Header(LPCSTR name) const {
    CString value;
    GetHeaderValue(value, name, m_Lines, 0);
    return value;
}

CProxyService::CProxyService(const CProxySettings* pSettings, BOOL bMostDerived)
    : CServerInstance(pSettings, bMostDerived), CProxySettings() {
    // The settings half is built with its defaults first, so a null pointer leaves those in place.
    if (pSettings != nullptr) {
        CProxySettings::operator=(*pSettings);
    }
}

CProxyService::~CProxyService() = default;

int CProxyService::GetServiceKind() {
    return SERVICE_KIND;
}

std::string CProxyService::DescribeListener(const std::string& hostPort, BOOL bSecure) {
    return bSecure ? CServerInstance::DescribeListener(hostPort, bSecure) : "proxy on " + hostPort;
}

DWORD CProxyService::WaitTimeout(DWORD dwDefault) const {
    const DWORD dwSite = TimeoutMilliseconds();
    // The site's value wins in both directions: 90000 replaces a default of 30000 just as 10000
    // does.
    return dwSite != 0 ? dwSite : dwDefault;
}

std::string CProxyService::CacheDirectory() const {
    std::string directory = m_strCacheDirectory.Str();
    if (directory.empty()) {
        return directory;
    }
    if (directory == "/") {
        return std::string();  // what an empty setting loads as: no cache at the root
    }
    if (directory[0] != '/') {
        // Nothing is put between the two parts, so this relies on DirectoryOf ending its result
        // with a slash: "/srv/app/" and "cache" give "/srv/app/cache", and the closing slash
        // follows below.
        directory = platform::DirectoryOf(platform::GetRegistryPath()) + directory;
    }
    if (directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

// The root is fixed by Start, so a changed directory setting counts from the next start, while the
// size is read at each call.
BOOL CProxyService::CachingOn() const {
    return m_nCacheSizeMB > 0 && !m_strCacheRoot.empty();
}

int CProxyService::Start(int nIndex) {
    if (IsStarted()) {
        return 0;
    }
    // What is allocated here lives as long as the service, so it must come from the process heap.
    CThreadHeapScope heap(0);
    m_strCacheRoot = m_nCacheSizeMB > 0 ? CacheDirectory() : std::string();
    if (!m_strCacheRoot.empty()) {
        platform::MakeDirectories(m_strCacheRoot);
        // Init hands over the directory that the next two calls work in. All three run before the
        // base class starts: a request served earlier could miss entries still to be loaded, or
        // lose a temporary file it was writing to RemoveLeftovers.
        m_Cache.Init(m_strCacheRoot, m_nCacheSizeMB, static_cast<int>(m_nIndexSaveInterval),
                     static_cast<int>(m_nExpiryInterval));
        m_Cache.RemoveLeftovers();
        m_Cache.LoadIndex();
    }
    m_Variables.m_pParent = &g_HandlerScope;
    {
        CTextBuffer scratch(1024);
        // The expanded text is thrown away; what counts is what the template sets in m_Variables,
        // the parent scope of each request.
        config::ExpandForEffects(&m_Variables, m_strStartupTemplate, &scratch);
    }
    m_Users.m_pParent = &g_ServerUsers;
    m_Groups.m_pParent = &g_ServerGroups;
    const int nResult = CServerInstance::Start(nIndex);
    // A failed start returns the base class's code and logs no start event.
    if (nResult != 0) {
        return nResult;
    }
    SetStatusServiceName(kServiceName);
    LogEvent(4, platform::kEventProxyStarted, "");
    return 0;
}

int CProxyService::Stop() {
    if (!IsStarted()) {
        return 0;
    }
    LogEvent(4, platform::kEventProxyStopped, "");
    CServerInstance::Stop();
    // Saved after the base class has stopped, so that entries added up to then reach the file.
    if (CachingOn()) {
        m_Cache.SaveIndex();
    }
    return 0;
}

BOOL CProxyService::IsCacheable(LPCSTR url) {
    // Null is tested first because strpbrk needs a real string. One character of the set anywhere
    // in the URL is enough to keep it out of the cache.
    if (url == nullptr || std::strpbrk(url, proxy::kNoCacheCharacters) != nullptr) {
        return FALSE;
    }
    return m_NoCacheList.Find(url) == nullptr;
}

BOOL CProxyService::IsConnectPortAllowed(int nPort) {
    CString ports;
    {
        // Copied under the lock and parsed outside it, so a change of settings cannot alter the
        // text between two tokens.
        CCountedLockHolder lock(&m_Lock);
        ports = m_strConnectPorts;
    }
    // With "443,8443" and port 8443, token 0 differs and token 1 matches. The first empty token
    // ends the list, so an empty setting allows no port; a token that is not a port number is
    // passed over.
    for (int i = 0;; ++i) {
        const CString token = ExtractToken(ports, ", \t", i);
        if (token.IsEmpty()) {
            return FALSE;
        }
        int nAllowed = 0;
        if (proxy::ParsePortNumber(token, token.GetLength(), &nAllowed) && nAllowed == nPort) {
            return TRUE;
        }
    }
}

void CProxyService::ApplyUpstreamProxy(CUpstreamConnection& upstream) {
    CString host;
    DWORD nPort = 0;
    {
        // Host and port are copied under one lock so that they belong to the same setting. An
        // empty host leaves the connection without an upstream proxy.
        CCountedLockHolder lock(&m_Lock);
        host = m_strUpstreamProxy;
        nPort = m_nUpstreamPort;
    }
    if (!host.IsEmpty()) {
        upstream.SetProxy(host, static_cast<int>(nPort));
    }
}

void CProxyService::Refuse(CProxyRequest* pReq, int nStatus, LPCSTR page, const CString& headers) {
    // The page is expanded before the throw, while the request's variables are still there. The
    // headers given must end in CR LF already, since the closing line is joined straight on.
    CTextBuffer body(1024);
    pReq->Expand(&body, page, static_cast<int>(std::strlen(page)));
    // The connection ends with the answer: the client is told so.
    throw CHttpError(nStatus, CString(body.GetData(), body.GetLength()),
                     headers + proxy::kConnectionClose);
}

void CProxyService::RefuseIfUpstreamFailed(CProxyRequest* pReq, CUpstreamConnection& upstream,
                                           int nError) {
    if (nError == 0) {
        return;
    }
    // Closed here because Refuse leaves by exception and nothing after it runs.
    upstream.Close();
    if (nError == WSAETIMEDOUT) {
        Refuse(pReq, 504, proxy::pages::kTimedOut);
    }
    Refuse(pReq, 502, proxy::pages::kUnreachable);
}

BOOL CProxyService::ReadRequest(CConnectionStream* pConn, CProxyRequest* pReq) {
    CTextBuffer line(1024);
    const proxy::LineResult first = proxy::ReadWholeLine(*pConn, line);
    if (first == proxy::LineResult::kTooLong) {
        Refuse(pReq, 400, proxy::pages::kBadRequest);
    }
    if (line.GetLength() == 0) {
        return FALSE;
    }
    // A zero byte inside the line makes strlen stop short of the stored length: "GET", a zero byte
    // and "x" have length 5 but strlen 3. Code that takes C strings would see only the part before
    // it.
    if (static_cast<int>(std::strlen(line.GetData())) != line.GetLength()) {
        Refuse(pReq, 400, proxy::pages::kBadRequest);
    }
    const CString requestLine(line.GetData(), line.GetLength());
    pReq->m_strMethod = ExtractToken(requestLine, kBlanks, 0);
    // Later comparisons are exact and in capitals, so "get" must become "GET" here; the URL keeps
    // its spelling.
    pReq->m_strMethod.MakeUpper();
    pReq->m_strUrl = ExtractToken(requestLine, kBlanks, 1);
    pReq->m_strVersion = ExtractToken(requestLine, kBlanks, 2);
    CTextBuffer escaped(64);
    // The method is the client's own text and is shown in an HTML page, so the page gets this
    // escaped copy.
    HtmlEscape(escaped, pReq->m_strMethod);
    pReq->m_strMethodHtml = CString(escaped.GetData(), escaped.GetLength());
    if (first != proxy::LineResult::kLine || pReq->m_strVersion.IsEmpty()) {
        return TRUE;  // no header lines follow
    }
    pReq->m_Lines.Empty();
    for (;;) {
        CTextBuffer header(256);
        const proxy::LineResult result = proxy::ReadWholeLine(*pConn, header);
        if (result == proxy::LineResult::kTooLong ||
            static_cast<int>(std::strlen(header.GetData())) != header.GetLength()) {
            Refuse(pReq, 400, proxy::pages::kBadRequest);
        }
        if (header.GetLength() == 0) {
            break;
        }
        // The 2 is for the CR LF added below. Testing before the append keeps the block from ever
        // growing past kMaxHead.
        if (pReq->m_Lines.GetLength() + header.GetLength() + 2 > CUpstreamConnection::kMaxHead) {
            Refuse(pReq, 400, proxy::pages::kBadRequest);
        }
        pReq->m_Lines.Append(header.GetData(), header.GetLength());
        pReq->m_Lines += "\r\n";
        // A result other than kLine ends the block after the line just stored, without waiting for
        // an empty line.
        if (result != proxy::LineResult::kLine) {
            break;
        }
    }
    return TRUE;
}

void CProxyService::CheckUrlFilter(CProxyRequest* pReq, const CProxyUrl& url) {
    const CString canonical = url.ToString();
    // Both the URL as sent and its parsed form are tried, so another spelling of a blocked URL
    // still matches. An exception that matches either form lifts the block.
    const auto matches = [&](CRegStringList& list) {
        return list.Find(pReq->m_strUrl) != nullptr || list.Find(canonical) != nullptr;
    };
    if (matches(m_BlockList) && !matches(m_BlockExceptionList)) {
        Refuse(pReq, 501, proxy::pages::kBlocked);
    }
}

// Missing or wrong credentials refuse nothing here: m_strAuthUser stays empty and the rules decide
// what a client without a name may do. The rules and the log read m_strAuthUser, not m_strUser.
void CProxyService::Authenticate(CProxyRequest* pReq) {
    const CString value = pReq->Header("Proxy-Authorization");
    if (!value.IsEmpty() &&
        http::CheckBasicCredentials(m_Users, value, pReq->m_strUser, pReq->m_strPassword, pReq)) {
        pReq->m_strAuthUser = pReq->m_strUser;
    }
}

void CProxyService::ServeConnection(CConnectionStream* pConn) {
    CProxyRequest request(&m_Variables);
    CProxyRequest* pReq = &request;
    // Bound by reference before the method is known; ReadRequest fills the text later, and a page
    // expanded after that shows it.
    pReq->SetValue(proxy::kMethodVariable, new CStringRefValue(&pReq->m_strMethodHtml));
    // Stream errors then leave as exceptions and reach the same catch as the refusals. It is
    // switched off again before each log line, where no try block is left to catch them.
    pConn->m_bThrowOnError = TRUE;
    pConn->m_nMaxLineLength = CSiteSettings::DEFAULT_MAX_LINE_LENGTH;
    pConn->m_dwTimeout = WaitTimeout(kRequestTimeout);
    BOOL bHead = FALSE;
    http::RequestFailure failure;
    try {
        // The head must arrive whole within the time-out from its first byte.
        http::AwaitRequestHead(pConn, pConn->m_dwTimeout);
        const BOOL bRead = ReadRequest(pConn, pReq);
        // Cleared as soon as the head is in, or its time limit would also cut off the reads that
        // follow.
        http::ClearReadDeadline(pConn);
        if (!bRead) {
            // A connection without a request (a port scan, say): noted, within the rate limit
            // of its kind.
            core::LogConnectionEvent(core::ConnectionEvent::kEmptyRequest, 2,
                                     platform::kEventWarning,
                                     "proxy request ended by socket error 0 (no request line)");
            // This status is for the log line only; the client is sent nothing.
            pReq->m_nStatus = 500;
            pConn->m_bThrowOnError = FALSE;
            WriteLogLine(pReq);
            return;
        }
        // Set as soon as the method is known, because the answer to a later refusal depends on it.
        bHead = pReq->m_strMethod == "HEAD";
        GetPeerAddress(pReq->m_strClientAddress, pConn);
        if (m_bLookupHostNames) {
            // The reverse lookup blocks its thread: never a port thread.
            CString host;
            // What the work throws would be thrown again here, so it is caught inside: a failed
            // lookup may cost the host name but not the request. Capturing locals by reference
            // works because the call waits until the work has finished.
            if (!proxy::RunOnHelperThread([&] {
                    try {
                        GetPeerHostName(host, pConn);
                    } catch (...) {
                        host.Empty();
                    }
                })) {
                host.Empty();
            }
            pReq->m_strClientHost = host;
        }
        pReq->m_strClientName =
            pReq->m_strClientHost.IsEmpty() ? pReq->m_strClientAddress : pReq->m_strClientHost;
        // Tested only after the client's name is set, so that the log line of this refusal carries
        // it.
        if (pReq->m_strVersion.IsEmpty()) {
            Refuse(pReq, 501, proxy::pages::kNoVersion);
        }
        CProxyUrl url;
        url.Parse(pReq->m_strUrl);
        // The filter comes before the credentials, so a blocked URL is refused without asking for
        // a login.
        CheckUrlFilter(pReq, url);
        Authenticate(pReq);
        // A refusal by the rules becomes a 407 with a challenge, which lets the client try again
        // with other credentials.
        if (!m_Rules.IsAllowed(pReq->m_strMethod, pReq->m_strAuthUser, pReq->m_strClientAddress,
                               &m_Groups, &m_Variables)) {
            CString localHost;
            const BOOL bLookup = m_bLookupHostNames;
            if (!proxy::RunOnHelperThread([&] {
                    try {
                        GetLocalHostName(localHost, pConn, bLookup);
                    } catch (...) {
                        localHost.Empty();
                    }
                })) {
                // If the helper could not run, the name is taken without a lookup, so the
                // challenge still has a realm to show, such as "proxy on gate:8080".
                GetLocalHostName(localHost, pConn, FALSE);
            }
            CString challenge;
            challenge.Format(proxy::kChallengeFormat, localHost.GetString(),
                             static_cast<unsigned>(GetListenPort(FALSE)));
            Refuse(pReq, 407, proxy::pages::kLoginRequired, challenge);
        }
        // Tested by GET, HEAD and POST only; CONNECT passes no such check here and goes straight
        // to Tunnel.
        const BOOL bHttpUrl =
            url.m_strScheme.CompareNoCase("http") == 0 && !url.m_strHost.IsEmpty();
        if (pReq->m_strMethod == "GET" || pReq->m_strMethod == "HEAD") {
            if (!bHttpUrl) {
                Refuse(pReq, 501, proxy::pages::kBadUrl);
            }
            if (!url.HasValidPort()) {
                Refuse(pReq, 501, proxy::pages::kBadUrl);
            }
            // The file name is made from the URL, so the host and path must suit a file path as
            // well as pass the no-cache list. If one test fails, m_strCacheFile stays empty and
            // the request is forwarded without the cache.
            const BOOL bUseCache = CachingOn() && IsCacheable(pReq->m_strUrl) &&
                                   url.IsPlainHost() && !url.HasDotSegment();
            if (bUseCache) {
                pReq->m_strCacheFile = (m_strCacheRoot + MakeCacheFileName(url).Str()).c_str();
            }
            ForwardGet(pConn, pReq, pReq->m_strMethod, url, pReq->m_Lines, bUseCache);
            // Runs on this connection's thread once the answer is done. An exception from
            // ForwardGet skips it, and the sweep of a later request catches up.
            if (CachingOn()) {
                m_Cache.Sweep();
            }
        } else if (pReq->m_strMethod == "POST") {
            if (!bHttpUrl || !url.HasValidPort()) {
                Refuse(pReq, 501, proxy::pages::kBadUrl);
            }
            ForwardPost(pConn, pReq, url, pReq->m_Lines);
        } else if (pReq->m_strMethod == "CONNECT") {
            Tunnel(pConn, pReq);
        } else {
            Refuse(pReq, 501, proxy::pages::kBadMethod);
        }
    } catch (...) {
        // Only captured here; the answer is written below, outside the catch block.
        failure.Capture();
    }
    // A HEAD request gets the head of an error answer only; a fault of the handler sends nothing.
    const http::FailureOutcome outcome =
        http::AnswerFailure(pConn, failure, {"proxy", proxy::kRequestHandlerName, !bHead, {}});
    // This point is reached after success too. A status of 0 keeps the one already recorded in the
    // request.
    if (outcome.nStatus != 0) {
        pReq->m_nStatus = outcome.nStatus;
    }
    // 0 is a real count, for an answer without a body, so a negative number is what means "keep
    // the recorded count".
    if (outcome.nBytes >= 0) {
        pReq->m_nBytes = outcome.nBytes;
    }
    // Needed again because an exception in ReadRequest skips the first clearing.
    http::ClearReadDeadline(pConn);
    pConn->m_bThrowOnError = FALSE;
    WriteLogLine(pReq);
}

void CProxyService::WriteLogLine(CProxyRequest* pReq) {
    CTextBuffer line(512);
    http::AppendLogText(line, pReq->m_strClientName.IsEmpty() ? "-" : pReq->m_strClientName);
    line += " - ";
    http::AppendLogText(line, pReq->m_strAuthUser.IsEmpty() ? "-" : pReq->m_strAuthUser);
    SYSTEMTIME now;
    // Read when the line is written, so the log shows when the request ended; for a long tunnel
    // that is well after it began.
    GetSystemTime(&now);
    CString date;
    FormatLogDateString(date, &now);
    line += " [";
    line += date;
    line += "] \"";
    http::AppendLogText(line, pReq->m_strMethod);
    line += ' ';
    http::AppendLogText(line, pReq->m_strUrl);
    line += ' ';
    http::AppendLogText(line, pReq->m_strVersion);
    CString tail;
    // The cast makes the argument fit %lld on platforms where int64_t is another type.
    tail.Format("\" %d %lld", pReq->m_nStatus, static_cast<long long>(pReq->m_nBytes));
    line += tail;
    WriteLog(CString(line.GetData(), line.GetLength()));
}
