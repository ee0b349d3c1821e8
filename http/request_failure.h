// http::RequestFailure: how the handling of a request ended when it did not end normally, for
// the services that answer HTTP requests (the HTTP service, the proxy, the chat).
//
// A service runs a request inside one try block and ends it with `catch (...) {
// failure.Capture(); }`; Capture sorts what was thrown: a CHttpError (an answer to send), an
// int (a WinSock code: the connection failed), anything else (a fault of the handler, with a
// text for the event log). After the block the service answers by kind.
//
// A value on the serving fiber's stack; it owns its texts. No lock.
#pragma once

#include "http/http_error.h"
#include "platform/string.h"
#include "platform/types.h"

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

}  // namespace http
