// CHttpService: the service instance that serves one HTTP site.
//
// It is a CServerInstance (listeners, workers, access log, status block;
// server/server_instance.h) and a CHttpSiteSettings (the site's settings and tables;
// config/http_settings.h), sharing one CSiteSettings. The server core runs each accepted connection
// through ServeConnection, which reads requests (http/request_reader.h), answers each one
// (ProcessRequest in http/dispatch.cc, SendFile in http/file_response.cc, the status answers in
// http/responses.cc), writes the access-log line (http/access_log_line.h) and loops while the
// connection stays open. One request, end to end: ServeConnection -> ProcessRequest ->
// CFileCache::Acquire -> SendFile -> CConnectionStream -> WriteAccessLogLine.
//
// The members of the class are defined by topic across these files: http_service.cc (life
// cycle, the connection loop, completion), dispatch.cc, image_map.cc, extension.cc, auth.cc,
// url_mapping.cc, content_types.cc, file_response.cc, responses.cc, access_log_line.cc, the program
// runners of cgi.cc, windows_cgi.cc and cgi_error.cc, and the template variables of
// http/request_variables.cc, server_variables.cc and form_data.cc.
//
// Ownership: the service owns its file cache (Start to Stop) and its service mutex. Locks: the
// settings' m_Lock guards the texts (copied before use); each table locks itself; the file cache
// locks itself; the access log has the instance's log mutex; the service mutex (a connection
// lock, so a waiting fiber parks) is held around a Windows-CGI program's start only. A request
// record belongs to its connection's thread or fiber.
#pragma once

#include <functional>

#include "base/process_for_user.h"
#include "config/http_settings.h"
#include "config/rule_list.h"
#include "fibers/connection_lock.h"
#include "http/cgi_output.h"
#include "http/cgi_variables.h"
#include "platform/string.h"
#include "platform/types.h"
#include "server/file_cache.h"
#include "server/server_instance.h"

class CConnectionStream;
class CHttpRequest;
class CHttpService;

namespace http {

// Redispatches one request may make (image maps, extension modules).
inline constexpr int kMaxRedispatchDepth = 8;

// The file cache's view of its service.
class ServiceFileCacheSite : public core::FileCacheSite {
  public:
    explicit ServiceFileCacheSite(CHttpService* pService) : m_pService(pService) {}

    BOOL FindRedirect(LPCSTR lowerPath, CString& target) override;
    BOOL FindVirtualDirectory(LPCSTR alias, CString& directory, CRuleList& rules) override;
    BOOL FindHandler(LPCSTR alias, LPCSTR extension, CNamedRecord& record) override;
    CString GetDocumentRoot() override;
    CString GetDefaultDocuments() override;
    void GetContentType(CString& type, LPCSTR filePath) override;
    void MapUrlToPath(CString& path, LPCSTR url) override;
    void LoadFileRules(CRuleList* pList, LPCSTR path) override;
    void GetWatchDirectories(CStringArray& directories) override;
    BOOL IsHiddenName(LPCSTR component) override;
    // Rule files created, changed or removed on disk are read again.
    void FilesChanged() override;

  private:
    CHttpService* m_pService;
};

}  // namespace http

class CHttpService : public CServerInstance, public CHttpSiteSettings {
  public:
    // The service kind reported to the status block and the templates.
    static constexpr int SERVICE_KIND = 1;

    // Copies pSettings (when given) and joins the instance list (CServerInstance).
    explicit CHttpService(const CHttpSiteSettings* pSettings, BOOL bMostDerived = TRUE);
    ~CHttpService() override;
    CHttpService(const CHttpService&) = delete;
    CHttpService& operator=(const CHttpService&) = delete;

    // ---- the service's virtual operations (http_service.cc) -----------------------------
    int Stop() override;
    int Start(int nIndex) override;
    int GetServiceKind() override;
    std::string DescribeListener(const std::string& hostPort, BOOL bSecure) override;
    void ServeConnection(CConnectionStream* pConn) override;

    // Serves every request of one connection: 1 when it ended after a request that was not
    // kept alive or after an error, 0 when it ended quietly (a kept-alive connection whose
    // next request line was empty, or a peer that closed before sending a byte).
    int ServeRequests(CConnectionStream* pConn);
    // The end of every request: the completion template, or the access-log line.
    void CompleteRequest(CConnectionStream* pConn, CHttpRequest* pReq);
    // Links the site's tables and scope to the HTTP-wide objects (config/global_config.h).
    void LinkServerWideTables();

    // ---- dispatch (dispatch.cc, auth.cc) -------------------------------------------------
    void ProcessRequest(CConnectionStream* pConn, CHttpRequest* pReq);
    // Serves url (its query after '?'; without one the request keeps its query) as the same
    // request. Past http::kMaxRedispatchDepth redispatches of one request: 500 and an event.
    void RedispatchRequest(LPCSTR url, CConnectionStream* pConn, CHttpRequest* pReq);
    void CheckDirectoryRules(CConnectionStream* pConn, CHttpRequest* pReq);
    // Decodes Basic credentials and authenticates them (Windows logon, then the user map).
    void AuthenticateRequest(CConnectionStream* pConn, CHttpRequest* pReq);
    // Puts the thread back to the connection's own identity after a request that logged on.
    // FALSE when the identity could not be restored (the connection must then end).
    BOOL RestoreConnectionIdentity(CHttpRequest* pReq);

    // ---- mapping and types (url_mapping.cc, content_types.cc) ------------------------------
    void MapUrlToPath(CString& path, LPCSTR url);
    void GetContentType(CString& type, LPCSTR filePath);

    // ---- answers (file_response.cc, responses.cc) -----------------------------------------
    int SendFile(CConnectionStream* pConn, CHttpRequest* pReq, BOOL bSendHead, BOOL bSendBody);
    int SendStatusPage(CConnectionStream* pConn, CHttpRequest* pReq, LPCSTR url, BOOL bSendHead,
                       BOOL bSendBody);
    void MakeAbsoluteUrl(CConnectionStream* pConn, LPCSTR path, CString& url);
    // The site's plain or secure port; for a site configured with port 0, the port the system
    // chose for its listener.
    UINT EffectivePort(BOOL bSecure) const;
    [[noreturn]] void ThrowAuthenticationRequired(CConnectionStream* pConn, CHttpRequest* pReq);
    // Throws CHttpError {nStatus, the built-in page expanded in the request scope}.
    [[noreturn]] void ThrowBuiltinPage(CConnectionStream* pConn, CHttpRequest* pReq, int nStatus,
                                       LPCSTR pageTemplate, BOOL bBindVariables = TRUE);
    // Expands a built-in page template in the request scope.
    // Dispatch step 8: the built-in listing page of the request's directory, 200.
    void SendDirectoryListing(CConnectionStream* pConn, CHttpRequest* pReq, BOOL bSendHead,
                              BOOL bSendBody);
    CString ExpandPage(CHttpRequest* pReq, LPCSTR pageTemplate, int nBufferSize);
    // Reads and drops the body of a request that nobody read, so that the next request on a
    // kept-alive connection starts at its request line; ends keep-alive when that cannot be
    // done (no length, a chunked body, a body larger than the form-body cap). The answer is
    // flushed first, and the wait is bounded (http/request_deadlines.h); a body that does not
    // come in time ends keep-alive.
    void DiscardRequestBody(CConnectionStream* pConn, CHttpRequest* pReq);

    // ---- image maps (image_map.cc) -----------------------------------------------------------
    // Answers a click on the request's map file: the chosen URL served (a local path) or
    // redirected to; 404 with the map-missing page when the map did not open (returns 0, the
    // answer sent), CHttpError 404 with the no-region page for a click that hit nothing.
    int ProcessImageMap(CConnectionStream* pConn, CHttpRequest* pReq, BOOL bLocationHeader,
                        BOOL bExpandPage);

    // ---- programs (cgi.cc, windows_cgi.cc, cgi_error.cc) ------------------------------------
    // A CGI program (every runner but Windows CGI and extensions) and a Windows-CGI program.
    void RunCgi(CConnectionStream* pConn, CHttpRequest* pReq, BOOL bSendHead, BOOL bSendBody);
    void RunWindowsCgi(CConnectionStream* pConn, CHttpRequest* pReq, BOOL bSendHead,
                       BOOL bSendBody);
    // An extension module (extension.cc); returns 0.
    int RunExtension(CConnectionStream* pConn, CHttpRequest* pReq, BOOL bSendHead, BOOL bSendBody);
    // The program's own rule file: its rule for the method, then for EXEC (no rule: the
    // execute permission already found). A denial throws the 401 challenge.
    void CheckProgramRules(CConnectionStream* pConn, CHttpRequest* pReq,
                           const CString& programPath);
    // Logs why, then answers with the CGI-error page (500).
    void SendCgiErrorPage(CConnectionStream* pConn, CHttpRequest* pReq, LPCSTR programPath,
                          LPCSTR reason);
    // A program that did not start: the 401 challenge for a denial of the request's own
    // account (or the server's), otherwise the CGI-error page.
    void AnswerStartFailure(CConnectionStream* pConn, CHttpRequest* pReq,
                            const CString& programPath, DWORD dwError,
                            const core::ChildAccount& account);
    // The CGI environment of the request (base environment of the account included).
    void FillCgiEnvironment(CCgiEnvironment& env, CConnectionStream* pConn, CHttpRequest* pReq,
                            BOOL bSendHead, const core::ChildAccount& account);
    // The head and body of a program's answer, once its head has been read: a redirect for a
    // location, else the head (unless the program wrote its own) and the rest through
    // relay, which returns the next piece of the body (0 at its end). FALSE when the client
    // could not be written to.
    BOOL SendProgramAnswer(CConnectionStream* pConn, CHttpRequest* pReq, http::CCgiOutputHead& head,
                           BOOL bOwnHead, BOOL bSendHead, BOOL bSendBody,
                           const std::function<int(char*, int)>& relay);
    // Adds one to a counter of the service's status block.
    void CountProgramRun(BOOL bWindowsCgi);

    // ---- access log (access_log_line.cc) ---------------------------------------------------
    void WriteAccessLogLine(CHttpRequest* pReq);

    // ---- template variables (http/request_variables.cc, server_variables.cc,
    // form_data.cc) ---------------------------------------------------------------------------
    void InitRequestScope(CHttpRequest* pReq);
    // The client's dotted address (once per connection, at its start).
    void SetClientAddress(CConnectionStream* pConn, CHttpRequest* pReq);
    // The address, then (once per connection) the client's host name when the site looks
    // names up.
    void SetClientNames(CConnectionStream* pConn, CHttpRequest* pReq);
    void BindRequestVariables(CConnectionStream* pConn, CHttpRequest* pReq);
    void BindServerVariables();
    void BindFormVariables(CConnectionStream* pConn, CHttpRequest* pReq);

    CFileCache m_FileCache;
    // The service mutex: one Windows-CGI program starts at a time. A connection fiber that
    // waits for it parks (its port thread serves the others), and a stopped connection gives
    // up its wait.
    core::ConnectionLock m_ServiceMutex;
    http::ServiceFileCacheSite m_FileCacheSite;
};
