// What the chat's request handling shares between its files: the limits of a request, the
// two refusals that end the reading, the head of a request, and the escaping of values that
// pages and log lines show.
//
// A request line and each header line may hold at most kMaxLineLength bytes and the header
// block kMaxHeaderBlock (http/request_reader.h); past either the answer is 400. A post body
// over kMaxPostBody is answered 413 unread. The reads keep the deadlines of an HTTP request
// (http/request_deadlines.h): the head within the site's connection time-out (60 s when that
// is 0) from its first byte, a body within that plus a second per KB.
//
// CEscapedStringRefValue shows a string that came from a client (a name, a text, a host name)
// HTML-escaped, so no page echoes markup it was sent. LogText escapes control bytes as the
// access log does (http/access_log_line.h), so a posted line break cannot forge a log line.
//
// Stateless; no lock.
#pragma once

#include "base/text_buffer.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/template_value.h"

class CConnectionStream;
class CVariableScope;

namespace chat {

inline constexpr int kMaxLineLength = 16384;
inline constexpr long long kMaxPostBody = 65536;
// A live page whose write moves nothing for this long ends.
inline constexpr DWORD kLiveWriteTimeoutMs = 60000;

// Thrown while the head is read: a line or the header block is too long (400).
struct BadRequest {};
// Thrown for a post body over kMaxPostBody (413).
struct BodyTooLarge {};

struct RequestHead {
    CString method;
    CString path;
    CString version;
    CString query;
    CTextBuffer headers{8192, 8192};
};

// Reads the request line and the header lines of a request into head (method upper-cased, the
// query split from the path), by the limits above. Throws BadRequest for a line or block too
// long, CHttpError 501 for an empty request line (the page of scope) or one without version, and
// the stream's socket codes (a read past the head's deadline among them).
void ReadRequestHead(CConnectionStream* pConn, CVariableScope& scope, RequestHead& head);

// text HTML-escaped.
CString HtmlEscaped(LPCSTR text);
// An empty buffer for what is made of text (escaped, cleaned): its growth step is the text's
// length, so building it costs time linear in the text whatever the escaping adds.
CTextBuffer BufferFor(LPCSTR text);
// text with '"', '\' and control bytes escaped as in the access log.
CString LogText(LPCSTR text);

// The current contents of a string (not owned), HTML-escaped; arguments are ignored.
class CEscapedStringRefValue : public CTemplateValue {
  public:
    explicit CEscapedStringRefValue(const CString* pString) : m_pString(pString) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CString GetText() override { return HtmlEscaped(*m_pString); }

    const CString* m_pString;
};

}  // namespace chat
