// The program-wide configuration objects and the installation of a loaded configuration.
#include "config/global_config.h"

#include "config/registry_keys.h"
#include "core/counted_lock.h"
#include "core/host_name_cache.h"
#include "core/text_buffer.h"
#include "platform/exceptions.h"
#include "platform/registry.h"
#include "templates/handler_scope.h"

namespace {

// The registry's handle table is built on first use; touching it here, before the objects
// below are constructed, makes it outlive them: their destructors still close keys at exit.
const bool g_bRegistryHandlesReady = (RegCloseKey(nullptr), true);

}  // namespace

// Constructed in this order, destroyed at exit in the reverse order.
CRegStringMap g_ServerUsers;
CRegGroupMap g_ServerGroups;

CRegStringTable g_HttpContentTypes;
CRegStringTable g_HttpTexts;
CRegStringMap g_HttpUsers;
CRegGroupMap g_HttpGroups;
CVariableScope g_HttpVariables;
CRegVirtualDirectoryTable g_HttpVirtualDirectories;
CRegPathTable g_HttpRedirects;
CSiteNamedRecordTable g_HttpHandlerRecords;
CRegModuleList g_HttpModules;

CVariableScope g_ChatVariables;
CRegStringMap g_ChatUsers;
CRegGroupMap g_ChatGroups;

namespace config {
namespace {

void BindToMachineKey(RegistryBacked& table, LPCSTR path) {
    CCountedLockHolder holder(&table.m_Lock);
    table.BindToKey(HKEY_LOCAL_MACHINE, path);
}

// The target's variables become text copies of the source's, under a new parent.
void InstallVariables(CVariableScope& target, const CVariableScope& source,
                      CVariableScope* pParent) {
    target.m_Table = source.m_Table;
    target.m_pParent = pParent;
}

}  // namespace

void LoadServerUsersAndGroups() {
    BindToMachineKey(g_ServerUsers, UsersKey);
    BindToMachineKey(g_ServerGroups, GroupsKey);
}

void OpenHostNames() {
    g_HostNames.Open(HKEY_LOCAL_MACHINE, HostNamesKey);
}

void ExpandForEffects(CVariableScope* pScope, const CString& strTemplate, CTextBuffer* pOut) {
    if (!strTemplate.IsEmpty()) {
        try {
            pScope->Expand(pOut, strTemplate, strTemplate.GetLength());
        } catch (CException* e) {
            e->Delete();
        } catch (...) {
            // a start-up template affects only its own output
        }
    }
    pOut->SetLength(0);
}

void InstallChatConfiguration(const CChatServerConfig& config, CTextBuffer* pOut) {
    g_ChatUsers = config.m_Users;
    g_ChatUsers.m_pParent = &g_ServerUsers;
    g_ChatGroups = config.m_Groups;
    g_ChatGroups.m_pParent = &g_ServerGroups;
    InstallVariables(g_ChatVariables, config.m_Variables, &g_HandlerScope);
    ExpandForEffects(&g_ChatVariables, config.m_strStartupTemplate, pOut);
}

void InstallHttpConfiguration(const CHttpServerConfig& config, CTextBuffer* pOut) {
    g_HttpContentTypes = config.m_ContentTypes;
    g_HttpTexts = config.m_Texts;
    g_HttpUsers = config.m_Users;
    g_HttpUsers.m_pParent = &g_ServerUsers;
    g_HttpGroups = config.m_Groups;
    g_HttpGroups.m_pParent = &g_ServerGroups;
    InstallVariables(g_HttpVariables, config.m_Variables, &g_HandlerScope);
    ExpandForEffects(&g_HttpVariables, config.m_strStartupTemplate, pOut);
    g_HttpVirtualDirectories = config.m_VirtualDirectories;
    g_HttpRedirects = config.m_PathTable;
    g_HttpHandlerRecords = config.m_HandlerRecords;
    g_HttpModules = config.m_Modules;
}

}  // namespace config
