// The proxy's start-up hook and default variables.
#include "services/proxy/proxy_startup.h"

#include <mutex>

#include "base/text_buffer.h"
#include "base/thread_heap.h"
#include "config/default_variables.h"
#include "config/proxy_settings.h"
#include "config/registry_keys.h"
#include "platform/registry/registry.h"
#include "platform/string_resources.h"
#include "server/server_control.h"
#include "services/proxy/proxy_service.h"
#include "tags/tag_modules.h"
#include "templates/variable_default.h"

namespace proxy {
namespace {

// Ties the proxy into server start-up. The installer publishes the default-variable table and
// fills two hook slots; the creation hook later reads the registry settings and builds the service
// from them. The table refers to its texts by id, so they are registered before it is handed out.
const platform::StringResource kTexts[] = {
    {kFirstStringId, "Portolan proxy"},
    {kFirstStringId + 1, "The name the proxy's pages give themselves"},
};

// The second and fourth fields are ids from kTexts, so a new row needs its texts there. The null
// row must stay last, since it marks the end.
const CTemplateVariableDefault kDefaults[] = {
    {"proxy_name", kFirstStringId, 1, kFirstStringId + 1},
    {nullptr, 0, 0, 0},
};

}  // namespace

const CTemplateVariableDefault* ProxyDefaultVariables() {
    static std::once_flag once;
    std::call_once(once, [] { platform::RegisterStringResources(kTexts, std::size(kTexts)); });
    return kDefaults;
}

void CreateProxyService(CTextBuffer* /*pOut*/) {
    CThreadHeapScope heap(0);  // the instance outlives the thread's heap
    CProxySettings settings;
    // Without readable settings no instance is made.
    if (!settings.LoadFromKey(HKEY_LOCAL_MACHINE, ProxyKey, TRUE)) {
        return;
    }
    if (settings.m_bEnabled) {
        new CProxyService(&settings);  // the instance list holds it from now on
    }
}

void InstallProxyServiceHooks() {
    config::SetDefaultVariables(config::VariableLevel::kProxy, ProxyDefaultVariables());
    core::ServerHooks hooks = core::GetServerHooks();
    hooks.pfnCreateProxyService = &CreateProxyService;
    hooks.pHandlerModules = &tags::TagModules();
    core::SetServerHooks(hooks);
}

}  // namespace proxy
