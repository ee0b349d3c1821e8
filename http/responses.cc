/*
 * Builds and sends the service's own answers: redirects, error pages and the texts carried by
 * thrown HTTP errors. Page templates go through ExpandPage, which uses the request's scope and
 * falls back to the raw template when expansion fails. The result is then either written at once,
 * head before body, or thrown as a CHttpError for a caller to handle. Text placed in a header is
 * checked or cleaned first, because a line break there would change the head's structure.
 */
#include "http/responses.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/shared_setting.h"
#include "base/text_buffer.h"
#include "base/url_html.h"
#include "http/builtin_pages.h"
#include "http/http_error.h"
#include "http/http_service.h"
#include "http/request.h"
#include "platform/string_resources.h"
#include "server/connection_stream.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"

namespace http {

LPCSTR ReasonPhrase(UINT nStatus) {
    // Numbers from 1000 up are not looked up, so a string resource with such an id is never taken
    // for a reason phrase.
    LPCSTR pszReason = nStatus < 1000 ? platform::FindStringResource(nStatus) : nullptr;
    return pszReason != nullptr ? pszReason : "Unknown";
}

BOOL HasLineBreak(LPCSTR text) {
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr ? TRUE : FALSE;
}

void WriteText(CConnectionStream* pConn, LPCSTR text, int nLength) {
    if (text == nullptr) {
        return;
    }
    if (nLength < 0) {
        nLength = static_cast<int>(std::strlen(text));
    }
    if (nLength > 0) {
        pConn->WriteBlock(text, nLength, TRUE);
    }
}

}  // namespace http

namespace {

// The status line, the Server line and the HTML type and length lines.
void WriteStatusHead(CConnectionStream* pConn, UINT nStatus, size_t nBodyLength) {
    // The buffer holds only the prefix and number, such as "HTTP/1.0 404 "; the phrase is written
    // separately, so its length is not limited by it. The empty line that ends the head is left to
    // the callers.
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s%u ", http::kStatusLinePrefix, nStatus);
    http::WriteText(pConn, line, n);
    http::WriteText(pConn, http::ReasonPhrase(nStatus));
    http::WriteText(pConn, "\r\n", 2);
    http::WriteText(pConn, http::kServerLabel);
    http::WriteText(pConn, templates::names::kProductText);
    http::WriteText(pConn, "\r\n", 2);
    http::WriteText(pConn, http::kHtmlTypeAndLength);
    const int nLength = std::snprintf(line, sizeof line, "%zu\r\n", nBodyLength);
    http::WriteText(pConn, line, nLength);
}

}  // namespace

void SendStatusResponse(CConnectionStream* pConn, UINT nStatus, LPCSTR body, LPCSTR extraHeaders,
                        BOOL bSendHead, BOOL bSendBody) {
    // The length is taken from body even when bSendBody is FALSE, so a head sent alone still
    // announces the size of the body passed in. Lines in extraHeaders must bring their own CR LF.
    const size_t nBody = body != nullptr ? std::strlen(body) : 0;
    if (bSendHead) {
        WriteStatusHead(pConn, nStatus, nBody);
        http::WriteText(pConn, extraHeaders);
        http::WriteText(pConn, "\r\n", 2);
    }
    if (bSendBody) {
        http::WriteText(pConn, body, static_cast<int>(nBody));
    }
}

void SendErrorPage(CConnectionStream* pConn, UINT nStatus, UINT nFirstStringId, int nStrings,
                   int nBufferSize, ...) {
    CString format;
    for (int i = 0; i < nStrings; ++i) {
        format += platform::FindStringResource(nFirstStringId + static_cast<UINT>(i));
    }
    // At least one byte is reserved, so size() - 1 below cannot wrap around.
    std::vector<char> body(static_cast<size_t>(nBufferSize > 0 ? nBufferSize : 1));
    va_list args;
    va_start(args, nBufferSize);
    const int n = std::vsnprintf(body.data(), body.size(), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what fitted. With a 512-byte
    // buffer and a 600-byte text, 511 bytes are sent; a formatting error sends none.
    const size_t nBody = n < 0 ? 0 : std::min(static_cast<size_t>(n), body.size() - 1);
    WriteStatusHead(pConn, nStatus, nBody);
    http::WriteText(pConn, body.data(), static_cast<int>(nBody));
}

CString CHttpService::ExpandPage(CHttpRequest* pReq, LPCSTR pageTemplate, int nBufferSize) {
    InitRequestScope(pReq);
    CTextBuffer page(nBufferSize);
    try {
        pReq->m_Scope.Expand(&page, pageTemplate, static_cast<int>(std::strlen(pageTemplate)));
    } catch (CException* e) {
        // The exception arrives by pointer and has to be released here. The assignment that
        // follows also discards whatever was expanded before the failure.
        e->Delete();
        page = pageTemplate;
    } catch (...) {
        // The page itself could not be expanded (the server is stopping): its text stands.
        page = pageTemplate;
    }
    return page;
}

// Every path throws, so callers can rely on it not returning.
void CHttpService::ThrowBuiltinPage(CConnectionStream* pConn, CHttpRequest* pReq, int nStatus,
                                    LPCSTR pageTemplate, BOOL bBindVariables) {
    if (std::strchr(pageTemplate, '%') == nullptr) {
        // A page that names no variable and no tag expands to its own text: nothing to bind.
        throw CHttpError(nStatus, pageTemplate);
    }
    if (bBindVariables) {
        BindRequestVariables(pConn, pReq);
    }
    throw CHttpError(nStatus, ExpandPage(pReq, pageTemplate, 512));
}

int CHttpService::SendStatusPage(CConnectionStream* pConn, CHttpRequest* pReq, LPCSTR url,
                                 BOOL bSendHead, BOOL bSendBody) {
    // The check comes before anything is written, so a bad target can still become a clean 500
    // answer instead of a broken Location line.
    if (url == nullptr || http::HasLineBreak(url)) {
        ThrowBuiltinPage(pConn, pReq, 500, http::pages::kServerError);
    }
    CTextBuffer headers(512);
    if (bSendHead) {
        headers.Append(http::kLocationLabel);
        headers.Append(url);
        headers.Append("\r\n", 2);
    }
    InitRequestScope(pReq);
    CString page;
    if (bSendBody) {
        CTextBuffer escaped(256);
        // The page needs the target escaped for HTML, while the Location line above carries it as
        // given. It must be bound before ExpandPage runs.
        HtmlEscape(escaped, url);
        pReq->m_Scope.SetValue(http::pages::kRedirectTarget, new CTextValue(escaped));
        page = ExpandPage(pReq, http::pages::kRedirect, 2048);
    }
    SendStatusResponse(pConn, 302, page, headers, bSendHead, bSendBody);
    pReq->m_nStatus = 302;
    // Counts body bytes only, not the head.
    pReq->m_nBytesSent = bSendBody ? page.GetLength() : 0;
    pReq->m_strKeepAlive.Empty();
    return 1;
}

// A configured port of 0 means "not set": with m_nPort at 0 and the listener on 8080, the result
// is 8080.
UINT CHttpService::EffectivePort(BOOL bSecure) const {
    const UINT nConfigured = bSecure ? m_nSecurePort : m_nPort;
    return nConfigured != 0 ? nConfigured : GetListenPort(bSecure);
}

void CHttpService::MakeAbsoluteUrl(CConnectionStream* pConn, LPCSTR path, CString& url) {
    CString host;
    GetLocalHostName(host, pConn, core::LoadSetting(m_bLookupHostNames));
    CTextBuffer out(256);
    char port[16] = "";
    const UINT nPort = EffectivePort(pConn->m_bSecure);
    out.Append(pConn->m_bSecure ? http::kHttpsScheme : http::kHttpScheme);
    // The scheme's default port is left out: 443 on a secure connection adds nothing, while 80 on
    // a secure one adds ":80". No separator is put before path, so it must be empty or begin with
    // '/'.
    if (nPort != (pConn->m_bSecure ? 443u : 80u)) {
        std::snprintf(port, sizeof port, ":%u", nPort);
    }
    out.Append(host);
    out.Append(port);
    out.Append(path);
    url = out;
}

void CHttpService::ThrowAuthenticationRequired(CConnectionStream* pConn, CHttpRequest* pReq) {
    // When %checkaccess leads here the scope is already bound and this returns at once; for other
    // callers it makes the variables available to the page.
    BindRequestVariables(pConn, pReq);
    const CString page = ExpandPage(pReq, http::pages::kUnauthorized, 512);
    CString host;
    GetLocalHostName(host, pConn, core::LoadSetting(m_bLookupHostNames));
    const CString realm = http::RealmText(GetSiteName());
    CString challenge;
    // The plain port is used on secure connections too, so the port in the realm does not depend
    // on the scheme. The temporary from RealmText(host) lives until Format has returned.
    challenge.Format(http::kChallengeFormat, realm.GetString(), http::RealmText(host).GetString(),
                     EffectivePort(FALSE));
    throw CHttpError(401, page, challenge);
}

namespace http {

CString RealmText(const CString& text) {
    CString out(text);
    for (int i = 0; i < out.GetLength(); ++i) {
        // As unsigned, bytes from 0x80 up do not compare as negative and are kept. Replacement is
        // one for one: My "Site" becomes My _Site_.
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) {
            out.SetAt(i, '_');
        }
    }
    return out;
}

}  // namespace http
