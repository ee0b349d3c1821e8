// CHttpService::ProcessRequest and its companions: what one parsed request gets.
//
// In order: the credentials; the site's rule for the method; the file from the cache (401 for a
// file the user may not read, 404 for nothing); a redirect entry; the rules of the entry (the
// execute permission of templates and programs, the virtual directory's rules, the document's
// rule file); the rule file of every directory on the way when the site asks for it; then the
// answer by kind and method. Every denial is the 401 challenge.
#include <cstring>
#include <map>
#include <string>

#include "base/event_log.h"
#include "base/shared_setting.h"
#include "http/access_rules.h"
#include "http/builtin_pages.h"
#include "http/content_types.h"
#include "http/http_error.h"
#include "http/http_service.h"
#include "http/request.h"
#include "http/responses.h"
#include "http/rule_file_cache.h"
#include "platform/messages.h"
#include "server/connection_stream.h"
#include "server/file_cache.h"
#include "tags/file_description_tags.h"
#include "templates/text_values.h"

namespace {

// The content type whose files a listing searches for a title (besides template pages).
constexpr char kHtmlType[] = "text/html";

bool IsMethod(const CHttpRequest* pReq, LPCSTR method) {
    return std::strcmp(pReq->m_pszMethod, method) == 0;
}

}  // namespace

void CHttpService::ProcessRequest(CConnectionStream* pConn, CHttpRequest* pReq) {
    InitRequestScope(pReq);
    const BOOL bSimple = pReq->IsSimpleRequest();

    // 1. and 2. A simple request is anonymous and may only GET; others may carry credentials.
    if (bSimple) {
        pReq->m_strUser.Empty();
        pReq->m_strAuthUser.Empty();
        pReq->m_strPassword.Empty();
        if (!IsMethod(pReq, "GET")) {
            ThrowBuiltinPage(pConn, pReq, 501, http::pages::kSimpleRequestRefused);
        }
    } else {
        AuthenticateRequest(pConn, pReq);
    }
    LPCSTR user = pReq->m_strAuthUser;
    LPCSTR address = pReq->m_szClientAddress;

    // 3. The site's rule for the method.
    if (!m_Rules.IsAllowed(pReq->m_pszMethod, user, address, &m_Groups, &pReq->m_Scope)) {
        ThrowAuthenticationRequired(pConn, pReq);
    }

    // 4. The file.
    pReq->m_FileHolder.Release();
    pReq->m_pFile =
        m_FileCache.Acquire(pReq->m_pszPath, static_cast<int>(std::strlen(pReq->m_pszPath)),
                            &pReq->m_hFile, pReq->m_bLoggedOn ? user : nullptr);
    CCachedFile* pFile = pReq->m_pFile;
    if (pFile == nullptr) {
        if (GetLastError() == ERROR_ACCESS_DENIED) {
            ThrowAuthenticationRequired(pConn, pReq);
        }
        ThrowBuiltinPage(pConn, pReq, 404, http::pages::kNotFound);
    }
    // A directory without a default document is listed only when the site says so.
    if (pFile->HasFlag(CCachedFile::CACHED_NOT_FOUND) ||
        (pFile->HasFlag(CCachedFile::CACHED_DIRECTORY) && !m_bDirectoryListing)) {
        ThrowBuiltinPage(pConn, pReq, 404, http::pages::kNotFound);
    }

    // 5. A redirect.
    if (pFile->HasFlag(CCachedFile::CACHED_REDIRECT)) {
        CString url = pFile->m_strExtra;
        if (url.GetLength() > 0 && url[0] == '/') {
            MakeAbsoluteUrl(pConn, pFile->m_strExtra, url);
        }
        SendStatusPage(pConn, pReq, url, !bSimple, IsMethod(pReq, "GET"));
        pReq->m_nStatus = 302;
        return;
    }

    // 6. The entry's rules.
    const BOOL bExecutable = pFile->HasFlag(CCachedFile::CACHED_PROGRAM) || pFile->IsTemplate();
    if (bExecutable) {
        pReq->m_bExecuteAllowed =
            m_Rules.Evaluate(http::kResourceExecute, user, address, &m_Groups, nullptr) != 0;
    }
    for (const CRuleList* pRules :
         {pFile->HasFlag(CCachedFile::CACHED_VIRTUAL_DIR) ? &pFile->m_VdirRules : nullptr,
          &pFile->m_FileRules}) {
        if (pRules == nullptr) {
            continue;
        }
        if (!pRules->IsAllowed(pReq->m_pszMethod, user, address, &m_Groups, &pReq->m_Scope)) {
            ThrowAuthenticationRequired(pConn, pReq);
        }
        if (bExecutable) {
            const int nResult =
                pRules->Evaluate(http::kResourceExecute, user, address, &m_Groups, &pReq->m_Scope);
            if (nResult != -1) {
                pReq->m_bExecuteAllowed = nResult;
            }
        }
    }
    if (bExecutable && !pReq->m_bExecuteAllowed) {
        ThrowAuthenticationRequired(pConn, pReq);
    }

    // 7. The rule file of every directory on the way.
    if (core::LoadSetting(m_bDirectoryRules)) {
        CheckDirectoryRules(pConn, pReq);
    }

    // 8. A directory: its listing.
    if (pFile->HasFlag(CCachedFile::CACHED_DIRECTORY)) {
        SendDirectoryListing(pConn, pReq, !bSimple, IsMethod(pReq, "GET"));
        return;
    }

    // 9. A program runs when the URL has a query, when it always runs, or for a POST; its
    // answer ends the connection.
    if (pFile->HasFlag(CCachedFile::CACHED_PROGRAM) &&
        (pReq->HasQuery() || pFile->m_Handler.m_dwValue != 0 || IsMethod(pReq, "POST"))) {
        switch (pFile->m_Handler.m_dwFlag) {
            case CNamedRecord::RUNNER_WINDOWS_CGI:
                RunWindowsCgi(pConn, pReq, TRUE, TRUE);
                break;
            case CNamedRecord::RUNNER_EXTENSION:
                RunExtension(pConn, pReq, TRUE, TRUE);
                break;
            default:
                RunCgi(pConn, pReq, TRUE, TRUE);
                break;
        }
        pReq->m_strKeepAlive.Empty();
        return;
    }

    // 10. A click on an image map.
    if (pFile->HasFlag(CCachedFile::CACHED_IMAGE_MAP) && pReq->m_pszQuery[0] != '\0' &&
        IsMethod(pReq, "GET")) {
        ProcessImageMap(pConn, pReq, TRUE, TRUE);
        return;
    }
    // The cache keeps no file data for a program entry, so one that does not run is not
    // served as a file.
    if (pFile->HasFlag(CCachedFile::CACHED_PROGRAM)) {
        ThrowBuiltinPage(pConn, pReq, 501, http::pages::kNotImplemented);
    }

    // 11. By method.
    if (IsMethod(pReq, "GET") || IsMethod(pReq, "POST")) {
        SendFile(pConn, pReq, !bSimple, TRUE);
    } else if (IsMethod(pReq, "HEAD")) {
        SendFile(pConn, pReq, TRUE, FALSE);
    } else {
        ThrowBuiltinPage(pConn, pReq, 501, http::pages::kNotImplemented);
    }
}

void CHttpService::SendDirectoryListing(CConnectionStream* pConn, CHttpRequest* pReq,
                                        BOOL bSendHead, BOOL bSendBody) {
    BindRequestVariables(pConn, pReq);
    CString strDirectory = pReq->m_pFile->m_strPath;
    if (strDirectory.IsEmpty() || strDirectory[strDirectory.GetLength() - 1] != '/') {
        strDirectory += '/';
    }
    pReq->m_Scope.SetValue(http::pages::kListingDirectory, new CTextValue(strDirectory));
    // A file the description file does not describe is searched for a title only when its
    // type is one that has titles: an HTML page or a template page. The answer is kept by
    // extension for the listing, the last one at hand (entries mostly share extensions).
    struct TitledExtensions {
        std::map<CString, bool> known;
        std::string last;  // as written
        bool bLastTitled = false;
        bool bHaveLast = false;
    };
    pReq->m_Scope.SetValue(
        kTitledFilesName, new CTitledFiles([this, seen = TitledExtensions()](LPCSTR path) mutable {
            const std::string_view written = http::FileExtensionAsWritten(path);
            if (seen.bHaveLast && written == seen.last) {
                return seen.bLastTitled;
            }
            const CString extension = platform::Lowered(CString(written));
            auto it = seen.known.find(extension);
            if (it == seen.known.end()) {
                CString type;
                GetContentType(type, path);
                type.MakeLower();
                it =
                    seen.known
                        .emplace(extension, type == kHtmlType || type == core::kTemplateContentType)
                        .first;
            }
            seen.last.assign(written);
            seen.bLastTitled = it->second;
            seen.bHaveLast = true;
            return it->second;
        }));
    const CString page = ExpandPage(pReq, http::pages::kDirectoryListing, 32768);
    SendStatusResponse(pConn, 200, page, pReq->m_strKeepAlive.IsEmpty() ? "" : http::kKeepAliveLine,
                       bSendHead, bSendBody);
    pReq->m_nStatus = 200;
}

void CHttpService::RedispatchRequest(LPCSTR url, CConnectionStream* pConn, CHttpRequest* pReq) {
    // A map or module that answers with its own URL would go round for ever.
    if (++pReq->m_nRedispatchDepth > http::kMaxRedispatchDepth) {
        CString reason;
        reason.Format("%s: more than %d redispatches of one request", pReq->m_pszPath,
                      http::kMaxRedispatchDepth);
        LogEvent(2, platform::kEventWarning, reason);
        ThrowBuiltinPage(pConn, pReq, 500, http::pages::kServerError);
    }
    pReq->m_FileHolder.Release();
    pReq->m_pFile = nullptr;
    // Both texts are copied first: url or the query may point into the texts of the last
    // redispatch, which are replaced here.
    const CString newUrl = url;
    const CString oldQuery = pReq->m_pszQuery;
    const BOOL bHadQuery = pReq->HasQuery();
    pReq->m_strRedispatchUrl = newUrl;
    char* p = pReq->m_strRedispatchUrl.GetBuffer(pReq->m_strRedispatchUrl.GetLength());
    pReq->m_pszPath = p;
    BOOL bNewQuery = FALSE;
    for (; *p; ++p) {
        if (*p == '?') {
            *p = '\0';
            pReq->m_pszQuery = p + 1;
            pReq->m_pszQueryOrNull = p + 1;
            bNewQuery = TRUE;
        }
    }
    if (!bNewQuery) {
        // The request keeps its query, in text of its own.
        pReq->m_strRedispatchQuery = oldQuery;
        pReq->m_pszQuery = pReq->m_strRedispatchQuery.GetBuffer(oldQuery.GetLength());
        pReq->m_pszQueryOrNull = bHadQuery ? pReq->m_pszQuery : nullptr;
    }
    ProcessRequest(pConn, pReq);
}

void CHttpService::CheckDirectoryRules(CConnectionStream* pConn, CHttpRequest* pReq) {
    const CCachedFile* pFile = pReq->m_pFile;
    if (pFile == nullptr) {
        return;
    }
    const CString& path = pFile->m_strPath;
    for (int i = pFile->m_nRootLength; i < path.GetLength(); ++i) {
        if (path[i] != '/' && path[i] != '\\') {
            continue;
        }
        CRuleList rules;
        LoadRuleFile(&rules, path.Left(i + 1));
        if (!rules.IsAllowed(http::kResourceTraverse, pReq->m_strAuthUser, pReq->m_szClientAddress,
                             &m_Groups, &pReq->m_Scope)) {
            ThrowAuthenticationRequired(pConn, pReq);
        }
    }
}
