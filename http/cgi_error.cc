// The CGI-error page and the checks every program runner makes before it starts a program.
#include <cstring>

#include "base/event_log.h"
#include "base/process_for_user.h"
#include "config/rule_list.h"
#include "http/access_rules.h"
#include "http/builtin_pages.h"
#include "http/default_variables.h"
#include "http/http_service.h"
#include "http/request.h"
#include "http/responses.h"
#include "http/rule_file_cache.h"
#include "platform/messages.h"
#include "templates/tag_names.h"

void CHttpService::SendCgiErrorPage(CConnectionStream* pConn, CHttpRequest* pReq,
                                    LPCSTR programPath, LPCSTR reason) {
    LogEvent(2, platform::kEventProgramFailed, programPath, reason);
    BindRequestVariables(pConn, pReq);
    // The page names the HTTP default variable; where no scope holds it (a configuration
    // loaded without the defaults) the built-in text stands in.
    LPCSTR pageTemplate = http::DefaultPageTemplate(&pReq->m_Scope, templates::names::kCgiErrorPage,
                                                    http::pages::kCgiError);
    const CString page = ExpandPage(pReq, pageTemplate, 512);
    pReq->m_nStatus = 500;
    SendStatusResponse(pConn, 500, page, nullptr, TRUE, TRUE);
    pReq->m_nBytesSent = page.GetLength();
}

void CHttpService::CheckProgramRules(CConnectionStream* pConn, CHttpRequest* pReq,
                                     const CString& programPath) {
    CRuleList rules;
    LoadRuleFile(&rules, programPath);
    if (!rules.IsAllowed(pReq->m_pszMethod, pReq->m_strAuthUser, pReq->m_szClientAddress, &m_Groups,
                         &pReq->m_Scope)) {
        ThrowAuthenticationRequired(pConn, pReq);
    }
    const int nExecute = rules.Evaluate(http::kResourceExecute, pReq->m_strAuthUser,
                                        pReq->m_szClientAddress, &m_Groups, nullptr);
    if (nExecute == 0 || (nExecute == -1 && !pReq->m_bExecuteAllowed)) {
        ThrowAuthenticationRequired(pConn, pReq);
    }
}

void CHttpService::AnswerStartFailure(CConnectionStream* pConn, CHttpRequest* pReq,
                                      const CString& programPath, DWORD dwError,
                                      const core::ChildAccount& account) {
    // A program the request's own user (or the server) may not run is a denial; one that the
    // program account may not run is a fault of the site's set-up, which the event names.
    if (dwError == ERROR_ACCESS_DENIED &&
        account.kind != core::ChildAccount::Kind::kProgramAccount) {
        ThrowAuthenticationRequired(pConn, pReq);
    }
    CString reason;
    if (account.kind == core::ChildAccount::Kind::kProgramAccount) {
        reason.Format("error %u starting it as %s", dwError,
                      static_cast<LPCSTR>(account.identity.strUser));
    } else {
        reason.Format("error %u starting it", dwError);
    }
    SendCgiErrorPage(pConn, pReq, programPath, reason);
}
