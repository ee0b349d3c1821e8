// CHttpService::ProcessImageMap: the answer to a click on a server-side image map.
//
// The map file is the request's cache entry; it is read here in pieces and scanned by
// http::CImageMapScan (http/image_map_regions.h). A URL that begins with '/' is served as the
// same request (RedispatchRequest, which limits how often), any other one is redirected to.
#include <exception>

#include "base/event_log.h"
#include "base/holders.h"
#include "http/builtin_pages.h"
#include "http/default_variables.h"
#include "http/http_error.h"
#include "http/http_service.h"
#include "http/image_map_regions.h"
#include "http/request.h"
#include "http/responses.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/handles.h"
#include "platform/messages.h"
#include "server/file_cache.h"
#include "templates/tag_names.h"

namespace {

// The name the log gives the handler.
constexpr char kImageMapHandlerName[] = "image map";
constexpr DWORD kReadChunk = 4096;

// Scans the open map; FALSE when it could not be read to its end or its stop.
BOOL ScanMap(HANDLE hFile, http::CImageMapScan& scan) {
    char chunk[kReadChunk];
    for (ULONGLONG nOffset = 0;;) {
        const int nRead = platform::ReadFileAt(hFile, nOffset, chunk, kReadChunk);
        if (nRead < 0) {
            return FALSE;
        }
        if (nRead == 0) {
            scan.Finish();
            return TRUE;
        }
        if (!scan.AddText(chunk, static_cast<size_t>(nRead))) {
            return TRUE;
        }
        nOffset += static_cast<ULONGLONG>(nRead);
    }
}

}  // namespace

int CHttpService::ProcessImageMap(CConnectionStream* pConn, CHttpRequest* pReq,
                                  BOOL bLocationHeader, BOOL bExpandPage) {
    // The map is opened afresh, so one removed since the cache took it is missing.
    // Only a regular file is read: opening a FIFO would wait for a writer.
    const CString& mapPath = pReq->m_pFile->m_strPath;
    const HANDLE hOpened =
        !platform::IsRegularFile(mapPath)
            ? INVALID_HANDLE_VALUE
            : CreateFileA(mapPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const CHandleHolder hFile(hOpened == INVALID_HANDLE_VALUE ? nullptr : hOpened);

    http::CImageMapScan scan(pReq->m_pszQuery);
    BOOL bRead = FALSE;
    try {
        bRead = hFile.m_h != nullptr && ScanMap(hFile, scan);
    } catch (CException* e) {
        e->Delete();
        LogEvent(1, platform::kEventHandlerException, kImageMapHandlerName);
        return 1;
    } catch (const std::exception&) {
        LogEvent(1, platform::kEventHandlerException, kImageMapHandlerName);
        return 1;
    }
    if (!bRead) {
        BindRequestVariables(pConn, pReq);
        const CString page = ExpandPage(
            pReq,
            http::DefaultPageTemplate(&pReq->m_Scope, templates::names::kImageMapMissingPage,
                                      http::pages::kImageMapMissing),
            512);
        pReq->m_nStatus = 404;
        SendStatusResponse(pConn, 404, page, nullptr, TRUE, TRUE);
        pReq->m_nBytesSent = page.GetLength();
        return 0;
    }

    const CString answer = scan.Answer();
    if (answer.IsEmpty()) {
        BindRequestVariables(pConn, pReq);
        throw CHttpError(
            404, ExpandPage(pReq,
                            http::DefaultPageTemplate(&pReq->m_Scope,
                                                      templates::names::kImageMapNoRegionPage,
                                                      http::pages::kImageMapNoRegion),
                            512));
    }
    if (answer[0] == '/') {
        RedispatchRequest(answer, pConn, pReq);
    } else {
        SendStatusPage(pConn, pReq, answer, bLocationHeader, bExpandPage);
        pReq->m_nStatus = 302;
    }
    return 1;
}
