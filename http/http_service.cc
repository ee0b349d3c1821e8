// CHttpService: construction, start and stop, the connection loop and the end of a request.
#include "http/http_service.h"

#include <cstdlib>
#include <cstring>

#include "base/event_log.h"
#include "base/shared_setting.h"
#include "base/thread_heap.h"
#include "config/global_config.h"
#include "http/builtin_pages.h"
#include "http/header_block.h"
#include "http/http_error.h"
#include "http/request.h"
#include "http/request_deadlines.h"
#include "http/request_failure.h"
#include "http/request_reader.h"
#include "http/responses.h"
#include "http/rule_file_cache.h"
#include "http/windows_cgi_files.h"
#include "platform/exceptions.h"
#include "platform/handles.h"
#include "platform/private_files.h"
#include "platform/sync.h"
#include "server/connection_stream.h"
#include "server/server_control.h"

namespace {

using Kind = http::RequestFailure::Kind;

// Names the request handler in the event of an unexpected exception.
constexpr char kRequestHandlerName[] = "the HTTP request handler failed";

// Settings seconds as stream milliseconds (x 1024); 0 stays 0 (no time-out).
DWORD SecondsToTimeout(DWORD nSeconds) {
    const ULONGLONG nMs = static_cast<ULONGLONG>(nSeconds) * 1024;
    return nMs >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(nMs);
}

}  // namespace

// ---- the file cache's view of the service -------------------------------------------------

namespace http {

BOOL ServiceFileCacheSite::FindRedirect(LPCSTR lowerPath, CString& target) {
    return m_pService->m_PathTable.Lookup(lowerPath, target);
}

BOOL ServiceFileCacheSite::FindVirtualDirectory(LPCSTR alias, CString& directory,
                                                CRuleList& rules) {
    CVirtualDirectory entry;
    if (!m_pService->m_VirtualDirectories.Lookup(alias, entry)) {
        return FALSE;
    }
    directory = entry.m_strDirectory;
    CCountedLockHolder holder(&entry.m_Rules.m_Lock);
    entry.m_Rules.RefreshIfChanged();
    rules.CopyFrom(entry.m_Rules);
    return TRUE;
}

BOOL ServiceFileCacheSite::FindHandler(LPCSTR alias, LPCSTR extension, CNamedRecord& record) {
    if (alias != nullptr && *alias != '\0') {
        CVirtualDirectory entry;
        if (m_pService->m_VirtualDirectories.Lookup(alias, entry)) {
            entry.m_Records.m_pParent = &m_pService->m_HandlerRecords;
            return entry.m_Records.Lookup(extension, record);
        }
    }
    return m_pService->m_HandlerRecords.Lookup(extension, record);
}

CString ServiceFileCacheSite::GetDocumentRoot() {
    return m_pService->GetDocumentRoot();
}

CString ServiceFileCacheSite::GetDefaultDocuments() {
    return m_pService->GetDefaultDocuments();
}

void ServiceFileCacheSite::GetContentType(CString& type, LPCSTR filePath) {
    m_pService->GetContentType(type, filePath);
}

void ServiceFileCacheSite::MapUrlToPath(CString& path, LPCSTR url) {
    m_pService->MapUrlToPath(path, url);
}

void ServiceFileCacheSite::LoadFileRules(CRuleList* pList, LPCSTR path) {
    LoadRuleFile(pList, path);
}

void ServiceFileCacheSite::GetWatchDirectories(CStringArray& directories) {
    directories.RemoveAll();
    directories.Add(m_pService->GetDocumentRoot());
    CMapStringToPtr seen;
    for (CRegVirtualDirectoryTable* pTable = &m_pService->m_VirtualDirectories; pTable != nullptr;
         pTable = pTable->m_pParent) {
        CCountedLockHolder holder(&pTable->m_Lock);
        pTable->RefreshIfChanged();
        for (POSITION pos = pTable->GetStartPosition(); pos != nullptr;) {
            CString alias;
            CVirtualDirectory entry;
            pTable->GetNextAssoc(pos, alias, entry);
            void* pSeen = nullptr;
            if (!seen.Lookup(alias, pSeen)) {
                seen.SetAt(alias, nullptr);
                directories.Add(entry.m_strDirectory);
            }
        }
    }
}

BOOL ServiceFileCacheSite::IsHiddenName(LPCSTR component) {
    return IsRuleFileOrBackupName(component);
}

void ServiceFileCacheSite::FilesChanged() {
    ForgetRuleFiles();
}

}  // namespace http

// ---- life cycle ---------------------------------------------------------------------------

CHttpService::CHttpService(const CHttpSiteSettings* pSettings, BOOL bMostDerived)
    : CServerInstance(pSettings, bMostDerived), CHttpSiteSettings(), m_FileCacheSite(this) {
    if (pSettings != nullptr) {
        CHttpSiteSettings::operator=(*pSettings);
    }
}

CHttpService::~CHttpService() {
    m_FileCache.Shutdown();
}

int CHttpService::GetServiceKind() {
    return SERVICE_KIND;
}

std::string CHttpService::DescribeListener(const std::string& hostPort, BOOL bSecure) {
    return bSecure ? CServerInstance::DescribeListener(hostPort, bSecure)
                   : "http://" + hostPort + "/";
}

void CHttpService::LinkServerWideTables() {
    m_VirtualDirectories.m_pParent = &g_HttpVirtualDirectories;
    m_PathTable.m_pParent = &g_HttpRedirects;
    m_ContentTypes.m_pParent = &g_HttpContentTypes;
    m_Texts.m_pParent = &g_HttpTexts;
    m_HandlerRecords.m_pParent = &g_HttpHandlerRecords;
    m_Modules.SetParent(&g_HttpModules);
    m_Users.m_pParent = &g_HttpUsers;
    m_Groups.m_pParent = &g_HttpGroups;
    m_Variables.m_pParent = &g_HttpVariables;
}

int CHttpService::Start(int nIndex) {
    if (IsStarted()) {
        return 0;
    }
    // Everything a connection uses is ready before the listeners accept the first one. It
    // outlives this thread's heap.
    CThreadHeapScope heap(0);
    LinkServerWideTables();
    m_FileCache.Init(&m_FileCacheSite, static_cast<int>(std::min<DWORD>(m_nFileCacheSize, 1 << 20)),
                     !IsTransmitFileAvailable(), SecondsToTimeout(m_nFileCacheHoldTime));
    BindServerVariables();
    {
        CTextBuffer scratch(1024);
        config::ExpandForEffects(&m_Variables, m_strStartupTemplate, &scratch);
    }
    // The site scope is read by every connection of the site from the first accept on.
    m_Variables.Freeze(TRUE);
    const int nResult = CServerInstance::Start(nIndex);
    if (nResult != 0) {
        m_Variables.Freeze(FALSE);
        m_FileCache.Shutdown();
        return nResult;
    }
    const CString siteName = GetSiteName();
    SetStatusServiceName(siteName);
    LogEvent(4, platform::kEventHttpStarted, siteName);
    // Windows-CGI runs of a server that ended without cleaning up.
    platform::RemoveStaleDirectories(http::kWindowsCgiPrefix);
    return 0;
}

int CHttpService::Stop() {
    if (!IsStarted()) {
        return 0;
    }
    LogEvent(4, platform::kEventHttpStopped, "");
    const int nResult = CServerInstance::Stop();
    m_Variables.Freeze(FALSE);
    m_FileCache.Shutdown();
    return nResult;
}

// ---- the connection loop ------------------------------------------------------------------

void CHttpService::ServeConnection(CConnectionStream* pConn) {
    ServeRequests(pConn);
}

int CHttpService::ServeRequests(CConnectionStream* pConn) {
    CHttpRequest request(&m_FileCache);
    CHttpRequest* pReq = &request;
    if (pConn->m_nKeptAliveRequests > 0) {
        // A kept-alive connection goes on (its first request asked for it).
        request.m_nRequestCount = pConn->m_nKeptAliveRequests;
        request.m_strKeepAlive = "Keep-Alive";
        pConn->m_nKeptAliveRequests = 0;
    }
    http::StreamLineSource source(pConn);
    if (pConn->m_nMaxLineLength <= 0) {
        pConn->m_nMaxLineLength = CSiteSettings::DEFAULT_MAX_LINE_LENGTH;
    }
    int nResult = 1;
    http::RequestFailure failure;
    try {
        // The client's address is known before the first rule looks at it.
        SetClientAddress(pConn, pReq);
        for (;;) {
            // The head must arrive whole within the time-out from its first byte.
            const http::HeadStart start =
                http::AwaitRequestStart(pConn, SecondsToTimeout(core::LoadSetting(m_nTimeout)));
            if (start == http::HeadStart::kPeerClosed) {
                // Nobody is left to answer: a peer that closed before sending a byte (a port
                // probe, a client done after its secure handshake) ends the connection quietly,
                // with no answer and no log line.
                nResult = 0;
                break;
            }
            const bool bHeadBegun = start == http::HeadStart::kBegun;
            if (bHeadBegun) {
                pReq->PrepareBuffers();
            }
            const http::ReadResult lineResult =
                bHeadBegun ? http::ReadRequestLine(source, pReq) : http::ReadResult::kEmpty;
            if (lineResult == http::ReadResult::kEmpty) {
                if (pReq->m_nRequestCount > 0) {
                    nResult = 0;
                    break;
                }
                ThrowBuiltinPage(pConn, pReq, 501, http::pages::kNotImplemented);
            }
            if (lineResult == http::ReadResult::kBadRequest) {
                ThrowBuiltinPage(pConn, pReq, 400, http::pages::kBadRequest);
            }
            pConn->m_dwTimeout = SecondsToTimeout(core::LoadSetting(m_nTimeout));
            pConn->m_bThrowOnError = TRUE;
            http::HeaderOptions options;
            options.bFirstRequest = pReq->m_nRequestCount == 0;
            options.bContentNegotiation = core::LoadSetting(m_bContentNegotiation);
            options.bKeepAliveAllowed = core::LoadSetting(m_nKeepAliveTimeout) > 0;
            if (http::ReadHeaderLines(source, pReq, options) == http::ReadResult::kBadRequest) {
                ThrowBuiltinPage(pConn, pReq, 400, http::pages::kBadRequest);
            }
            http::SetBodyDeadline(pConn, pReq, pConn->m_dwTimeout);

            ProcessRequest(pConn, pReq);
            // A body nobody read is read now: on a kept-alive connection the next request
            // starts after it, and a connection closed with unread bytes is reset, which can
            // cost the client the response.
            DiscardRequestBody(pConn, pReq);
            http::ClearReadDeadline(pConn);
            if (pReq->m_strKeepAlive.IsEmpty()) {
                CompleteRequest(pConn, pReq);
                break;
            }
            pConn->Flush();
            CompleteRequest(pConn, pReq);
            if (!RestoreConnectionIdentity(pReq)) {
                break;
            }
            pConn->m_dwTimeout = SecondsToTimeout(core::LoadSetting(m_nKeepAliveTimeout));
            pConn->m_bThrowOnError = FALSE;
            pReq->ResetForNextRequest();
            pReq->ReleaseBuffers();  // the wait for the next request holds none
            if (!pConn->HasReadData() && pReq->m_AcceptList.GetLength() == 0) {
                // Nothing of the next request yet, and nothing of the first one that the next
                // ones need but the keep-alive: the instance waits for it, without this
                // handler's frames and the request's memory, and calls again.
                pConn->m_nKeptAliveRequests = pReq->m_nRequestCount;
                nResult = 0;
                break;
            }
        }
    } catch (...) {
        failure.Capture();
    }

    if (failure.kind != Kind::kNone) {
        nResult = 1;
        const http::FailurePolicy policy{
            "HTTP", kRequestHandlerName, true,
            [&] { return ExpandPage(pReq, http::pages::kServerError, 512); }};
        const http::FailureOutcome outcome = http::AnswerFailure(pConn, failure, policy);
        if (outcome.nStatus != 0) {
            pReq->m_nStatus = outcome.nStatus;
        }
        if (outcome.nBytes >= 0) {
            pReq->m_nBytesSent = outcome.nBytes;
        }
        pConn->m_bThrowOnError = FALSE;
        CompleteRequest(pConn, pReq);
    }
    pReq->m_FileHolder.Release();
    return nResult;
}

void CHttpService::CompleteRequest(CConnectionStream* pConn, CHttpRequest* pReq) {
    const BOOL bThrow = pConn->m_bThrowOnError;
    try {
        // One look under the settings' lock decides: the completion template (copied only
        // when there is one), else the access log when the site has one.
        CString completion;
        BOOL bLogs = FALSE;
        {
            CCountedLockHolder lock(&m_Lock);
            if (!m_strCompletionTemplate.IsEmpty()) {
                completion = m_strCompletionTemplate;
            }
            bLogs = !m_strLogFileTemplate.IsEmpty();
        }
        if (!completion.IsEmpty()) {
            BindRequestVariables(pConn, pReq);
            CTextBuffer scratch(16);
            pReq->m_Scope.Expand(&scratch, completion, completion.GetLength());
        } else {
            if (bLogs) {
                pConn->m_bThrowOnError = FALSE;
                SetClientNames(pConn, pReq);
                WriteAccessLogLine(pReq);
            }
        }
    } catch (CException* e) {
        LogEvent(2, platform::kEventWarning,
                 CString("completion of a request failed: ") + e->GetErrorText());
        e->Delete();
    } catch (...) {
        LogEvent(2, platform::kEventWarning, "completion of a request failed");
    }
    pConn->m_bThrowOnError = bThrow;
}

void CHttpService::DiscardRequestBody(CConnectionStream* pConn, CHttpRequest* pReq) {
    if (pReq->m_bBodyConsumed || pReq->IsSimpleRequest()) {
        return;
    }
    pReq->m_bBodyConsumed = TRUE;
    CString value;
    GetHeaderValue(value, "Transfer-Encoding", pReq->m_HeaderBlock, 0);
    if (!value.IsEmpty()) {
        pReq->m_strKeepAlive.Empty();  // a body without a length cannot be skipped
        return;
    }
    GetHeaderValue(value, "Content-Length", pReq->m_HeaderBlock, 0);
    if (value.IsEmpty()) {
        return;
    }
    ULONGLONG nLength = 0;
    if (!http::ParseContentLength(value, &nLength) || nLength > core::LoadSetting(m_nMaxFormBody)) {
        pReq->m_strKeepAlive.Empty();
        return;
    }
    if (nLength == 0) {
        return;
    }
    // The answer goes first: a client that declared a body it does not send still gets it, and
    // the wait for the body is bounded.
    pConn->Flush();
    http::LimitDiscardDeadline(pConn, pConn->m_dwTimeout);
    const BOOL bThrow = pConn->m_bThrowOnError;
    pConn->m_bThrowOnError = FALSE;
    char scratch[8192];
    while (nLength > 0) {
        const int nChunk = static_cast<int>(std::min<ULONGLONG>(nLength, sizeof scratch));
        if (pConn->ReadExact(scratch, nChunk) != nChunk) {
            pReq->m_strKeepAlive.Empty();
            break;
        }
        nLength -= static_cast<ULONGLONG>(nChunk);
    }
    pConn->m_bThrowOnError = bThrow;
}
