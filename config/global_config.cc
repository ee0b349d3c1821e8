// The program-wide configuration objects and the installation of a loaded configuration.
#include "config/global_config.h"

#include "base/text_buffer.h"
#include "config/host_name_cache.h"
#include "config/reg_table.h"
#include "config/registry_keys.h"
#include "platform/exceptions.h"
#include "platform/registry/registry.h"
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

// The target's variables become text copies of the source's, under a new parent.
void InstallVariables(CVariableScope& target, const CVariableScope& source,
                      CVariableScope* pParent) {
    target.m_Table = source.m_Table;
    target.m_pParent = pParent;
}

// Installs the user and group maps of a protocol's configuration (under the server-wide ones)
// and its variables (under the handler scope), then expands its start-up template in those
// variables.
template <class TConfig>
void InstallServiceWide(const TConfig& config, CRegStringMap& users, CRegGroupMap& groups,
                        CVariableScope& variables, CTextBuffer* pOut) {
    users = config.m_Users;
    users.m_pParent = &g_ServerUsers;
    groups = config.m_Groups;
    groups.m_pParent = &g_ServerGroups;
    InstallVariables(variables, config.m_Variables, &g_HandlerScope);
    ExpandForEffects(&variables, config.m_strStartupTemplate, pOut);
}

}  // namespace

void LoadServerUsersAndGroups() {
    BindUnderLock(g_ServerUsers, HKEY_LOCAL_MACHINE, UsersKey);
    BindUnderLock(g_ServerGroups, HKEY_LOCAL_MACHINE, GroupsKey);
}

void OpenHostNames() {
    g_HostNames.Open(HKEY_LOCAL_MACHINE, HostNamesKey);
}

void FreezeSharedScopes(BOOL bFrozen) {
    for (CVariableScope* pScope : {&g_HandlerScope, &g_HttpVariables, &g_ChatVariables}) {
        pScope->Freeze(bFrozen);
    }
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
    InstallServiceWide(config, g_ChatUsers, g_ChatGroups, g_ChatVariables, pOut);
}

void InstallHttpConfiguration(const CHttpServerConfig& config, CTextBuffer* pOut) {
    g_HttpContentTypes = config.m_ContentTypes;
    g_HttpTexts = config.m_Texts;
    InstallServiceWide(config, g_HttpUsers, g_HttpGroups, g_HttpVariables, pOut);
    g_HttpVirtualDirectories = config.m_VirtualDirectories;
    g_HttpRedirects = config.m_PathTable;
    g_HttpHandlerRecords = config.m_HandlerRecords;
    g_HttpModules = config.m_Modules;
}

}  // namespace config
