// The server-wide and site variables of the HTTP service: the names that
// CHttpService::BindServerVariables binds into the site scope when the service starts, and the
// value and tag classes among them.
//
// Every request scope of the site has the site scope as its parent, so these names are seen by
// every template of the site after the request's own names:
//   docroot, site_name      the site's document root and name (copied under the settings' lock)
//   site_port, sslport      the site's ports
//   %mimetype(extension)    the content type of an extension (the default type without one)
//   %sitetext(key)          a named text of the site (the default text without one)
//   %redirect(url)          ends the page with a 302 to url (throws http::Redirect,
//                           http/redirect.h; a url with CR or LF is refused)
//   %respond(status, body, headers)   ends the request with that response (header lines are
//                           accepted only as "Name: value" lines)
//   %defaulttext            a built-in template text
//   cgicount, wincgicount, extensioncount, templatecount   the service's counters
//   %log(line), %flushlog   a line into the site's access log, and flushing it
// and the name of the template marker (server/file_cache.h), bound to the empty text so that
// the marker vanishes from the pages it marks.
//
// The values point into the service, which outlives its site scope. Locks: the texts are read
// under the settings' lock, the tables under their own locks, the counters under the status
// block's mutex, the log under the log mutex.
#pragma once

#include "base/counted_lock.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/template_value.h"

class CRegStringTable;
class CServerInstance;

namespace templates::names {

inline constexpr char kDocRoot[] = "docroot";
inline constexpr char kSiteName[] = "site_name";
inline constexpr char kSitePort[] = "site_port";
inline constexpr char kSslPort[] = "sslport";
inline constexpr char kMimeType[] = "mimetype";
inline constexpr char kSiteText[] = "sitetext";
inline constexpr char kRedirect[] = "redirect";
inline constexpr char kRespond[] = "respond";
inline constexpr char kDefaultText[] = "defaulttext";
inline constexpr char kCgiCount[] = "cgicount";
inline constexpr char kWinCgiCount[] = "wincgicount";
inline constexpr char kExtensionCount[] = "extensioncount";
inline constexpr char kTemplateCount[] = "templatecount";
inline constexpr char kLog[] = "log";
inline constexpr char kFlushLog[] = "flushlog";
// The template marker "%SCRIPT%" names this value.
inline constexpr char kTemplateMarkerName[] = "script";

}  // namespace templates::names

namespace http {

// The extra header text of %respond made safe: lines separated by CR LF or LF, each of the form
// "Name: value" with a name of token characters and no CR in it, written back with CR LF
// endings. FALSE for anything else (the tag then does nothing).
BOOL NormalizeHeaderLines(LPCSTR text, CString& out);

}  // namespace http

// The current text of a string that a lock guards, copied under the lock.
class CLockedStringRefValue : public CTemplateValue {
  public:
    CLockedStringRefValue(const CString* pString, CCountedLock* pLock)
        : m_pString(pString), m_pLock(pLock) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CString GetText() override;

    const CString* m_pString;
    CCountedLock* m_pLock;
};

class CSiteTableTag : public CTemplateValue {
  public:
    explicit CSiteTableTag(CRegStringTable* pTable) : m_pTable(pTable) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CRegStringTable* m_pTable;
};

class CBuiltinTemplateValue : public CTemplateValue {
  public:
    explicit CBuiltinTemplateValue(LPCSTR pszTemplate) : m_pszTemplate(pszTemplate) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CString GetText() override { return CString(m_pszTemplate); }
    LPCSTR m_pszTemplate;
};

class CRedirectTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

class CHttpStatusTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

class CLogLineTag : public CTemplateValue {
  public:
    explicit CLogLineTag(CServerInstance* pInstance) : m_pInstance(pInstance) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CServerInstance* m_pInstance;
};

class CFlushLogTag : public CTemplateValue {
  public:
    explicit CFlushLogTag(CServerInstance* pInstance) : m_pInstance(pInstance) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CServerInstance* m_pInstance;
};
