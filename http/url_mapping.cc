/*
 * Turns a URL path into a file path in two steps: the first component is looked up as a virtual
 * directory, then the remaining or whole URL is joined to the chosen root. The joining works on
 * text alone and never asks the disk.
 */
#include "http/url_mapping.h"

#include <vector>

#include "config/virtual_directory.h"
#include "http/http_service.h"
#include "templates/text_utilities.h"

namespace http {
namespace {

inline bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

CString FirstUrlComponent(LPCSTR url, LPCSTR* pRest) {
    LPCSTR p = url;
    while (IsSeparator(*p)) {
        ++p;
    }
    LPCSTR pEnd = p;
    while (*pEnd && !IsSeparator(*pEnd)) {
        ++pEnd;
    }
    *pRest = pEnd;
    return CString(p, static_cast<int>(pEnd - p));
}

// Keeps a stack of components, so "/a/../b/" pushes a, pops it, pushes b and gives root + "/b/".
CString JoinUrlPath(const CString& root, LPCSTR url) {
    std::vector<CString> components;
    bool bTrailing = false;
    for (LPCSTR p = url; *p;) {
        while (IsSeparator(*p)) {
            ++p;
            bTrailing = true;
        }
        LPCSTR pEnd = p;
        while (*pEnd && !IsSeparator(*pEnd)) {
            ++pEnd;
        }
        if (pEnd == p) {
            break;
        }
        const CString component(p, static_cast<int>(pEnd - p));
        bTrailing = false;
        p = pEnd;
        if (component == ".") {
            bTrailing = true;
        } else if (component == "..") {
            // With nothing left to remove, ".." is ignored: "/../x" gives root + "/x".
            if (!components.empty()) {
                components.pop_back();
            }
            bTrailing = true;
        } else {
            components.push_back(component);
        }
    }
    CString path(root);
    for (const CString& component : components) {
        path += '/';
        path += component;
    }
    if (bTrailing || (components.empty() && *url != '\0')) {
        path += '/';
    }
    return path;
}

}  // namespace http

void CHttpService::MapUrlToPath(CString& path, LPCSTR url) {
    if (url == nullptr) {
        url = "";
    }
    LPCSTR pRest = url;
    // The alias is taken before any ".." is resolved, so "/x/../alias" is looked up as x. It is
    // lowered for the lookup only; pRest keeps its case.
    CString alias = http::FirstUrlComponent(url, &pRest);
    if (!alias.IsEmpty()) {
        alias.MakeLower();
        CVirtualDirectory directory;
        if (m_VirtualDirectories.Lookup(alias, directory)) {
            path = http::JoinUrlPath(directory.m_strDirectory, pRest);
            return;
        }
    }
    path = http::JoinUrlPath(GetDocumentRoot(), url);
}
