// CProxyService: the caching HTTP proxy, one service instance (kind 3), and CProxyRequest, the
// state of one request.
//
// It is a CServerInstance (listeners, workers, access log; server/server_instance.h) and a
// CProxySettings (config/proxy_settings.h), sharing one CSiteSettings. Each connection carries
// one request: ServeConnection reads it, filters the URL, authenticates the proxy credentials,
// applies the site's rules by method and chooses the road: GET and HEAD through the cache
// (ForwardGet, services/proxy/forward.cc), POST forwarded (ForwardPost), CONNECT tunnelled
// (Tunnel, services/proxy/tunnel.cc). Refusals are CHttpError pages; every request ends with
// an access-log line.
//
// Time-outs: the site's connection time-out for every wait, else 60 s to read the request, 30 s
// to reach an upstream (its lookup included), 120 s of upstream silence and 300 s of tunnel
// silence. Lookups run on helper threads (services/proxy/name_lookup.h).
//
// Ownership and locks: the service owns m_Cache (which locks itself). The settings' m_Lock
// guards the upstream texts while they are copied; the lists and maps lock themselves. A
// request record belongs to its connection's thread or fiber.
#pragma once

#include <cstdint>
#include <string>

#include "base/text_buffer.h"
#include "config/proxy_settings.h"
#include "platform/string.h"
#include "platform/types.h"
#include "server/server_instance.h"
#include "services/proxy/proxy_cache.h"
#include "services/proxy/proxy_url.h"
#include "templates/variable_scope.h"

class CConnectionStream;
class CUpstreamConnection;

class CProxyRequest : public CVariableScope {
  public:
    explicit CProxyRequest(CVariableScope* pParent)
        : CVariableScope(pParent, 17), m_Lines(8192, 8192) {}

    // The first value of the header name in m_Lines (empty when absent).
    CString Header(LPCSTR name) const;

    CString m_strClientName;
    CString m_strClientAddress;
    CString m_strClientHost;
    CString m_strUser;
    CString m_strPassword;
    CString m_strAuthUser;
    CString m_strUrl;
    CString m_strCacheFile;  // full path of the URL's cache file; empty: no cache
    CString m_strMethod;
    CString m_strVersion;
    CString m_strMethodHtml;  // the method HTML-escaped, for the pages
    CTextBuffer m_Lines;      // the header block, each line followed by CR LF
    int64_t m_nBytes = 0;
    int m_nStatus = 0;
};

class CProxyService : public CServerInstance, public CProxySettings {
  public:
    static constexpr int SERVICE_KIND = 3;
    static constexpr DWORD kRequestTimeout = 60000;
    static constexpr DWORD kConnectTimeout = 30000;
    static constexpr DWORD kUpstreamTimeout = 120000;
    static constexpr DWORD kTunnelTimeout = 300000;
    static constexpr int kRelayPiece = 65536;
    static constexpr int kTunnelPiece = 32768;

    explicit CProxyService(const CProxySettings* pSettings, BOOL bMostDerived = TRUE);
    ~CProxyService() override;
    CProxyService(const CProxyService&) = delete;
    CProxyService& operator=(const CProxyService&) = delete;

    int Stop() override;
    int Start(int nIndex) override;
    int GetServiceKind() override;
    std::string DescribeListener(const std::string& hostPort, BOOL bSecure) override;
    void ServeConnection(CConnectionStream* pConn) override;

    void WriteLogLine(CProxyRequest* pReq);
    BOOL IsCacheable(LPCSTR url);

    void ForwardGet(CConnectionStream* pConn, CProxyRequest* pReq, LPCSTR method,
                    const CProxyUrl& url, LPCSTR headerBlock, BOOL bUseCache);
    void ForwardPost(CConnectionStream* pConn, CProxyRequest* pReq, const CProxyUrl& url,
                     LPCSTR headerBlock);
    int Tunnel(CConnectionStream* pConn, CProxyRequest* pReq);

    // Throws CHttpError {status, the page expanded in the request scope, headers}.
    [[noreturn]] void Refuse(CProxyRequest* pReq, int nStatus, LPCSTR page,
                             const CString& headers = CString());
    // After a failed exchange with the next server (nError, a WinSock code; 0: none, nothing
    // happens): closes the connection and refuses the request, 504 for a time-out, else 502.
    void RefuseIfUpstreamFailed(CProxyRequest* pReq, CUpstreamConnection& upstream, int nError);
    // The waits: the site's time-out when set, else the default given.
    DWORD WaitTimeout(DWORD dwDefault) const;
    // The cache directory as an absolute path ending in '/' (a relative one lies beside the
    // registry).
    std::string CacheDirectory() const;
    BOOL CachingOn() const;
    // TRUE when CONNECT may go to nPort (m_strConnectPorts).
    BOOL IsConnectPortAllowed(int nPort);

    // Reads the request line and the header block; throws the 400 page for bad input. FALSE
    // for an empty request line.
    BOOL ReadRequest(CConnectionStream* pConn, CProxyRequest* pReq);

    CProxyCache m_Cache;

  private:
    void CheckUrlFilter(CProxyRequest* pReq, const CProxyUrl& url);
    void Authenticate(CProxyRequest* pReq);
    // The upstream proxy (for GET, HEAD and POST), copied under the settings' lock.
    void ApplyUpstreamProxy(CUpstreamConnection& upstream);
    // Connects upstream for url (through the upstream proxy, if any) with the extra header
    // lines, and sends the request line of method: 0, or the socket error.
    int OpenUpstream(CUpstreamConnection& upstream, const CProxyUrl& url, LPCSTR method,
                     const CString& headers);

    std::string m_strCacheRoot;  // CacheDirectory() at the start
};
