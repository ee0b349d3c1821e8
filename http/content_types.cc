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
    CString extension(pDot + 1);
    for (int i = 0; i < extension.GetLength(); ++i) {
        extension.SetAt(i, templates::LowerAscii(extension[i]));
    }
    return extension;
}

BOOL LookupWithDefault(CRegStringTable& table, LPCSTR key, CString& text) {
    if (key != nullptr && *key != '\0') {
        CString lower(key);
        for (int i = 0; i < lower.GetLength(); ++i) {
            lower.SetAt(i, templates::LowerAscii(lower[i]));
        }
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
