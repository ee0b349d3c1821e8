#include "http/content_types.h"

#include <cstring>

#include "config/string_table.h"
#include "http/http_service.h"
#include "templates/text_utilities.h"

namespace http {

CString FileExtension(LPCSTR path) {
    if (path == nullptr) {
        return CString();
    }
    LPCSTR pName = path;
    for (LPCSTR p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') {
            pName = p + 1;
        }
    }
    LPCSTR pDot = std::strrchr(pName, '.');
    if (pDot == nullptr) {
        return CString();
    }
    return platform::Lowered(pDot + 1);
}

BOOL LookupWithDefault(CRegStringTable& table, LPCSTR key, CString& text) {
    if (key != nullptr && *key != '\0') {
        const CString lower = platform::Lowered(key);
        if (table.Lookup(lower, text)) {
            return TRUE;
        }
    }
    if (table.Lookup(kDefaultTypeKey, text)) {
        return TRUE;
    }
    text.Empty();
    return FALSE;
}

}  // namespace http

void CHttpService::GetContentType(CString& type, LPCSTR filePath) {
    http::LookupWithDefault(m_ContentTypes, http::FileExtension(filePath), type);
}
