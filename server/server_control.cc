// StartServer and StopServer: the server's whole life inside the program.
#include "server/server_control.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "base/event_log.h"
#include "base/registry_values.h"
#include "base/text_buffer.h"
#include "base/thread_heap.h"
#include "base/thread_token.h"
#include "config/global_config.h"
#include "config/registry_keys.h"
#include "fibers/completion_port.h"
#include "fibers/fiber_pool.h"
#include "fibers/stop_flag.h"
#include "platform/exceptions.h"
#include "platform/registry/registry.h"
#include "platform/shm.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "server/listening_report.h"
#include "server/server_instance.h"
#include "server/status_block.h"
#include "server/worker_pool.h"
#include "templates/handler_scope.h"
#include "templates/variable_scope.h"

BOOL g_bServerStarted = FALSE;
// Both values are set anew by LoadGlobalSettings and read by StartServerInstances, where 0 worker
// threads leaves the fiber scheduler off.
DWORD g_nWorkerThreads = 1;
DWORD g_nPortConcurrency = 0;

namespace core {
namespace {

ServerHooks& Hooks() {
    // Allocated once and never deleted, so the hooks stay usable even while static objects are
    // destroyed at exit.
    static ServerHooks* const s_pHooks = new ServerHooks;
    return *s_pHooks;
}

void ReportReplacedObject(const char* pszPath) {
    // The name alone: an event line holds at most 127 characters.
    const char* pszName = std::strrchr(pszPath, '/');
    CString strText("replaced a shared object that was not ours: ");
    strText += pszName != nullptr ? pszName + 1 : pszPath;
    LogEvent(2, platform::kEventWarning, strText);
}

// Reads a 4-byte value into dwValue; a missing or short value keeps it.
void QueryDword(HKEY hKey, LPCSTR pszName, DWORD& dwValue) {
    DWORD dwData = 0;
    DWORD cbData = sizeof(dwData);
    // cbData goes in as the room and comes back as the size found: a 2-byte value succeeds but
    // leaves 2 there, so dwValue keeps what it had. The type is not asked for.
    if (RegQueryValueExA(hKey, pszName, nullptr, nullptr, reinterpret_cast<BYTE*>(&dwData),
                         &cbData) == ERROR_SUCCESS &&
        cbData == sizeof(dwData)) {
        dwValue = dwData;
    }
}

}  // namespace

// Gives a reference to the hooks' own table or to a static empty one, never to a temporary, so
// LoadGlobalSettings may keep its address.
const templates::HandlerModules& HandlerModules(const ServerHooks& hooks) {
    static constexpr templates::HandlerModules kNone{};
    return hooks.pHandlerModules != nullptr ? *hooks.pHandlerModules : kNone;
}

namespace {

// The modules g_HandlerScope was last built from: the stop releases these, whatever the hooks
// say by then.
const templates::HandlerModules* g_pBuiltModules = nullptr;

}  // namespace

void SetServerHooks(const ServerHooks& hooks) {
    // Copies the pointers, not what they point to: the module table must live until
    // CloseGlobalStatusBlock has freed the modules built from it.
    Hooks() = hooks;
}

const ServerHooks& GetServerHooks() {
    return Hooks();
}

}  // namespace core

// Returns 1 when the server already runs and 0 otherwise, even if some services could not be
// created. The order matters: settings fill the shared scope, then the hooks create services, and
// only then does StartServerInstances freeze the scopes and start what is listed.
int StartServer() {
    if (g_bServerStarted) {
        return 1;
    }
    CThreadHeapScope heap(0);
    CTextBuffer output(1024);
    ResolveLogonFunctions();
    OpenEventLog();
    if (const core::ServerHooks& hooks = core::GetServerHooks(); hooks.pfnInitCaches != nullptr) {
        hooks.pfnInitCaches();
    }
    // The window thread's own sequence; every worker seeds its own.
    std::srand(static_cast<unsigned>(GetTickCount64() & 0xFFFF));
    core::InstallStopHooks();
    core::ClearServerStop();
    platform::SetSharedObjectReplacedHook(&core::ReportReplacedObject);

    LoadGlobalSettings();

    const core::ServerHooks& hooks = core::GetServerHooks();
    for (void (*pfnCreate)(CTextBuffer*) :
         {hooks.pfnCreateChatServices, hooks.pfnCreateHttpServices, hooks.pfnCreateProxyService}) {
        if (pfnCreate != nullptr) {
            // Each creator has its own try, so a failure in one is logged and the next still runs.
            // CException arrives as a pointer and must be freed with Delete.
            try {
                pfnCreate(&output);
            } catch (CException* e) {
                LogEvent(1, platform::kEventFailure,
                         CString("services could not be created: ") + e->GetErrorText());
                e->Delete();
            } catch (const std::exception& e) {
                // what() can be of any length, so the whole text is cut to 100 characters to fit
                // an event line.
                LogEvent(1, platform::kEventFailure,
                         (CString("services could not be created: ") + e.what()).Left(100));
            }
        }
    }

    StartServerInstances();
    g_bServerStarted = TRUE;
    return 0;
}

void LoadGlobalSettings() {
    const core::ServerHooks& hooks = core::GetServerHooks();
    // Remembered before the build, so CloseGlobalStatusBlock frees exactly these modules even if
    // SetServerHooks is called in between.
    core::g_pBuiltModules = &core::HandlerModules(hooks);
    BuildHandlerScope(&g_HandlerScope, *core::g_pBuiltModules);
    if (hooks.pDefaultVariables != nullptr) {
        g_HandlerScope.LoadDefaults(hooks.pDefaultVariables, TRUE);
    }
    g_HandlerScope.LoadFromRegistry(HKEY_LOCAL_MACHINE, VariablesKey, TRUE);
    if (hooks.pfnLoadServerUsersAndGroups != nullptr) {
        hooks.pfnLoadServerUsersAndGroups();
    }
    if (hooks.pfnOpenHostNames != nullptr) {
        hooks.pfnOpenHostNames();
    }

    // Reset on every load, because QueryDword leaves its target alone when a value is missing;
    // otherwise a restart would keep the number of the previous run.
    g_nWorkerThreads = kDefaultWorkerThreads;
    g_nPortConcurrency = 0;
    CString strStartupTemplate;
    HKEY hKey = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, &hKey) == ERROR_SUCCESS) {
        RegQueryString(hKey, StartupTemplateValue, strStartupTemplate);
        core::QueryDword(hKey, WorkerThreadsValue, g_nWorkerThreads);
        core::QueryDword(hKey, PortConcurrencyValue, g_nPortConcurrency);
        RegCloseKey(hKey);
    }
    // A setting of 1 is replaced by three threads per usable processor, so 4 processors give 12.
    // Other values, 0 included, are kept.
    if (g_nWorkerThreads == 1) {
        g_nWorkerThreads = 3 * platform::UsableProcessorCount();
    }

    CTextBuffer output(1024);
    // Expanded last, against the scope filled above. The output buffer is local and dropped; only
    // the template's effects remain.
    config::ExpandForEffects(&g_HandlerScope, strStartupTemplate, &output);

    core::CreateGlobalStatusBlock();  // without it the server runs without a global block
}

void StartServerInstances() {
    // From here on services read the shared scopes without a lock; templates define elsewhere.
    config::FreezeSharedScopes(TRUE);
    // The completion-port model: its threads start with the first instance (a site then
    // serves in it when its settings ask for it, server/server_instance.cc).
    ResolveFiberFunctions();
    ResolveCompletionPortFunctions();
    if (g_bFibersAvailable && g_bCompletionPortAvailable && g_nWorkerThreads != 0) {
        StartFiberScheduler(static_cast<int>(g_nWorkerThreads),
                            static_cast<int>(g_nPortConcurrency), &ConnectionFiberProc);
    }
    g_IdleWorkerLock.Create();
    // The instances are copied out first, so the loop over Start does not depend on list positions
    // staying valid.
    std::vector<CServerInstance*> instances;
    for (POSITION pos = g_ServerInstances.GetHeadPosition(); pos != nullptr;) {
        instances.push_back(static_cast<CServerInstance*>(g_ServerInstances.GetNext(pos)));
    }
    int nIndex = 0;
    for (CServerInstance* pInstance : instances) {
        // The index advances for a failed start too, so it matches the instance's place in the
        // list.
        pInstance->Start(nIndex++);  // an instance whose start failed stays, inert
    }
    core::ReportListeningSites(instances);
    core::SetStatusInstanceCount(static_cast<LONG>(instances.size()));
}

int StopServer() {
    if (!g_bServerStarted) {
        return 1;
    }
    // Cleared before the work begins: IsServerRunning is FALSE during the whole shutdown, and a
    // second StopServer returns 1. Instances are stopped and released before the modules and
    // caches are freed.
    g_bServerStarted = FALSE;
    StopServerInstances();
    DeleteServerInstances();
    CloseGlobalStatusBlock();
    const core::ServerHooks& hooks = core::GetServerHooks();
    if (hooks.pfnUnloadExtensions != nullptr) {
        hooks.pfnUnloadExtensions();
    }
    if (hooks.pfnFreeCaches != nullptr) {
        hooks.pfnFreeCaches();
    }
    CloseEventLog();
    core::ClearServerStop();
    return 0;
}

void StopServerInstances() {
    std::vector<CServerInstance*> instances;
    for (POSITION pos = g_ServerInstances.GetHeadPosition(); pos != nullptr;) {
        instances.push_back(static_cast<CServerInstance*>(g_ServerInstances.GetNext(pos)));
    }
    for (CServerInstance* pInstance : instances) {
        // Every instance is told to stop before the waiting for workers begins, so they can wind
        // down together.
        pInstance->Stop();
    }
    core::ReleaseIdleWorkers();
    core::WaitForWorkersToEnd(core::STOP_WORKER_WAIT);
    StopFiberScheduler();  // after the last instance; nothing when it was not started
    // Thawed only after the workers and the scheduler have been dealt with, since services read
    // these scopes without a lock.
    config::FreezeSharedScopes(FALSE);
}

void DeleteServerInstances() {
    CThreadHeapScope heap(0);
    while (!g_ServerInstances.IsEmpty()) {
        auto* pInstance = static_cast<CServerInstance*>(g_ServerInstances.RemoveHead());
        // The instance leaves the list and is marked before Release, because it may no longer
        // exist afterwards.
        pInstance->m_bListed = FALSE;
        pInstance->Release();  // deleted now, or by the last connection that still holds it
    }
}

void CloseGlobalStatusBlock() {
    if (core::g_pBuiltModules != nullptr) {
        FreeHandlerModules(*core::g_pBuiltModules);
        // Set to null so that a second call does not free the modules again.
        core::g_pBuiltModules = nullptr;
    }
    core::ReleaseGlobalStatusBlock();
}

BOOL IsServerRunning() {
    // TRUE only from the end of a start to the beginning of the next stop; while services are
    // still being created it is FALSE.
    return g_bServerStarted;
}
