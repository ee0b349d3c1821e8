// Escaping what the chat shows of a client's values, on pages and in log lines.
#include <algorithm>
#include <cstring>

#include "base/url_html.h"
#include "http/access_log_line.h"
#include "services/chat/chat_wire.h"

namespace chat {

CTextBuffer BufferFor(LPCSTR text) {
    const int nLength = text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
    return CTextBuffer(nLength + 16, std::max(nLength, 64));
}

CString HtmlEscaped(LPCSTR text) {
    CTextBuffer out = BufferFor(text);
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
