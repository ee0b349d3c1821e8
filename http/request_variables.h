// The per-request variables of the HTTP service: the names CHttpService::BindRequestVariables
// binds into a request's scope, and the small request-bound tags among them.
//
// Every template the service expands for a request (the page, an error or status page, the
// completion template) runs in CHttpRequest::m_Scope, whose parent is the site scope. On the
// first use in a request the scope gets about thirty names: texts and numbers that point into
// the request record (so a template sees the current status and byte count), a few values
// computed at binding (request_uri, server_name), and the tags below. The values point into
// the record, the connection and the service, all of which outlive the request scope.
//
// The tags (the % syntax of the template language):
//   %header(name, n)     the n-th (from 0) value of a request header, any letter case
//   %headers(body)       body once per header line, with header and value bound
//   %expires(value)      the page's expiry: no argument or "never" sends none; else a number
//   %contenttype(type)   the page's content type (a value with CR or LF is refused)
//   %url(relative)       the request's URL directory, or relative resolved against it
//   %mappath(relative)   the same URL as a physical path
//   %fullurl(relative)   the same URL made absolute (scheme, host, port, path)
//   %checkaccess(directory, resource, user)   ends the request with 401 when the directory's
//                        rule file refuses
//
// One request belongs to one thread; no lock.
#pragma once

#include "platform/string.h"
#include "platform/types.h"
#include "templates/template_value.h"

class CConnectionStream;
class CHttpRequest;
class CHttpService;
class CRegGroupMap;

namespace templates::names {

inline constexpr char kRemoteHost[] = "remote_host";
inline constexpr char kRemoteAddr[] = "remote_addr";
inline constexpr char kClient[] = "client";
inline constexpr char kUserName[] = "user_name";
inline constexpr char kUserPassword[] = "user_password";
inline constexpr char kRemoteUser[] = "remote_user";
inline constexpr char kQueryString[] = "query_string";
inline constexpr char kBody[] = "body";
inline constexpr char kRequestUri[] = "request_uri";
inline constexpr char kUrlPath[] = "url_path";
inline constexpr char kPathTranslated[] = "path_translated";
inline constexpr char kRequestMethod[] = "request_method";
inline constexpr char kVersion[] = "version";
inline constexpr char kStatus[] = "status";
inline constexpr char kBytesSent[] = "bytes_sent";
inline constexpr char kRequestHeaders[] = "request_headers";
inline constexpr char kServerName[] = "server_name";
inline constexpr char kCheckAccess[] = "checkaccess";
inline constexpr char kUrl[] = "url";
inline constexpr char kMapPath[] = "mappath";
inline constexpr char kFullUrl[] = "fullurl";
inline constexpr char kHeader[] = "header";
inline constexpr char kHeaders[] = "headers";
inline constexpr char kHeadersMode[] = "'headers";
inline constexpr char kExpires[] = "expires";
inline constexpr char kContentType[] = "contenttype";
inline constexpr char kPort[] = "port";
inline constexpr char kUrlScheme[] = "url_scheme";
// Bound by %headers in its local scope.
inline constexpr char kHeaderValue[] = "value";
// The argument of %expires that sends no expiry (like no argument).
inline constexpr char kNoExpiry[] = "never";

}  // namespace templates::names

// out = url resolved against base (see request_variables.cc): without a trailing '/', never
// above the root.
void ResolveRelativeUrl(CString& out, LPCSTR base, LPCSTR url);

// The URL directory of a path: the path cut at its last '/', the slash removed.
CString UrlDirectory(LPCSTR path);

class CHeaderValueTag : public CTemplateValue {
  public:
    explicit CHeaderValueTag(LPCSTR pszHeaders) : m_pszHeaders(pszHeaders) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    LPCSTR m_pszHeaders;
};

class CHeaderLoopTag : public CTemplateValue {
  public:
    explicit CHeaderLoopTag(LPCSTR pszHeaders) : m_pszHeaders(pszHeaders) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    LPCSTR m_pszHeaders;
};

class CExpiresTag : public CTemplateValue {
  public:
    explicit CExpiresTag(int* pExpires) : m_pExpires(pExpires) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    int* m_pExpires;
};

class CContentTypeTag : public CTemplateValue {
  public:
    explicit CContentTypeTag(CString* pContentType) : m_pContentType(pContentType) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CString* m_pContentType;
};

class CUrlTag : public CTemplateValue {
  public:
    explicit CUrlTag(const CString& strDirectory) : m_strDirectory(strDirectory) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CString m_strDirectory;
};

class CMapPathTag : public CTemplateValue {
  public:
    CMapPathTag(CHttpService* pService, const CString& strDirectory)
        : m_pService(pService), m_strDirectory(strDirectory) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CHttpService* m_pService;
    CString m_strDirectory;
};

class CFullUrlTag : public CTemplateValue {
  public:
    CFullUrlTag(CHttpService* pService, CConnectionStream* pConn, const CString& strDirectory)
        : m_pService(pService), m_pConn(pConn), m_strDirectory(strDirectory) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CHttpService* m_pService;
    CConnectionStream* m_pConn;
    CString m_strDirectory;
};

class CCheckAccessTag : public CTemplateValue {
  public:
    CCheckAccessTag(CConnectionStream* pConn, CHttpService* pService, CHttpRequest* pRequest,
                    CRegGroupMap* pGroups)
        : m_pConn(pConn), m_pService(pService), m_pRequest(pRequest), m_pGroups(pGroups) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CConnectionStream* m_pConn;
    CHttpService* m_pService;
    CHttpRequest* m_pRequest;
    CRegGroupMap* m_pGroups;
};
