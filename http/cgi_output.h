// The head that a CGI or Windows-CGI program writes before its body, read line by line.
//
// CCgiOutputHead takes the program's lines one at a time (without their line end): an
// HTTP/1.0 first line means the program writes its own head; an empty line ends the head;
// Status sets the status text, Location the location, URI the location from its first token;
// every other line is kept for the response head as "name: value". A head the server would
// have to pass on broken is refused instead: a line longer than the line limit, a head over
// 64 KB, CR or NUL inside a line, or a Status that does not start with a code from 100 to
// 599. The caller answers a refused head with the CGI-error page.
//
// One object per run; no locks.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

namespace http {

inline constexpr int kCgiLineSize = 512;         // a head line with its line end
inline constexpr int kCgiHeadLimit = 64 * 1024;  // the whole head
inline constexpr char kNphPrefix[] = "nph-";
inline constexpr char kCgiDefaultStatus[] = "200 OK";

class CCgiOutputHead {
  public:
    enum class Step { kMore, kEnd, kOwnHead, kRefused };

    // One line. bComplete FALSE: the line did not end within the line size (refused).
    Step AddLine(const char* pLine, int nLength, BOOL bComplete);
    // After kEnd: the Server line joins the kept lines.
    void Finish();
    // The number at the start of the status text.
    int StatusCode() const;

    CString m_strStatus = kCgiDefaultStatus;
    CString m_strLocation;
    CString m_strHeaders;    // "name: value" CR LF lines
    CString m_strFirstLine;  // kOwnHead: the program's own status line
    CString m_strRefusal;    // kRefused: why, for the event

  private:
    Step Refuse(LPCSTR reason);
    int m_nHeadBytes = 0;
};

// TRUE for a status text that starts with a code from 100 to 599 followed by its end or a blank.
BOOL IsValidCgiStatus(LPCSTR text);

}  // namespace http
