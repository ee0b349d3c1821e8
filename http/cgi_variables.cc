/*
 * Decides which request headers may become variables, shapes their names and values, and keeps the
 * resulting pairs in order. The caller tests a name with IsForwardableHeader, converts it with
 * MakeCgiVariableName and stores it through Set. AddEntries goes through Set as well, so a name
 * occurs once in the map and in the block that BuildEnvironmentBlock makes from it.
 */
#include "http/cgi_variables.h"

#include <cstring>

#include "http/header_block.h"
#include "platform/ascii.h"

namespace http {
namespace {

bool IsTokenCharacter(unsigned char c) {
    // The test for 0 is needed because strchr would find the NUL that ends the list.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

}  // namespace

BOOL IsForwardableHeader(LPCSTR name) {
    if (name == nullptr || *name == '\0') {
        return FALSE;
    }
    for (LPCSTR p = name; *p; ++p) {
        if (!IsTokenCharacter(static_cast<unsigned char>(*p))) {
            return FALSE;
        }
    }
    static constexpr const char* kWithheld[] = {"Authorization", "Proxy-Authorization", "Proxy"};
    for (const char* pszWithheld : kWithheld) {
        if (platform::EqualsNoCaseAscii(name, pszWithheld)) {
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace http

// "Accept-Language" becomes ACCEPT_LANGUAGE; the HTTP_ prefix is left to the caller.
void MakeCgiVariableName(CString& out, LPCSTR headerName) {
    out = headerName;
    for (int i = 0; i < out.GetLength(); ++i) {
        const char c = out[i];
        out.SetAt(i, c == '-' ? '_' : platform::UpperAscii(c));
    }
}

void CollectAcceptTypes(CString& out, LPCSTR headerBlock) {
    out = http::kAcceptTypesStart;
    http::ForEachHeaderLine(headerBlock, [&out](const CString& name, const CString& value) {
        if (name.CompareNoCase("Accept") != 0) {
            return true;
        }
        LPCSTR p = value;
        // One pass per item: "text/css;q=0.5, image/png" appends ",text/css,image/png". An item
        // that is empty or holds only blanks or parameters adds nothing.
        while (*p) {
            LPCSTR pEnd = p;
            while (*pEnd && *pEnd != ',') {
                ++pEnd;
            }
            LPCSTR pType = p;
            while (pType < pEnd && (*pType == ' ' || *pType == '\t')) {
                ++pType;
            }
            LPCSTR pTypeEnd = pType;
            while (pTypeEnd < pEnd && *pTypeEnd != ';' && *pTypeEnd != ' ' && *pTypeEnd != '\t') {
                ++pTypeEnd;
            }
            if (pTypeEnd > pType) {
                out += ',';
                out += CString(pType, static_cast<int>(pTypeEnd - pType));
            }
            // Steps over the comma, but stays on the terminating NUL so that the loop ends inside
            // the text.
            p = *pEnd ? pEnd + 1 : pEnd;
        }
        return true;
    });
}

void CCgiEnvironment::Set(LPCSTR name, LPCSTR value) {
    for (auto& entry : m_Entries) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    m_Entries.emplace_back(CString(name), CString(value));
}

void CCgiEnvironment::AddEntries(const std::vector<CString>& entries) {
    for (const CString& entry : entries) {
        const int nEquals = entry.Find('=');
        // The first '=' divides, so "A=b=c" sets A to "b=c". An entry without '=' or with an empty
        // name is dropped.
        if (nEquals > 0) {
            Set(entry.Left(nEquals), entry.Mid(nEquals + 1));
        }
    }
}

// The pointer leads into the vector: a later Set or AddEntries that adds an entry may move the
// storage and leave it dangling.
const CString* CCgiEnvironment::Find(LPCSTR name) const {
    for (const auto& entry : m_Entries) {
        if (entry.first == name) {
            return &entry.second;
        }
    }
    return nullptr;
}

std::vector<CString> BuildEnvironmentBlock(const CCgiEnvironment& map) {
    std::vector<CString> block;
    block.reserve(map.Entries().size());
    for (const auto& entry : map.Entries()) {
        block.push_back(entry.first + "=" + entry.second);
    }
    return block;
}
