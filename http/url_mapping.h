// Mapping a URL path onto the file system: http::JoinUrlPath, the pure part of
// CHttpService::MapUrlToPath (defined in url_mapping.cc).
//
// The first component of the URL names a virtual directory when the site's (or the
// server-wide) table has it; the rest of the URL is then placed below that directory, else the
// whole URL below the document root. Both '/' and '\' separate components; "." and empty
// components are dropped and ".." removes the component before it but never reaches above the
// root, so a mapped path always lies inside its root. Paths are built with '/', and a URL that
// ends with a separator gives a path that ends with '/'. Case is kept.
//
// Stateless; the virtual-directory lookup locks its table.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

namespace http {

// The URL's first component (after any leading separators), and in *pRest the text after it.
CString FirstUrlComponent(LPCSTR url, LPCSTR* pRest);

// root followed by the components of url, as described above.
CString JoinUrlPath(const CString& root, LPCSTR url);

}  // namespace http
