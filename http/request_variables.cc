/*
 * Gives templates their view of one HTTP request: it fills the request's scope once and carries
 * out the tags that read headers, resolve URLs, set response fields or check access.
 * BindRequestVariables is the entry; it links the scope to the service's variables, settles the
 * client's address and name, then binds values and tags. Some values take a pointer as it stands
 * at that moment, so address and name must come first. The URL tags share one path: TagUrl joins
 * the request's directory and the tag's argument, and the service maps the result where a file
 * path or absolute URL is wanted.
 */
#include "http/request_variables.h"

#include <cstring>

#include "base/address.h"
#include "base/shared_setting.h"
#include "base/text_buffer.h"
#include "config/rule_list.h"
#include "http/header_block.h"
#include "http/http_service.h"
#include "http/request.h"
#include "http/responses.h"
#include "http/rule_file_cache.h"
#include "server/connection_stream.h"
#include "server/file_cache.h"
#include "tags/variable_tags.h"
#include "templates/number_text.h"
#include "templates/reference_values.h"
#include "templates/tag_names.h"
#include "templates/text_utilities.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace {

// The URL a url-type tag works on: the directory, or the argument resolved against it.
CString TagUrl(const CString& directory, LPCSTR* argv) {
    if (!templates::HasArgument(argv, 0)) {
        return directory;
    }
    CString url;
    ResolveRelativeUrl(url, directory, argv[0]);
    return url;
}

}  // namespace

// Rebuilds the path segment by segment, each as '/' plus its text, so repeated slashes collapse.
// Base "/docs/a" with url "../b//./c/" passes through "/docs" and "/docs/b" to "/docs/b/c". A url
// starting with '/' ignores base, an empty url gives base unchanged, and a null url gives the
// empty text.
void ResolveRelativeUrl(CString& out, LPCSTR base, LPCSTR url) {
    CString result = (url != nullptr && *url != '/' && base != nullptr) ? CString(base) : CString();
    for (LPCSTR p = url != nullptr ? url : ""; *p;) {
        while (*p == '/') {
            ++p;
        }
        LPCSTR pEnd = p;
        while (*pEnd && *pEnd != '/') {
            ++pEnd;
        }
        // Only slashes were left, as at the end of "b/", so there is no segment to add.
        if (pEnd == p) {
            break;
        }
        const CString segment(p, static_cast<int>(pEnd - p));
        p = pEnd;
        if (segment == ".") {
            continue;
        }
        // Drops the last segment. For "/docs" the slash is at 0 and for the empty text there is
        // none; both give the empty text, which stands for the root, so a further ".." has nothing
        // left to remove.
        if (segment == "..") {
            const int nSlash = result.ReverseFind('/');
            result = nSlash > 0 ? result.Left(nSlash) : CString();
            continue;
        }
        result += '/';
        result += segment;
    }
    // The result is assigned last, so out may be the very string that base or url points into.
    out = result;
}

// "/docs/a.html" gives "/docs" and "/docs/" gives the same; "/a.html", a path without a slash and
// null give the empty text, to which ResolveRelativeUrl can append directly.
CString UrlDirectory(LPCSTR path) {
    LPCSTR pSlash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    if (pSlash == nullptr || pSlash == path) {
        return CString();
    }
    return CString(path, static_cast<int>(pSlash - path));
}

void CHeaderValueTag::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 0)) {
        return;
    }
    // A missing or negative index selects the first value.
    const int nIndex = argv[1] != nullptr ? templates::TextToInt(argv[1]) : 0;
    CString value;
    GetHeaderValue(value, argv[0], m_pszHeaders, nIndex < 0 ? 0 : nIndex);
    pOut->Append(value);
}

void CHeaderLoopTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 0)) {
        return;
    }
    const CString body(argv[0]);
    CString name;
    CString value;
    // The scope keeps pointers to name and value, so both are declared before it and outlive it.
    // The callback only overwrites the two strings, and the next expansion of body sees the new
    // line without binding again. Inside body, "header" is the line's name and not the request's
    // lookup tag.
    CVariableScope local(pScope);
    local.SetValue(templates::names::kHeader, new CStringRefValue(&name));
    local.SetValue(templates::names::kHeaderValue, new CStringRefValue(&value));
    http::ForEachHeaderLine(m_pszHeaders, [&](const CString& lineName, const CString& lineValue) {
        name = lineName;
        value = lineValue;
        local.Expand(pOut, body, body.GetLength());
        return true;
    });
}

// Writes no output; it stores into the request's expiry field. The number 1 marks "no expiry", so
// an argument of 1 has the same effect as "never".
void CExpiresTag::Emit(CVariableScope*, CTextBuffer*, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 0) ||
        CString(argv[0]).CompareNoCase(templates::names::kNoExpiry) == 0) {
        *m_pExpires = 1;
        return;
    }
    *m_pExpires = templates::TextToInt(argv[0]);
}

void CContentTypeTag::Emit(CVariableScope*, CTextBuffer*, LPCSTR* argv, int) {
    // A missing argument or one with a line break leaves the type set earlier in place. The value
    // is meant for a header line, where a CR or LF would start another line.
    if (templates::HasArgument(argv, 0) && !http::HasLineBreak(argv[0])) {
        *m_pContentType = argv[0];
    }
}

void CUrlTag::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    pOut->Append(TagUrl(m_strDirectory, argv));
}

void CMapPathTag::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    CString path;
    m_pService->MapUrlToPath(path, TagUrl(m_strDirectory, argv));
    pOut->Append(path);
}

void CFullUrlTag::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    CString url;
    m_pService->MakeAbsoluteUrl(m_pConn, TagUrl(m_strDirectory, argv), url);
    pOut->Append(url);
}

// A refusal leaves by exception, so Emit does not return to the expansion in that case; permission
// produces no text.
void CCheckAccessTag::Emit(CVariableScope* pScope, CTextBuffer*, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 2)) {
        return;
    }
    CRuleList rules;
    // The argument is a prefix to which the rule file's name is added: with a final '/' it names
    // the directory's own rules, without one the rules of the document of that name. A missing
    // file gives an empty list, an unreadable one a list that denies everything.
    LoadRuleFile(&rules, argv[0]);
    if (!rules.IsAllowed(argv[1], argv[2], m_pRequest->m_szClientAddress, m_pGroups, pScope)) {
        m_pService->ThrowAuthenticationRequired(m_pConn, m_pRequest);
    }
}

// ---- the service's part ---------------------------------------------------------------------

void CHttpService::InitRequestScope(CHttpRequest* pReq) {
    // The parent pointer doubles as the "already set up" mark, so repeated calls cost nothing. The
    // bucket count is set only while the table is empty, which leaves values bound earlier
    // untouched.
    if (pReq->m_Scope.m_pParent == nullptr) {
        pReq->m_Scope.m_pParent = &m_Variables;
        if (pReq->m_Scope.m_Table.GetCount() == 0) {
            pReq->m_Scope.m_Table.InitHashTable(CHttpRequest::SCOPE_BUCKETS, FALSE);
        }
    }
}

// A non-empty address marks the work as done. The host pointer first refers to the address text,
// so there is a client name to show even when no host name is found later.
void CHttpService::SetClientAddress(CConnectionStream* pConn, CHttpRequest* pReq) {
    if (pReq->m_szClientAddress[0] != '\0') {
        return;
    }
    if (pConn->m_dwClientAddress != 0) {
        FormatIpAddress(pReq->m_szClientAddress, pConn->m_dwClientAddress);
    } else {
        CString address;
        GetPeerAddress(address, pConn);
        std::strncpy(pReq->m_szClientAddress, address, sizeof pReq->m_szClientAddress - 1);
    }
    pReq->m_pszClientHost = pReq->m_szClientAddress;
}

void CHttpService::SetClientNames(CConnectionStream* pConn, CHttpRequest* pReq) {
    SetClientAddress(pConn, pReq);
    if (pReq->m_bClientNamesSet) {
        return;
    }
    // Set before the lookup, so one that finds nothing or throws is not repeated for this request.
    pReq->m_bClientNamesSet = TRUE;
    if (core::LoadSetting(m_bLookupHostNames)) {
        GetPeerHostName(pReq->m_strClientHostName, pConn);
        if (!pReq->m_strClientHostName.IsEmpty()) {
            // This points into the string's own buffer; changing m_strClientHostName afterwards
            // would leave the pointer stale.
            pReq->m_pszClientHost = const_cast<char*>(pReq->m_strClientHostName.GetString());
        }
    }
}

// Runs its body once per request. The bound flag is set at the very end, so if a lookup throws
// halfway, the next call starts the binding again.
void CHttpService::BindRequestVariables(CConnectionStream* pConn, CHttpRequest* pReq) {
    if (pReq->m_bVariablesBound) {
        return;
    }
    namespace n = templates::names;
    InitRequestScope(pReq);
    SetClientNames(pConn, pReq);
    CVariableScope& scope = pReq->m_Scope;
    RegisterRequestScopeTags(&scope);

    CString requestUri(pReq->m_pszPath);
    if (pReq->HasQuery()) {
        requestUri += '?';
        requestUri += pReq->m_pszQuery;
    }
    CString serverName;
    GetLocalHostName(serverName, pConn, core::LoadSetting(m_bLookupHostNames));
    const CString directory = UrlDirectory(pReq->m_pszPath);
    const BOOL bSecure = pConn->m_bSecure;

    // CStringRefValue gets the address of a string member, so a later assignment to the member
    // shows in templates. CStringPtrValue gets the character pointer as it is now, so pointing the
    // member elsewhere later has no effect on it; that is why SetClientNames runs first.
    scope.SetValue(n::kRemoteHost, new CStringRefValue(&pReq->m_strClientHostName));
    scope.SetValue(n::kRemoteAddr, new CStringPtrValue(pReq->m_szClientAddress));
    scope.SetValue(n::kClient, new CStringPtrValue(pReq->m_pszClientHost));
    scope.SetValue(n::kUserName, new CStringRefValue(&pReq->m_strUser));
    scope.SetValue(n::kUserPassword, new CStringRefValue(&pReq->m_strPassword));
    scope.SetValue(n::kRemoteUser, new CStringRefValue(&pReq->m_strAuthUser));
    scope.SetValue(n::kQueryString, new CStringPtrValue(pReq->m_pszQuery));
    scope.SetValue(n::kBody, new CStringRefValue(&pReq->m_strBody));
    scope.SetValue(n::kRequestUri, new CTextValue(requestUri));
    scope.SetValue(n::kUrlPath, new CStringPtrValue(pReq->m_pszPath));
    // Without a file the name stays unbound here rather than pointing at a null record.
    if (pReq->m_pFile != nullptr) {
        scope.SetValue(n::kPathTranslated, new CStringRefValue(&pReq->m_pFile->m_strPath));
    }
    scope.SetValue(n::kRequestMethod, new CStringPtrValue(pReq->m_pszMethod));
    scope.SetValue(n::kVersion, new CStringPtrValue(pReq->m_pszVersion));
    scope.SetValue(n::kStatus, new CIntRefValue(&pReq->m_nStatus));
    scope.SetValue(n::kBytesSent, new CIntRefValue(&pReq->m_nBytesSent));
    scope.SetValue(n::kRequestHeaders, new CStringRefValue(&pReq->m_HeaderBlock));
    scope.SetValue(n::kServerName, new CTextValue(serverName));
    scope.SetValue(n::kCheckAccess, new CCheckAccessTag(pConn, this, pReq, &m_Groups));
    scope.SetValue(n::kUrl, new CUrlTag(directory));
    scope.SetValue(n::kMapPath, new CMapPathTag(this, directory));
    scope.SetValue(n::kFullUrl, new CFullUrlTag(this, pConn, directory));
    // Both header tags hold a pointer to the block's characters, so the header block must not be
    // changed once they are bound.
    scope.SetValue(n::kHeader, new CHeaderValueTag(pReq->m_HeaderBlock));
    scope.SetValue(n::kHeaders, new CHeaderLoopTag(pReq->m_HeaderBlock));
    scope.SetValue(n::kHeadersMode, new CStringPtrValue(n::kModeAllLiteral));
    scope.SetValue(n::kExpires, new CExpiresTag(&pReq->m_tExpires));
    scope.SetValue(n::kContentType, new CContentTypeTag(&pReq->m_strContentType));
    scope.SetValue(n::kPort, new CIntRefValue(reinterpret_cast<const int*>(bSecure ? &m_nSecurePort
                                                                                   : &m_nPort)));
    scope.SetValue(n::kUrlScheme, new CStringPtrValue(bSecure ? "https" : "http"));
    pReq->m_bVariablesBound = TRUE;
}
