// Sorting what a request's handler threw, and the warning for a failed connection.
#include "http/request_failure.h"

#include <exception>

#include "base/event_log.h"
#include "http/responses.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "platform/socket.h"
#include "server/connection_stream.h"

namespace http {

// The bare throw raises the current exception again so that the handlers below can sort it by
// type; outside a catch block it would end the process. Just the fields of the matching kind are
// written.
void RequestFailure::Capture() {
    try {
        throw;
    } catch (const CHttpError& e) {
        kind = Kind::kHttpError;
        error = e;
    } catch (int nCode) {
        kind = Kind::kSocket;
        nSocketError = nCode;
    } catch (CException* e) {
        kind = Kind::kOther;
        // The text is taken before Delete frees the exception object.
        text = e->GetErrorText();
        e->Delete();
    } catch (const std::exception& e) {
        kind = Kind::kOther;
        text = e.what();
    } catch (...) {
        kind = Kind::kOther;
        text = "unknown exception";
    }
}

namespace {

// The event log writes lines of at most 127 characters and drops a longer one whole; the
// message of an unexpected exception takes 43 of them before its insert.
constexpr int kMaxHandlerFailureText = 127 - 43;

}  // namespace

// An empty text gives the handler's name alone, without the colon. The cut falls on the end of the
// joined message, at 84 characters: a handler name of 10 leaves 72 for the text after ": ".
CString HandlerFailureText(LPCSTR pszHandler, const CString& text) {
    CString message(pszHandler);
    if (!text.IsEmpty()) {
        message += ": ";
        message += text;
    }
    return message.Left(kMaxHandlerFailureText);
}

FailureOutcome AnswerFailure(CConnectionStream* pConn, const RequestFailure& failure,
                             const FailurePolicy& policy) {
    // Declared outside the try block, so whatever was recorded before a failing send is still
    // returned.
    FailureOutcome outcome;
    try {
        switch (failure.kind) {
            case RequestFailure::Kind::kHttpError: {
                const CHttpError& error = failure.error;
                outcome.nStatus = error.m_nStatus;
                // Set before sending: if the send throws, the outcome shows an answer begun with 0
                // body bytes instead of -1. The body's length is entered once the send has
                // returned, and a failing Flush no longer changes it.
                outcome.nBytes = 0;
                SendStatusResponse(pConn, static_cast<UINT>(error.m_nStatus), error.m_strBody,
                                   error.m_strHeaders, TRUE, policy.bSendErrorBody);
                outcome.nBytes = policy.bSendErrorBody ? error.m_strBody.GetLength() : 0;
                pConn->Flush();
                break;
            }
            case RequestFailure::Kind::kSocket:
                // For a client that went away the outcome keeps its defaults, status 0 and -1
                // bytes.
                if (failure.ReportSocketError(policy.pszService)) {
                    outcome.nStatus = 500;
                }
                break;
            case RequestFailure::Kind::kOther: {
                // Logged before the page is built, so the event is written even when building or
                // sending the page throws. The status 500 is recorded early for the same reason.
                LogEvent(1, platform::kEventHandlerException,
                         HandlerFailureText(policy.pszHandler, failure.text));
                outcome.nStatus = 500;
                // An empty std::function must not be called, as that throws; the test makes the
                // page optional.
                if (policy.serverErrorPage) {
                    const CString page = policy.serverErrorPage();
                    SendStatusResponse(pConn, 500, page, nullptr, TRUE, TRUE);
                    outcome.nBytes = page.GetLength();
                    pConn->Flush();
                }
                break;
            }
            case RequestFailure::Kind::kNone:
                break;
        }
    } catch (...) {
    }
    return outcome;
}

bool RequestFailure::ReportSocketError(LPCSTR what) const {
    if (platform::IsClientGone(nSocketError)) {
        return false;
    }
    CString message;
    message.Format("%s request ended by socket error %d", what, nSocketError);
    core::LogConnectionEvent(core::ConnectionEvent::kRequestSocketError, 2, platform::kEventWarning,
                             message);
    return true;
}

}  // namespace http
