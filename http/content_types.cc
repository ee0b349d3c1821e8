/*
 * Cuts the extension out of a path as a view, without copying, and turns its lower-cased form into
 * a content type through a table lookup with a default entry behind it.
 */
#include "http/content_types.h"

#include <cstring>

#include "config/string_table.h"
#include "http/http_service.h"
#include "templates/text_utilities.h"

namespace http {

std::string_view FileExtensionAsWritten(LPCSTR path) {
    if (path == nullptr) {
        return {};
    }
    LPCSTR pName = path;
    for (LPCSTR p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') {
            pName = p + 1;
        }
    }
    // The search starts at the last component, so a dot in a directory name does not count:
    // "a.b/readme" has no extension, while "a.b/x.tar.GZ" gives "GZ".
    LPCSTR pDot = std::strrchr(pName, '.');
    return pDot == nullptr ? std::string_view() : std::string_view(pDot + 1);
}

CString FileExtension(LPCSTR path) {
    return platform::Lowered(CString(FileExtensionAsWritten(path)));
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
