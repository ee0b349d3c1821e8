// The proxy tests' common start: the handler scope and the proxy's default variables bound, and
// a proxy site on an ephemeral loopback port with no connection limit, a 10-second time-out, its
// cache and access log in the test's directory, and CONNECT allowed to one port; and a loopback
// listener for the tests' own origins.
#pragma once

#include <arpa/inet.h>

#include <string>

#include "platform/socket.h"
#include "services/proxy/proxy_service.h"
#include "services/proxy/proxy_startup.h"
#include "tags/tag_modules.h"
#include "templates/handler_scope.h"

namespace proxy_test {

// A listening socket on 127.0.0.1 at a port the system chose (*pnPort).
inline SOCKET LoopbackListener(UINT* pnPort, int nBacklog = 64) {
    const SOCKET s = platform::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    platform::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&one), sizeof one);
    platform::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    platform::listen(s, nBacklog);
    int nLength = sizeof address;
    platform::getsockname(s, reinterpret_cast<sockaddr*>(&address), &nLength);
    *pnPort = ntohs(address.sin_port);
    return s;
}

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
