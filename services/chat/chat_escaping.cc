// Escaping what the chat shows of a client's values, on pages and in log lines.
#include "base/url_html.h"
#include "http/access_log_line.h"
#include "services/chat/chat_wire.h"

namespace chat {

CString HtmlEscaped(LPCSTR text) {
    CTextBuffer out(0, 0);
    HtmlEscape(out, text);
    return CString(out);
}

CString LogText(LPCSTR text) {
    CTextBuffer out(0, 0);
    http::AppendLogText(out, text);
    return CString(out);
}

void CEscapedStringRefValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) {
    HtmlEscape(*pOut, *m_pString);
}

}  // namespace chat
