// CProxyUrl: the absolute URL of a proxy request split into its parts (ExtractToken, the
// token splitter the proxy uses, is in base/extract_token.h).
//
// Parse never fails: it takes what it finds (a scheme up to ':', "//" and a host up to '/' or
// ':', a port up to '/', the rest as the path). Whether the parts are good enough to serve is
// asked separately: HasValidPort (the port text was 1 to 65535, digits only), IsPlainHost (a
// name or dotted address of letters, digits, '-' and '.'), HasDotSegment (a "." or ".." path
// segment). ToString gives the canonical text, which the URL filter also tests and which a
// stored copy must carry to be served.
//
// Plain values; no state, no lock.
#pragma once

#include "base/extract_token.h"
#include "platform/string.h"
#include "platform/types.h"

class CProxyUrl {
  public:
    static constexpr int DEFAULT_PORT = 80;

    void Parse(LPCSTR url);
    CString ToString() const;

    // FALSE when a port text was given that is not 1 to 65535 in digits only.
    BOOL HasValidPort() const { return m_bPortValid; }
    BOOL IsPlainHost() const;
    BOOL HasDotSegment() const;
    // The host and, when not 80, ":port" (the Host line sent upstream).
    CString HostAndPort() const;

    CString m_strScheme;
    CString m_strHost;
    int m_nPort = DEFAULT_PORT;
    CString m_strPath;

  private:
    BOOL m_bPortValid = TRUE;
};

namespace proxy {

// Parses "host:port" of a CONNECT request; FALSE when the port is not 1 to 65535 in digits.
BOOL SplitHostPort(LPCSTR text, CString& host, int* pnPort);
// Parses 1 to 65535 in digits only; FALSE otherwise.
BOOL ParsePortNumber(LPCSTR text, int nLength, int* pnPort);

}  // namespace proxy
