#include "http/http_startup.h"

#include "base/event_log.h"
#include "base/process_for_user.h"
#include "base/registry_values.h"
#include "base/thread_heap.h"
#include "config/global_config.h"
#include "config/host_name_cache.h"
#include "config/http_settings.h"
#include "config/registry_keys.h"
#include "fibers/reverse_lookup.h"
#include "http/default_variables.h"
#include "http/extension_dll_cache.h"
#include "http/http_service.h"
#include "http/rule_file_cache.h"
#include "platform/identity.h"
#include "platform/messages.h"
#include "platform/registry/registry.h"
#include "server/server_control.h"
#include "tags/tag_modules.h"

namespace http {

void LoadProgramAccount() {
    CString account;
    HKEY hKey = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, HttpKey, &hKey) == ERROR_SUCCESS) {
        RegQueryString(hKey, ProgramAccountValue, account);
        RegCloseKey(hKey);
    }
    core::SetProgramAccount(account);
    if (platform::IsLogonSupported()) {
        LogEvent(4, platform::kEventProgramAccount, core::GetProgramAccount());
    }
}

void CreateHttpServices(CTextBuffer* pOut) {
    CThreadHeapScope heap(0);  // instances and the installed tables outlive the thread's heap
    CHttpServerConfig configuration;
    if (!configuration.Load(HKEY_LOCAL_MACHINE, HttpKey, TRUE)) {
        return;
    }
    LoadProgramAccount();
    for (POSITION pos = configuration.GetHeadPosition(); pos != nullptr;) {
        const CHttpSiteSettings& site = configuration.GetNext(pos);
        if (site.m_bEnabled) {
            new CHttpService(&site);  // the instance list holds it from now on
        }
    }
    config::InstallHttpConfiguration(configuration, pOut);
}

namespace {

// The server start's caches: the rule files and the extension modules.
void InitHttpCaches() {
    InitRuleFileCache();
    g_ExtensionDllCache.Init();
}

void UnloadExtensions() {
    g_ExtensionDllCache.UnloadAll();
}

// The first lookup after a configuration save reloads the table, on whatever connection asks:
// its reverse lookups must park a connection fiber.
void OpenServingHostNames() {
    g_HostNames.SetResolver(&core::LookUpAddressName);
    config::OpenHostNames();
}

}  // namespace

void InstallHttpServiceHooks() {
    InstallHttpDefaultVariables();
    core::ServerHooks hooks = core::GetServerHooks();
    hooks.pfnCreateHttpServices = &CreateHttpServices;
    hooks.pHandlerModules = &tags::TagModules();
    hooks.pfnInitCaches = &InitHttpCaches;
    hooks.pfnFreeCaches = &FreeRuleFileCache;
    hooks.pfnUnloadExtensions = &UnloadExtensions;
    if (hooks.pfnLoadServerUsersAndGroups == nullptr) {
        hooks.pfnLoadServerUsersAndGroups = &config::LoadServerUsersAndGroups;
    }
    if (hooks.pfnOpenHostNames == nullptr) {
        hooks.pfnOpenHostNames = &OpenServingHostNames;
    }
    core::SetServerHooks(hooks);
}

}  // namespace http
