// CHttpError: the exception that ends a request with an HTTP response.
//
// Request handling throws it by value wherever it decides on a status other than a file answer
// (501 for an unknown method, 404, the 401 challenge, 400 for an unacceptable type, a status a
// template asked for with %respond); CHttpService::ServeConnection catches it and sends the
// status line, the server's headers, m_strHeaders and m_strBody (http/responses.h).
//
// It derives from templates::TryPassThrough, so a try tag in a template lets it through and a
// %respond or %checkaccess inside a page ends the request as intended instead of being turned
// into the page's error handler. It owns its two texts; no lock.
#pragma once

#include "platform/string.h"
#include "platform/types.h"
#include "templates/pass_through.h"

class CHttpError : public templates::TryPassThrough {
  public:
    CHttpError(int nStatus, const CString& strBody, const CString& strHeaders = CString())
        : m_nStatus(nStatus), m_strBody(strBody), m_strHeaders(strHeaders) {}
    CHttpError(const CHttpError& other) = default;
    CHttpError& operator=(const CHttpError& other) = default;
    ~CHttpError() = default;

    int m_nStatus;
    CString m_strBody;     // the HTML page
    CString m_strHeaders;  // extra header lines, each ending in CR LF, or empty
};
