// Cache file names.
#include "services/proxy/cache_names.h"

#include <cstring>

#include "services/proxy/proxy_url.h"

namespace proxy {

BOOL IsReservedName(LPCSTR name) {
    return name != nullptr && std::strchr(name, '|') != nullptr;
}

}  // namespace proxy

CString MakeCacheFileName(const CProxyUrl& url) {
    CString name = url.m_strHost;
    if (url.m_nPort != CProxyUrl::DEFAULT_PORT) {
        name.AppendFormat(".%d", url.m_nPort);
    }
    for (int i = 0; i < url.m_strPath.GetLength(); ++i) {
        const char c = url.m_strPath[i];
        // strchr also finds the terminating NUL, so the second test keeps a NUL character from
        // turning into '_'.
        name += std::strchr("*<>?|", c) != nullptr && c != '\0' ? '_' : c;
    }
    // Appended after the loop, so its '|' is not replaced: host h with path /a/ gives
    // h/a/|directory.
    if (name.GetLength() > 0 && name[name.GetLength() - 1] == '/') {
        name += proxy::kDirectoryFileName;
    }
    return name;
}
