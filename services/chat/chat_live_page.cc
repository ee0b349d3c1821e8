// The live page: the message page pushed again after each new message, as the parts of one
// multipart replace response.
#include <random>

#include "platform/time.h"
#include "server/connection_stream.h"
#include "services/chat/chat_names.h"
#include "services/chat/chat_request_values.h"
#include "services/chat/chat_service.h"

namespace {

namespace n = chat::names;

// Writes text and, when that worked, CR LF (buffered unless bFlush).
void WriteWithLineEnd(CConnectionStream* pConn, LPCSTR text, int nLength, BOOL bFlush) {
    if (pConn->WriteBlock(text, nLength, TRUE) >= 0) {
        pConn->WriteBlock("\r\n", 2, !bFlush);
    }
}

// The throttle pause after a new message: 2000 to 2999 ms, spread so that many readers do not
// rebuild at the same instant.
DWORD ThrottlePause() {
    thread_local std::minstd_rand s_random{std::random_device{}()};
    return 2000 + static_cast<DWORD>(s_random() % 1000);
}

// The request's values out of its scope while the page waits for its next message, and back
// before a part is built.
void ReleaseValues(chat::RequestValues* pValues, CVariableScope* pScope) {
    if (pValues != nullptr) {
        pValues->Release(*pScope);
    }
}
void RestoreValues(chat::RequestValues* pValues, CVariableScope* pScope) {
    if (pValues != nullptr) {
        pValues->Restore(*pScope);
    }
}

}  // namespace

int CChatService::SendLivePage(CConnectionStream* pConn, CChatForm& reader, CVariableScope* pScope,
                               chat::RequestValues* pValues) {
    if (!reader.m_bPush) {
        WriteWithLineEnd(pConn, n::kStatusLine200, sizeof(n::kStatusLine200) - 1, FALSE);
        SendMessagePage(pConn, reader, pScope, TRUE);
        return 0;
    }
    // The request has been read; a reader that stops reading holds the page for at most this
    // long per write.
    pConn->m_ReadDeadline.Clear();
    pConn->m_dwTimeout = chat::kLiveWriteTimeoutMs;
    WriteWithLineEnd(pConn, n::kPushHead, sizeof(n::kPushHead) - 1, FALSE);
    WriteWithLineEnd(pConn, n::kPushBoundary, sizeof(n::kPushBoundary) - 1, FALSE);
    DWORD nDuration;
    {
        CCountedLockHolder lock(&m_Lock);
        nDuration = m_nPushDuration;
    }
    const ULONGLONG nDeadline = GetTickCount64() + static_cast<ULONGLONG>(nDuration) * 1000;
    bool bWaited = false;
    WaitOutcome outcome = WaitOutcome::kNewer;
    if (!m_bChatStopping) {
        for (;;) {
            if (GetTickCount64() >= nDeadline) {
                break;
            }
            ULONGLONG nShown = 0;
            RestoreValues(pValues, pScope);
            SendMessagePage(pConn, reader, pScope, FALSE, &nShown);
            WriteWithLineEnd(pConn, n::kPushBoundary, sizeof(n::kPushBoundary) - 1, TRUE);
            // The stream's buffers and the heap's kept blocks go in the wait.
            ReleaseValues(pValues, pScope);
            outcome = WaitForNewMessages(nShown, pConn, nDeadline);
            bWaited = true;
            if (outcome != WaitOutcome::kNewer || m_bChatStopping) {
                break;
            }
            if (Pause(GetTickCount64() + ThrottlePause()) != WaitOutcome::kDeadline ||
                m_bChatStopping) {
                break;
            }
        }
    }
    RestoreValues(pValues, pScope);
    if (m_bChatStopping) {
        WriteWithLineEnd(pConn, n::kStopHeader, sizeof(n::kStopHeader) - 1, FALSE);
        WriteWithLineEnd(pConn, n::kStopNotice, sizeof(n::kStopNotice) - 1, TRUE);
    } else if (bWaited && outcome == WaitOutcome::kDeadline) {
        SendMessagePage(pConn, reader, pScope, TRUE);
        WriteWithLineEnd(pConn, n::kPushBoundary, sizeof(n::kPushBoundary) - 1, TRUE);
    }
    pConn->Flush();
    return bWaited ? static_cast<int>(outcome) + 1 : 0;
}
