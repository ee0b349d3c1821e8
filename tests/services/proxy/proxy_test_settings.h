// The proxy tests' common start: the handler scope and the proxy's default variables bound, and
// a proxy site on an ephemeral loopback port with no connection limit, a 10-second time-out, its
// cache and access log in the test's directory, and CONNECT allowed to one port.
#pragma once

#include <arpa/inet.h>

#include <string>

#include "services/proxy/proxy_service.h"
#include "services/proxy/proxy_startup.h"
#include "tags/tag_modules.h"
#include "templates/handler_scope.h"

namespace proxy_test {

inline void PrepareLoopbackProxy(CProxySettings* pSettings, const std::string& directory,
                                 unsigned int nConnectPort) {
    BuildHandlerScope(&g_HandlerScope, tags::TagModules());
    proxy::ProxyDefaultVariables();
    pSettings->m_nPort = 0;
    pSettings->m_dwAddress = htonl(INADDR_LOOPBACK);
    pSettings->m_nConnectionLimit = 0;
    pSettings->m_nTimeout = 10;
    pSettings->m_strCacheDirectory = (directory + "/cache/").c_str();
    pSettings->m_strLogFileTemplate = (directory + "/access.log").c_str();
    pSettings->m_strConnectPorts.Format("%u", nConnectPort);
}

}  // namespace proxy_test
