/*
 * Turns the query string and a form-encoded body into values that template pages can read.
 * BindFormVariables reads the body and binds the form objects before the page is expanded.
 * CFormData parses on its first use, storing joined and indexed values in one map and binding a
 * CFormFieldValue for each permitted new name, which reads that same map. CFormPairLoopTag uses no
 * map and walks the raw text again, pair by pair.
 */
#include "http/form_data.h"

#include <cstring>

#include "base/shared_setting.h"
#include "base/text_buffer.h"
#include "base/url_html.h"
#include "http/builtin_pages.h"
#include "http/header_block.h"
#include "http/http_service.h"
#include "http/request.h"
#include "server/connection_stream.h"
#include "templates/reference_values.h"
#include "templates/tag_names.h"
#include "templates/text_utilities.h"
#include "templates/variable_scope.h"

namespace {

// Decides whether a field may become a name of its own in the scope. The length comparison rejects
// a name with a NUL inside: a decoded "a", NUL, "b" has length 3, but strlen gives 1. Rejected
// fields stay in the map and can still be read through CFormData.
bool MayBindField(const CString& key) {
    if (key.IsEmpty() || key[0] == '\'' ||
        std::strlen(key) != static_cast<size_t>(key.GetLength())) {
        return false;
    }
    for (LPCSTR reserved : templates::names::kReservedFieldNames) {
        if (key == reserved) {
            return false;
        }
    }
    return true;
}

// The next run at *pp of characters not in delimiters, after skipping delimiters.
bool NextRun(LPCSTR* pp, LPCSTR pEnd, LPCSTR delimiters, CString& out) {
    LPCSTR p = *pp;
    while (p < pEnd && std::strchr(delimiters, *p)) {
        ++p;
    }
    LPCSTR pStart = p;
    while (p < pEnd && !std::strchr(delimiters, *p)) {
        ++p;
    }
    *pp = p;
    out = CString(pStart, static_cast<int>(p - pStart));
    // False means that only delimiters were left, which ends the loop over pairs.
    return p > pStart;
}

// Calls f(decoded name, decoded value) for every pair of text: the name is the pair's first run
// without a name separator, the value the next such run.
template <class F>
void ForEachPair(LPCSTR text, F&& f) {
    if (text == nullptr) {
        return;
    }
    LPCSTR p = text;
    LPCSTR const pTextEnd = text + std::strlen(text);
    CString pair;
    while (NextRun(&p, pTextEnd, templates::kPairSeparators, pair)) {
        LPCSTR q = pair;
        LPCSTR const pPairEnd = q + pair.GetLength();
        CString name;
        CString value;
        NextRun(&q, pPairEnd, templates::kNameSeparators, name);
        // Without a second run the value stays empty; runs after the second are ignored.
        NextRun(&q, pPairEnd, templates::kNameSeparators, value);
        CString decodedName;
        CString decodedValue;
        // Decoding after splitting keeps an encoded separator as part of its name or value.
        UrlDecode(decodedName, name);
        UrlDecode(decodedValue, value);
        f(decodedName, decodedValue);
    }
}

void AppendStored(CMap<CString, LPCSTR, CString, LPCSTR>& values, const CString& key,
                  CTextBuffer* pOut) {
    const CString* pValue = values.PLookup(key);
    if (pValue != nullptr) {
        pOut->Append(*pValue);
    }
}

}  // namespace

void CFormData::Parse(CVariableScope* pScope, LPCSTR text) {
    ForEachPair(text, [&](const CString& name, const CString& value) {
        // Names differing only in case share a key. The pairs A, 1 and a, 2 store "1,2" under a,
        // "1" under a"0 and "2" under a"1.
        const CString key = platform::Lowered(name);
        CString* pJoined = m_Values.PLookup(key);
        const bool bNew = pJoined == nullptr;
        if (bNew) {
            m_Values.SetAt(key, value);
        } else {
            *pJoined += ',';
            *pJoined += value;
        }
        // The index is the number of earlier values for the key. It runs on from the query into
        // the body, because both passes share m_Counts.
        int nIndex = 0;
        if (!bNew) {
            m_Counts.Lookup(key, nIndex);
        }
        // A field does not replace a name the scope already finds. The bound value points at
        // m_Values, so it sees values joined later, and this object must outlive its use.
        if (bNew && MayBindField(key) && pScope->FindValue(key, nullptr) == nullptr) {
            pScope->SetValue(key, new CFormFieldValue(name, &m_Values));
        }
        CString indexed;
        indexed.Format("%s\"%d", key.GetString(), nIndex);
        m_Values.SetAt(indexed, value);
        m_Counts.SetAt(key, nIndex + 1);
    });
}

void CFormData::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    // The text must be parsed only once, since a second pass would join each value to itself
    // again. The query goes first, so its values precede those of the body.
    if (!m_bParsed) {
        m_bParsed = TRUE;
        Parse(pScope, m_pszQuery);
        if (m_pszBody != nullptr) {
            Parse(pScope, m_pszBody);
        }
    }
    // Even without an argument the call has parsed the form and bound its fields.
    if (!templates::HasArgument(argv, 0)) {
        return;
    }
    CString key = platform::Lowered(argv[0]);
    // A second argument selects one value: Color and 1 read color"1, the second one sent. Without
    // it the joined text is emitted, and an unknown key emits nothing.
    if (argv[1] != nullptr) {
        key += '"';
        key += argv[1];
    }
    AppendStored(m_Values, key, pOut);
}

void CFormFieldValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    CString key = platform::Lowered(m_strName);
    // The name is fixed here, so the first argument is already the index.
    if (templates::HasArgument(argv, 0)) {
        key += '"';
        key += argv[0];
    }
    AppendStored(*m_pValues, key, pOut);
}

void CFormPairLoopTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 0)) {
        return;
    }
    const CString body(argv[0]);
    // Declared before local, whose values point at them, so that they outlive it.
    CString name;
    CString value;
    CVariableScope local(pScope);
    local.SetValue(templates::names::kColumnName, new CStringRefValue(&name));
    local.SetValue(templates::names::kPairValue, new CStringRefValue(&value));
    for (LPCSTR source : m_apszSources) {
        if (source == nullptr) {
            break;
        }
        ForEachPair(source, [&](const CString& decodedName, const CString& decodedValue) {
            name = decodedName;
            value = decodedValue;
            // The body is expanded anew for each pair, so a repeated name appears once per value
            // instead of joined.
            local.Expand(pOut, body, body.GetLength());
        });
    }
}

void CHttpService::BindFormVariables(CConnectionStream* pConn, CHttpRequest* pReq) {
    namespace n = templates::names;
    if (std::strcmp(pReq->m_pszMethod, "POST") == 0 && !pReq->m_bBodyConsumed) {
        CString value;
        GetHeaderValue(value, "Content-Length", pReq->m_HeaderBlock, 0);
        ULONGLONG nLength = 0;
        if (!value.IsEmpty() && http::ParseContentLength(value, &nLength)) {
            if (nLength > core::LoadSetting(m_nMaxFormBody)) {
                // The body stays unread on the connection, where its bytes would be taken for the
                // next request, so the connection must not be kept.
                pReq->m_strKeepAlive.Empty();
                ThrowBuiltinPage(pConn, pReq, 413, http::pages::kEntityTooLarge);
            }
            // The narrowing relies on the limit test above, so m_nMaxFormBody must stay within the
            // range of an int.
            const int nWanted = static_cast<int>(nLength);
            char* pBuffer = pReq->m_strBody.GetBuffer(nWanted);
            const BOOL bThrow = pConn->m_bThrowOnError;
            // With throwing off, a short read comes back as a count that can be handled here. The
            // earlier mode is put back, as it may have been off already.
            pConn->m_bThrowOnError = FALSE;
            const int nRead = nWanted > 0 ? pConn->ReadExact(pBuffer, nWanted) : 0;
            pConn->m_bThrowOnError = bThrow;
            // A body that arrives incomplete is dropped whole, so no half-read field reaches a
            // page.
            pReq->m_strBody.ReleaseBuffer(nRead == nWanted ? nRead : 0);
            if (nRead != nWanted) {
                pReq->m_strKeepAlive.Empty();
            }
            pReq->m_bBodyConsumed = TRUE;
        }
    }
    pReq->m_Scope.SetValue(n::kFormPairsMode, new CStringPtrValue(n::kModeAllLiteral));
    LPCSTR pszBody = nullptr;
    if (std::strcmp(pReq->m_pszMethod, "GET") != 0) {
        CString type;
        GetHeaderValue(type, "Content-Type", pReq->m_HeaderBlock, 0);
        if (type.CompareNoCase(n::kFormContentType) != 0) {
            // Neither form object is bound in this case, not even for the query string.
            return;
        }
        // The text is parsed later, during expansion, so m_strBody must not change after this.
        pszBody = pReq->m_strBody;
    }
    pReq->m_Scope.SetValue(n::kForm, new CFormData(pReq->m_pszQuery, pszBody));
    pReq->m_Scope.SetValue(n::kFormPairs, new CFormPairLoopTag(pReq->m_pszQuery, pszBody));
}
