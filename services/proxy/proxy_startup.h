// Creating the proxy instance at server start, and the proxy's default variables.
//
// CreateProxyService is the proxy slot of core::ServerHooks (server/server_control.h): it
// loads the proxy settings from ProxyKey and, when they are enabled, makes the one
// CProxyService (kind 3), which StartServer then starts with the other instances.
// InstallProxyServiceHooks puts it into the hooks, keeps the other slots, and installs the
// proxy's default-variable table (config::SetDefaultVariables) with its string resources.
//
// Runs on the thread that starts the server, like every hook.
#pragma once

class CTextBuffer;
struct CTemplateVariableDefault;

namespace proxy {

// The string resources of the default variables.
inline constexpr unsigned kFirstStringId = 0x6A00;

void CreateProxyService(CTextBuffer* pOut);
void InstallProxyServiceHooks();
// The table (ended by a NULL name); registers its texts on the first call.
const CTemplateVariableDefault* ProxyDefaultVariables();

}  // namespace proxy
