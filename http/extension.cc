// CHttpService::RunExtension: one request through an extension module.
//
// The module's own rules are checked, its path found (the entry's path, or the handler's
// template expanded with the path bound as %cgi_program%), its entry point taken from
// g_ExtensionDllCache, and HttpExtensionProc called with a control block whose ConnID is a
// handle of the table of live runs (http/extension_connection.h). In the completion-port model
// the loading and the call run on a helper thread while the connection's fiber parks
// (core::RunBlocking): module code may block, and may need more stack than a fiber has. The
// texts the block points at are copies owned here, so a redispatch by the module (support code
// 2) cannot pull them away during the run.
#include <cstddef>
#include <exception>
#include <memory>

#include "base/event_log.h"
#include "base/text_buffer.h"
#include "fibers/helper_threads.h"
#include "http/extension_connection.h"
#include "http/extension_dll_cache.h"
#include "http/header_block.h"
#include "http/http_service.h"
#include "http/request.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "server/file_cache.h"
#include "server/status_block.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"

namespace {

constexpr char kExtensionFailure[] = "an extension run failed";

// The decimal number at the start of text, saturated at the DWORD range; 0 without one.
DWORD LeadingDecimal(LPCSTR text) {
    unsigned long long n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        n = n * 10 + static_cast<unsigned>(*text - '0');
        if (n > 0xFFFFFFFFull) {
            return 0xFFFFFFFFu;
        }
    }
    return static_cast<DWORD>(n);
}

}  // namespace

int CHttpService::RunExtension(CConnectionStream* pConn, CHttpRequest* pReq, BOOL bSendHead,
                               BOOL bSendBody) {
    namespace n = templates::names;
    InitRequestScope(pReq);
    const CCachedFile* pFile = pReq->m_pFile;
    const CString modulePath = pFile->m_strPath;

    // 2. The module's own rules.
    CheckProgramRules(pConn, pReq, modulePath);

    // 3. The path to load.
    CString path = modulePath;
    if (!pFile->m_Handler.m_strText1.IsEmpty()) {
        pReq->m_Scope.SetValue(n::kCgiProgram, new CTextValue(modulePath));
        CTextBuffer expanded(256);
        const CString& pathTemplate = pFile->m_Handler.m_strText1;
        pReq->m_Scope.Expand(&expanded, pathTemplate, pathTemplate.GetLength());
        path = expanded;
    }

    // 4. The entry point.
    CString reason;
    PFN_HTTP_EXTENSION_PROC pfnProc = nullptr;
    core::RunBlocking([&] { pfnProc = g_ExtensionDllCache.GetEntryPoint(path, &reason); });
    if (pfnProc == nullptr) {
        SendCgiErrorPage(pConn, pReq, path, reason);
        return 0;
    }

    // 5. and 6. The connection block and the control block.
    CString method = pReq->m_pszMethod;
    CString query = pReq->m_pszQuery;
    CString pathInfo = pFile->m_strExtra;
    CString pathTranslated = pFile->m_strPathTranslated;
    CString contentType;
    CString contentLength;
    GetHeaderValue(contentType, "Content-Type", pReq->m_HeaderBlock, 0);
    GetHeaderValue(contentLength, "Content-Length", pReq->m_HeaderBlock, 0);
    BYTE emptyData[1] = {0};

    const auto pBlock =
        std::make_shared<CExtensionConnection>(pConn, pReq, this, bSendHead, bSendBody);
    const http::ExtensionRunRegistration run(pBlock);
    EXTENSION_CONTROL_BLOCK ecb{};
    ecb.cbSize = sizeof ecb;
    ecb.dwVersion = HSE_VERSION;
    ecb.ConnID = run.Handle();
    ecb.dwHttpStatusCode = 0;
    ecb.lpszMethod = method.GetBuffer(method.GetLength());
    ecb.lpszQueryString = query.GetBuffer(query.GetLength());
    ecb.lpszPathInfo = pathInfo.GetBuffer(pathInfo.GetLength());
    ecb.lpszPathTranslated = pathTranslated.GetBuffer(pathTranslated.GetLength());
    ecb.cbTotalBytes = LeadingDecimal(contentLength);
    ecb.cbAvailable = 0;
    ecb.lpbData = emptyData;
    ecb.lpszContentType = contentType.GetBuffer(contentType.GetLength());
    ecb.GetServerVariable = &http::ExtensionGetServerVariable;
    ecb.WriteClient = &http::ExtensionWriteClient;
    ecb.ReadClient = &http::ExtensionReadClient;
    ecb.ServerSupportFunction = &http::ExtensionServerSupportFunction;

    // 7. The call; whatever it returns, the request is complete afterwards.
    try {
        core::RunBlocking([&] { pfnProc(&ecb); });
    } catch (CException* e) {
        e->Delete();
        LogEvent(1, platform::kEventHandlerException, kExtensionFailure);
    } catch (const std::exception&) {
        LogEvent(1, platform::kEventHandlerException, kExtensionFailure);
    }

    // 8. and 9.
    if (ecb.dwHttpStatusCode != 0) {
        pReq->m_nStatus = static_cast<int>(ecb.dwHttpStatusCode);
    }
    IncrementStatusCounter(static_cast<int>(offsetof(CInstanceStatusBlock, m_nServiceCounter3)));
    return 0;
}
