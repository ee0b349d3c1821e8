// http::RequestFailure: how the handling of a request ended when it did not end normally, for
// the services that answer HTTP requests (the HTTP service, the proxy, the chat).
//
// A service runs a request inside one try block and ends it with `catch (...) {
// failure.Capture(); }`; Capture sorts what was thrown: a CHttpError (an answer to send), an
// int (a WinSock code: the connection failed), anything else (a fault of the handler, with a
// text for the event log). After the block the service answers with AnswerFailure, told by a
// FailurePolicy what it sends and logs:
//  - a CHttpError: its status response (the body left out when the policy says so), flushed;
//  - a WinSock code: nothing sent; a client that went away is not reported, any other code is
//    a warning and the status 500;
//  - anything else: the event of an unexpected exception in a request handler, naming the
//    handler and what it threw, then the policy's server-error page with the status 500 (or
//    nothing, for a service that sends none).
//
// Values on the serving fiber's stack; they own their texts. No lock.
#pragma once

#include <functional>

#include "http/http_error.h"
#include "platform/string.h"
#include "platform/types.h"

class CConnectionStream;

namespace http {

struct RequestFailure {
    enum class Kind { kNone, kHttpError, kSocket, kOther };

    // Called only inside a catch block: records the exception being handled (a CException is
    // freed).
    void Capture();
    // For kSocket: false when the code only says that the client went away; else logs it as a
    // warning ("<what> request ended by socket error N") and returns true.
    bool ReportSocketError(LPCSTR what) const;

    Kind kind = Kind::kNone;
    CHttpError error{0, CString()};  // kHttpError
    int nSocketError = 0;            // kSocket
    CString text;                    // kOther: what the handler threw
};

// What one service answers to a failed request.
struct FailurePolicy {
    LPCSTR pszService;           // names the socket warning: "HTTP", "chat", "proxy"
    LPCSTR pszHandler;           // names the handler in the event of an unexpected exception
    bool bSendErrorBody = true;  // a CHttpError's body is sent (false: the head only)
    // The page sent with the status 500 after an unexpected exception; empty: nothing sent.
    std::function<CString()> serverErrorPage;
};

// What AnswerFailure did, for the request's record and its log line.
struct FailureOutcome {
    int nStatus = 0;  // the status the request ended with; 0: the failure sets none
    int nBytes = -1;  // the body bytes of the answer sent; -1: no answer was sent
};

// The event text of an unexpected exception: "<handler>: <what was thrown>", cut so that the
// event line stays within the event log's length.
CString HandlerFailureText(LPCSTR pszHandler, const CString& text);

// Answers and logs failure on pConn as policy says. Never throws: a failure of the answer
// itself (the client is gone) ends it. The stream's throw-on-error mode is left as it was.
FailureOutcome AnswerFailure(CConnectionStream* pConn, const RequestFailure& failure,
                             const FailurePolicy& policy);

}  // namespace http
