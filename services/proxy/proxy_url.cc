// CProxyUrl.
#include "services/proxy/proxy_url.h"

#include <cstring>

namespace proxy {

// Splits request text into URL parts in one pass from left to right, and answers questions about
// the parts afterwards. Parse resets the fields first, so an object can be reused, and leaves the
// port digits to ParsePortNumber, which SplitHostPort shares for CONNECT targets. ToString and
// HostAndPort rebuild text from the current fields.
BOOL ParsePortNumber(LPCSTR text, int nLength, int* pnPort) {
    // Five digits keep the sum at 99999 or less, so it cannot overflow before the range test:
    // "00080" gives 80, "000080" is refused.
    if (nLength <= 0 || nLength > 5) {
        return FALSE;
    }
    int nValue = 0;
    for (int i = 0; i < nLength; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return FALSE;
        }
        nValue = nValue * 10 + (text[i] - '0');
    }
    if (nValue < 1 || nValue > 65535) {
        return FALSE;
    }
    *pnPort = nValue;
    return TRUE;
}

BOOL SplitHostPort(LPCSTR text, CString& host, int* pnPort) {
    // The last colon separates the port, so "[::1]:443" gives host "[::1]" and port 443. The host
    // is set even when the port then fails.
    const char* pColon = std::strrchr(text, ':');
    if (pColon == nullptr || pColon == text) {
        return FALSE;
    }
    host = CString(text, static_cast<int>(pColon - text));
    return ParsePortNumber(pColon + 1, static_cast<int>(std::strlen(pColon + 1)), pnPort);
}

}  // namespace proxy

void CProxyUrl::Parse(LPCSTR url) {
    m_strScheme.Empty();
    m_strHost.Empty();
    m_strPath.Empty();
    m_nPort = DEFAULT_PORT;
    m_bPortValid = TRUE;
    if (url == nullptr || *url == '\0') {
        return;
    }
    const char* p = url;
    // A '/' before any ':' means there is no scheme: "/a:b" is all path.
    const size_t nScheme = std::strcspn(p, ":/");
    if (p[nScheme] == ':') {
        m_strScheme = CString(p, static_cast<int>(nScheme));
        p += nScheme + 1;
    }
    if (p[0] == '/' && p[1] == '/') {
        p += 2;
        const size_t nHost = std::strcspn(p, "/:");
        m_strHost = CString(p, static_cast<int>(nHost));
        p += nHost;
        if (*p == ':') {
            ++p;
            const size_t nPort = std::strcspn(p, "/");
            int nValue = DEFAULT_PORT;
            m_bPortValid = proxy::ParsePortNumber(p, static_cast<int>(nPort), &nValue);
            m_nPort = m_bPortValid ? nValue : 0;
            p += nPort;
        }
    }
    m_strPath = p;
}

CString CProxyUrl::ToString() const {
    CString text;
    if (!m_strScheme.IsEmpty()) {
        text += m_strScheme;
        text += ':';
    }
    if (!m_strHost.IsEmpty()) {
        text += "//";
        text += HostAndPort();
    }
    text += m_strPath;
    return text;
}

CString CProxyUrl::HostAndPort() const {
    CString text = m_strHost;
    if (m_nPort != DEFAULT_PORT) {
        CString port;
        port.Format(":%d", m_nPort);
        text += port;
    }
    return text;
}

BOOL CProxyUrl::IsPlainHost() const {
    if (m_strHost.IsEmpty()) {
        return FALSE;
    }
    for (int i = 0; i < m_strHost.GetLength(); ++i) {
        const char c = m_strHost[i];
        const bool bOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!bOk) {
            return FALSE;
        }
    }
    return m_strHost[0] != '.';
}

BOOL CProxyUrl::HasDotSegment() const {
    // Segments end at '/' and at the query.
    const CString path = m_strPath.SpanExcluding("?");
    int nStart = 0;
    // Runs one step past the last character so that the final segment is tested too, as the ".."
    // in "/a/..".
    for (int i = 0; i <= path.GetLength(); ++i) {
        if (i == path.GetLength() || path[i] == '/') {
            const int n = i - nStart;
            if ((n == 1 && path[nStart] == '.') ||
                (n == 2 && path[nStart] == '.' && path[nStart + 1] == '.')) {
                return TRUE;
            }
            nStart = i + 1;
        }
    }
    return FALSE;
}
