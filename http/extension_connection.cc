/*
 * Carries the calls of an extension module back to the request that started it. A registration
 * enters the connection block in a process-wide table under a number, which the module receives as
 * its connection handle. Each callback finds the block by that number, holds a shared reference
 * while it works, and does its stream and request work inside Guarded, so that no exception
 * crosses into the module. While the block exists the stream reports errors by return value, which
 * the callbacks pass on as FALSE.
 */
#include "http/extension_connection.h"

#include <cstring>
#include <exception>
#include <map>
#include <mutex>

#include "base/dates.h"
#include "base/event_log.h"
#include "base/thread_heap.h"
#include "http/http_error.h"
#include "http/http_service.h"
#include "http/request.h"
#include "http/responses.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "platform/time.h"
#include "server/connection_stream.h"
#include "templates/tag_names.h"

namespace {

constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr char kDefaultStatus[] = "200 OK";
constexpr char kDateLabel[] = "Date: ";
constexpr char kCallbackFailure[] = "an extension callback failed";

// The live runs by handle. The counter never repeats a handle.
struct RunTable {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<CExtensionConnection>> runs;
    // Starts at 1 because 0 would be a null HCONN, which FindExtensionRun turns away.
    uintptr_t nNext = 1;
};

// Allocated from the process heap, as are its nodes: it outlives every worker's heap.
RunTable& Runs() {
    static RunTable* s_pTable = [] {
        CThreadHeapScope heap(0);
        return new RunTable;  // never destroyed: modules may call late
    }();
    return *s_pTable;
}

// Runs f, turning what it throws into FALSE; a CHttpError is answered on the connection the
// way the request handler answers one (support code 2), and that counts as done.
template <class F>
BOOL Guarded(CExtensionConnection* pBlock, F&& f) noexcept {
    // Two levels are needed because a handler's own exceptions do not reach the handlers beside
    // it: if sending the response for a CHttpError throws in its turn, the outer level catches
    // that and the module gets FALSE.
    try {
        try {
            return f();
        } catch (const CHttpError& e) {
            CHttpRequest* pReq = pBlock->m_pRequest;
            pReq->m_nStatus = e.m_nStatus;
            SendStatusResponse(pBlock->m_pStream, static_cast<UINT>(e.m_nStatus), e.m_strBody,
                               e.m_strHeaders, TRUE, TRUE);
            pReq->m_nBytesSent = e.m_strBody.GetLength();
            return TRUE;
        }
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
    // Logging may throw as well, and an exception leaving this noexcept function would end the
    // process.
    try {
        LogEvent(1, platform::kEventHandlerException, kCallbackFailure);
    } catch (...) {
    }
    return FALSE;
}

}  // namespace

CExtensionConnection::CExtensionConnection(CConnectionStream* pStream, CHttpRequest* pRequest,
                                           CHttpService* pServer, BOOL bSendHead, BOOL bSendBody)
    : m_dwMagic(EXTENSION_CONNECTION_MAGIC),
      m_pStream(pStream),
      m_pRequest(pRequest),
      m_pServer(pServer),
      m_bSendHead(bSendHead),
      m_bSendBody(bSendBody),
      m_bVariablesBuilt(FALSE) {
    // From here a failed read, write or flush shows as a negative result, not as an exception. The
    // destructor sets the flag to TRUE whatever it was before, and it uses the stream to do so, so
    // the stream must outlive the last reference to the block.
    m_pStream->m_bThrowOnError = FALSE;
}

CExtensionConnection::~CExtensionConnection() {
    m_dwMagic = 0;
    m_pStream->m_bThrowOnError = TRUE;
}

namespace http {

ExtensionRunRegistration::ExtensionRunRegistration(std::shared_ptr<CExtensionConnection> pBlock) {
    RunTable& table = Runs();
    CThreadHeapScope heap(0);
    const std::lock_guard<std::mutex> lock(table.mutex);
    const uintptr_t nHandle = table.nNext++;
    table.runs.emplace(nHandle, std::move(pBlock));
    m_hConn = reinterpret_cast<HCONN>(nHandle);
}

ExtensionRunRegistration::~ExtensionRunRegistration() {
    // The block goes back to the heap it came from, after the process heap's scope.
    std::shared_ptr<CExtensionConnection> pLast;
    RunTable& table = Runs();
    CThreadHeapScope heap(0);
    const std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.runs.find(reinterpret_cast<uintptr_t>(m_hConn));
    if (it != table.runs.end()) {
        // Moving the reference out lets erase free just the node while the process heap is
        // selected. Locals go in reverse order, so the lock and the heap scope end before pLast
        // does. A callback still at work has its own reference and keeps the block alive beyond
        // this.
        pLast = std::move(it->second);
        table.runs.erase(it);
    }
}

// The handle is only a key and is never followed as a pointer, so a stale or invented one yields
// null. The returned reference keeps the block alive after the lock is released.
std::shared_ptr<CExtensionConnection> FindExtensionRun(HCONN hConn) {
    if (hConn == nullptr) {
        return nullptr;
    }
    RunTable& table = Runs();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.runs.find(reinterpret_cast<uintptr_t>(hConn));
    if (it == table.runs.end() ||
        it->second->m_dwMagic != CExtensionConnection::EXTENSION_CONNECTION_MAGIC) {
        return nullptr;
    }
    return it->second;
}

BOOL CopyToCallerBuffer(const CString& value, LPVOID lpvBuffer, LPDWORD lpdwSize) {
    const DWORD nLength = static_cast<DWORD>(value.GetLength());
    // The size must be read before it is overwritten with the needed length, terminator included.
    // For "abc", a size of 8 gives the text and five zero bytes, and a size of 3 gives "ab", a
    // terminator and FALSE; both report 4. A size of 0 leaves the buffer untouched.
    const DWORD nSize = *lpdwSize;
    char* pOut = static_cast<char*>(lpvBuffer);
    *lpdwSize = nLength + 1;
    if (nLength < nSize) {
        std::memcpy(pOut, static_cast<LPCSTR>(value), nLength);
        std::memset(pOut + nLength, 0, nSize - nLength);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (nSize > 0) {
        std::memcpy(pOut, static_cast<LPCSTR>(value), nSize - 1);
        pOut[nSize - 1] = '\0';
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
}

BOOL ExtensionGetServerVariable(HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer,
                                LPDWORD lpdwSize) noexcept {
    const std::shared_ptr<CExtensionConnection> pBlock = FindExtensionRun(hConn);
    // A null buffer is accepted with a size of 0, so a module can ask for the needed length first:
    // the call then returns FALSE with ERROR_INSUFFICIENT_BUFFER and the length in the size.
    if (pBlock == nullptr || lpdwSize == nullptr || lpszVariableName == nullptr ||
        (lpvBuffer == nullptr && *lpdwSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Guarded(pBlock.get(), [&]() -> BOOL {
        // Built at the first question and kept for the run. The flag is set last, so a build that
        // throws is tried again at the next call.
        if (!pBlock->m_bVariablesBuilt) {
            pBlock->BuildVariables();
            pBlock->m_bVariablesBuilt = TRUE;
        }
        CString value;
        if (!pBlock->m_Variables.LookupNoCase(
                lpszVariableName, static_cast<int>(std::strlen(lpszVariableName)), value)) {
            SetLastError(ERROR_INVALID_INDEX);
            return FALSE;
        }
        return CopyToCallerBuffer(value, lpvBuffer, lpdwSize);
    });
}

BOOL ExtensionReadClient(HCONN hConn, LPVOID lpvBuffer, LPDWORD lpdwSize) noexcept {
    const std::shared_ptr<CExtensionConnection> pBlock = FindExtensionRun(hConn);
    if (pBlock == nullptr || lpdwSize == nullptr || (lpvBuffer == nullptr && *lpdwSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Guarded(pBlock.get(), [&]() -> BOOL {
        // Stream counts are ints, so a larger request is capped: 0x80000000 would otherwise turn
        // negative.
        const int nWanted = static_cast<int>(std::min<DWORD>(*lpdwSize, 0x7fffffff));
        const int n = pBlock->m_pStream->Read(lpvBuffer, nWanted, FALSE);
        if (n < 0) {
            *lpdwSize = 0;
            return FALSE;
        }
        *lpdwSize = static_cast<DWORD>(n);
        // This also happens after a read of 0 bytes, which counts as success.
        pBlock->m_pRequest->m_bBodyConsumed = TRUE;
        return TRUE;
    });
}

BOOL ExtensionWriteClient(HCONN hConn, LPVOID lpvBuffer, LPDWORD lpdwBytes, DWORD) noexcept {
    const std::shared_ptr<CExtensionConnection> pBlock = FindExtensionRun(hConn);
    if (pBlock == nullptr || lpdwBytes == nullptr || (lpvBuffer == nullptr && *lpdwBytes != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Guarded(pBlock.get(), [&]() -> BOOL {
        CConnectionStream* pStream = pBlock->m_pStream;
        const int nBytes = static_cast<int>(std::min<DWORD>(*lpdwBytes, 0x7fffffff));
        // A failed flush ends the call with a count of 0, before any of the module's bytes are
        // written.
        if (pStream->Flush() < 0) {
            *lpdwBytes = 0;
            return FALSE;
        }
        const int n = pStream->Write(lpvBuffer, nBytes, FALSE);
        if (n < 0) {
            *lpdwBytes = 0;
            return FALSE;
        }
        *lpdwBytes = static_cast<DWORD>(n);
        pBlock->m_pRequest->m_nBytesSent += n;
        return TRUE;
    });
}

BOOL ExtensionServerSupportFunction(HCONN hConn, DWORD dwHSERequest, LPVOID lpvBuffer,
                                    LPDWORD lpdwSize, LPDWORD lpdwDataType) noexcept {
    const std::shared_ptr<CExtensionConnection> pBlock = FindExtensionRun(hConn);
    if (pBlock == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CConnectionStream* pConn = pBlock->m_pStream;
    CHttpRequest* pReq = pBlock->m_pRequest;
    CHttpService* pServer = pBlock->m_pServer;
    const auto text = static_cast<LPCSTR>(lpvBuffer);
    switch (dwHSERequest) {
        case HSE_REQ_SEND_URL_REDIRECT_RESP:
        case HSE_REQ_SEND_URL:
            if (text == nullptr) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            return Guarded(pBlock.get(), [&]() -> BOOL {
                if (dwHSERequest == HSE_REQ_SEND_URL) {
                    // This runs the whole request handling again inside the callback. An error
                    // page thrown there is sent by Guarded, and the module still gets TRUE.
                    pServer->RedispatchRequest(text, pConn, pReq);
                } else {
                    pServer->SendStatusPage(pConn, pReq, text, pBlock->m_bSendHead,
                                            pBlock->m_bSendBody);
                    // RunExtension replaces this status after the run if the module left a nonzero
                    // one in its control block.
                    pReq->m_nStatus = 302;
                }
                return TRUE;
            });
        case HSE_REQ_SEND_RESPONSE_HEADER:
            return Guarded(pBlock.get(), [&]() -> BOOL {
                http::WriteText(pConn, http::kStatusLinePrefix);
                http::WriteText(pConn, text != nullptr ? text : kDefaultStatus);
                http::WriteText(pConn, "\r\n", 2);
                http::WriteText(pConn, http::kServerLabel);
                http::WriteText(pConn, templates::names::kProductText);
                http::WriteText(pConn, "\r\n", 2);
                SYSTEMTIME now;
                GetSystemTime(&now);
                CString date;
                FormatHttpDateString(date, &now);
                if (!date.IsEmpty()) {
                    http::WriteText(pConn, kDateLabel);
                    http::WriteText(pConn, date);
                    http::WriteText(pConn, "\r\n", 2);
                }
                // For this code the data-type argument is really a pointer to header text. Nothing
                // is written after it, so the module must supply the blank line that ends the
                // head; without headers, the bare line break is that blank line.
                const auto headers = reinterpret_cast<LPCSTR>(lpdwDataType);
                http::WriteText(pConn, headers != nullptr ? headers : "\r\n");
                pConn->Flush();
                return TRUE;
            });
        case HSE_REQ_MAP_URL_TO_PATH:
            if (text == nullptr || lpdwSize == nullptr) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            return Guarded(pBlock.get(), [&]() -> BOOL {
                CString path;
                pServer->MapUrlToPath(path, text);
                // The buffer holds the URL on entry and the path on return, so the path is
                // completed in its own string before the URL is overwritten.
                return CopyToCallerBuffer(path, lpvBuffer, lpdwSize);
            });
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return FALSE;
    }
}

}  // namespace http

// Gives the calling thread's last error, where the callbacks leave their failure codes; C linkage
// keeps the name unmangled for lookup by name.
extern "C" DWORD PortolanGetLastError(void) {
    return GetLastError();
}
