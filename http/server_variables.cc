/*
 * Gives templates access to the service's live state: values keep pointers to its fields and
 * tables and read them when a template expands them, so a changed setting shows at the next
 * expansion. The redirect and status tags produce no text but leave the expansion by throwing, so
 * nothing after them on the page runs. Both check text meant for response headers first, and a
 * refused tag does nothing and lets the page continue.
 */
#include "http/server_variables.h"

#include <cstring>

#include "base/text_buffer.h"
#include "http/builtin_pages.h"
#include "http/content_types.h"
#include "http/http_error.h"
#include "http/http_service.h"
#include "http/redirect.h"
#include "http/responses.h"
#include "server/server_instance.h"
#include "server/statistics_values.h"
#include "templates/number_text.h"
#include "templates/reference_values.h"
#include "templates/text_utilities.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace http {
namespace {

// The lower bound must be tested before strchr, which would also match a NUL. Bytes from 0x80 up
// fail one of the two bounds whether char is signed or not.
bool IsTokenChar(char c) {
    return c > 0x20 && c < 0x7F && std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

}  // namespace

// The lines are collected in a local string and assigned only at the end, so out is empty after a
// refusal, never half filled. Null text counts as no headers and succeeds.
BOOL NormalizeHeaderLines(LPCSTR text, CString& out) {
    out.Empty();
    if (text == nullptr) {
        return TRUE;
    }
    CString result;
    for (LPCSTR p = text; *p;) {
        LPCSTR pEnd = std::strchr(p, '\n');
        if (pEnd == nullptr) {
            pEnd = p + std::strlen(p);
        }
        LPCSTR pLineEnd = pEnd;
        // Only one CR belongs to the line end; a second one stays in the line and is refused
        // below.
        if (pLineEnd > p && pLineEnd[-1] == '\r') {
            --pLineEnd;
        }
        const CString line(p, static_cast<int>(pLineEnd - p));
        // Advancing before the empty-line test lets *p tell whether more text follows: a blank
        // line at the very end is dropped, while one between two headers refuses the whole text.
        p = *pEnd ? pEnd + 1 : pEnd;
        if (line.IsEmpty()) {
            if (*p == '\0') {
                break;  // a final line end
            }
            return FALSE;  // an empty line would end the head early
        }
        const int nColon = line.Find(':');
        // Find gives -1 without a colon and 0 for an empty name.
        if (nColon <= 0 || line.Find('\r') >= 0) {
            return FALSE;
        }
        for (int i = 0; i < nColon; ++i) {
            if (!IsTokenChar(line[i])) {
                return FALSE;
            }
        }
        result += line;
        result += "\r\n";
    }
    out = result;
    return TRUE;
}

}  // namespace http

void CLockedStringRefValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) {
    pOut->Append(GetText());
}

CString CLockedStringRefValue::GetText() {
    if (m_pString == nullptr) {
        return CString();
    }
    if (m_pLock == nullptr) {
        return *m_pString;
    }
    CCountedLockHolder holder(m_pLock);
    // The returned copy is made before the holder's destructor releases the lock.
    return *m_pString;
}

void CSiteTableTag::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    CString text;
    if (http::LookupWithDefault(*m_pTable, templates::HasArgument(argv, 0) ? argv[0] : "", text)) {
        pOut->Append(text);
    }
}

void CBuiltinTemplateValue::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR*, int) {
    if (m_pszTemplate != nullptr) {
        // The text is expanded in the caller's scope, whereas GetText returns it unexpanded.
        pScope->Expand(pOut, m_pszTemplate, static_cast<int>(std::strlen(m_pszTemplate)));
    }
}

void CRedirectTag::Emit(CVariableScope*, CTextBuffer*, LPCSTR* argv, int) {
    if (templates::HasArgument(argv, 0) && !http::HasLineBreak(argv[0])) {
        throw http::Redirect(argv[0]);
    }
}

void CHttpStatusTag::Emit(CVariableScope*, CTextBuffer*, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 1)) {
        return;
    }
    CString headers;
    // Headers are optional: a null argv[2] normalizes to an empty text.
    if (!http::NormalizeHeaderLines(argv[2], headers)) {
        return;
    }
    throw CHttpError(templates::TextToInt(argv[0]), CString(argv[1]), headers);
}

void CLogLineTag::Emit(CVariableScope*, CTextBuffer*, LPCSTR* argv, int) {
    if (templates::HasArgument(argv, 0) && *argv[0] != '\0') {
        m_pInstance->WriteLog(argv[0]);
    }
}

void CFlushLogTag::Emit(CVariableScope*, CTextBuffer*, LPCSTR*, int) {
    m_pInstance->FlushLog();
}

void CHttpService::BindServerVariables() {
    namespace n = templates::names;
    CVariableScope& scope = m_Variables;
    scope.SetValue(n::kDocRoot, new CLockedStringRefValue(&m_strDocumentRoot, &m_Lock));
    scope.SetValue(n::kSiteName, new CLockedStringRefValue(&m_strSiteName, &m_Lock));
    // The casts read the port fields as int, so those fields must keep the size of an int. No lock
    // is passed for them, unlike for the strings above.
    scope.SetValue(n::kSitePort, new CIntRefValue(reinterpret_cast<const int*>(&m_nPort)));
    scope.SetValue(n::kSslPort, new CIntRefValue(reinterpret_cast<const int*>(&m_nSecurePort)));
    scope.SetValue(n::kMimeType, new CSiteTableTag(&m_ContentTypes));
    scope.SetValue(n::kSiteText, new CSiteTableTag(&m_Texts));
    scope.SetValue(n::kRedirect, new CRedirectTag);
    scope.SetValue(n::kRespond, new CHttpStatusTag);
    scope.SetValue(n::kDefaultText, new CBuiltinTemplateValue(http::pages::kDefaultText));
    scope.SetValue(n::kCgiCount, new CServiceStatisticValue(this, 116, FALSE));
    scope.SetValue(n::kWinCgiCount, new CServiceStatisticValue(this, 120, FALSE));
    scope.SetValue(n::kExtensionCount, new CServiceStatisticValue(this, 124, FALSE));
    scope.SetValue(n::kTemplateCount, new CServiceStatisticValue(this, 128, FALSE));
    scope.SetValue(n::kLog, new CLogLineTag(this));
    scope.SetValue(n::kFlushLog, new CFlushLogTag(this));
    scope.SetValue(n::kTemplateMarkerName, new CTextValue(CString()));
}
