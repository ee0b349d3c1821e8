// CTagError and ReportTagError: how tags that talk to the outside world report a failure.
//
// The database, run-program and mail tags can fail in ways a page author wants to see. A
// failure is written into the page as one error line where the tag stood, unless the tag runs
// inside a try tag (the try marker name is visible from the failing tag's scope): then it is
// thrown as a CTagError, which the try tag hands to its error template. A CTagError that no try
// tag catches ends the page, and the HTTP service answers with its tag-error page.
//
// CTagError is thrown and caught by value. ReportTagError takes no lock (it only reads the
// scope chain); it may run on the database thread for a waiting request thread's page.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

class CTextBuffer;
class CVariableScope;

class CTagError {
  public:
    CTagError(LPCSTR message, int code, LPCSTR detail)
        : m_strMessage(message), m_nCode(code), m_strDetail(detail) {}

    CString m_strMessage;  // a short fixed text naming what failed
    int m_nCode;           // a numeric code (usually the thread's last system error)
    CString m_strDetail;   // the detail text
};

// pScope: the scope the failing tag was called in; pOut: the buffer it was appending to.
// Inside a try tag throws CTagError {message, code, detail} and appends nothing; otherwise
// appends one error line holding the message, the code in decimal and the detail, in that
// order (the texts HTML-escaped, since the detail may echo outside input such as a driver's
// message about a statement).
void ReportTagError(CTextBuffer* pOut, CVariableScope* pScope, LPCSTR message, int code,
                    LPCSTR detail);
