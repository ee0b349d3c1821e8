// The server-properties sheet: its pages in tab order, and the install.
#include "admin/server_properties_sheet.h"

#include "admin/about_page.h"
#include "admin/config_sheet.h"
#include "admin/extension_page.h"
#include "admin/global_values_page.h"
#include "admin/group_list_page.h"
#include "admin/host_name_page.h"
#include "admin/module_list_page.h"
#include "admin/remote_admin_page.h"
#include "admin/server_control_page.h"
#include "admin/services_page.h"
#include "admin/user_entries_page.h"
#include "admin/user_list_page.h"
#include "admin/variable_list_page.h"
#include "config/default_variables.h"
#include "program/configure_hook.h"

namespace admin {

BOOL EditConfiguration(platform::ui::Window* pParent, config::Configuration& configuration,
                       const config::SheetContext& context, BOOL* pbRestartNeeded) {
    CConfigSheet sheet(context.strCaption, pParent, 0);

    // The tabs in their fixed order. The pages of the services, the users, the groups, the
    // host names, the tag DLLs and the variables go before the start-up template, in that
    // order (services first, global values second); remote administration after server
    // control, on this machine only.
    CServicesPage services;
    services.m_pHttp = &configuration.m_Http;
    services.m_pChat = &configuration.m_Chat;
    services.m_pProxy = &configuration.m_Proxy;
    services.m_bRemote = context.pszMachine != nullptr;
    CGlobalValuesPage globalValues;
    globalValues.m_dwConcurrency = configuration.m_nPortConcurrency;
    globalValues.m_dwWorkerThreads = configuration.m_nWorkerThreads;
    CUserListPage users;
    users.m_pUsers = &configuration.m_Users;
    CGroupListPage groups;
    groups.m_pUsers = &configuration.m_Users;
    groups.m_pGroups = &configuration.m_Groups;
    CHostNamePage hostNames;
    hostNames.m_pHostNames = &configuration.m_HostNames;
    CExtensionPage tagModules;
    tagModules.m_hRoot = context.hRoot;
    CVariableListPage variables;
    variables.m_pScope = &configuration.m_Variables;
    variables.m_pDefaults = config::DefaultVariables(config::VariableLevel::kServer);
    CModuleListPage startupTemplate;
    startupTemplate.m_pText = &configuration.m_strStartupTemplate;
    CServerControlPage serverControl;
    CRemoteAdminPage remoteAdministration;  // only while this machine's root is edited
    CUserEntriesPage dataSources;           // this machine's files: the local sheet only
    CAboutPage about;
    CPropertyPage* const pages[] = {&services,
                                    &globalValues,
                                    &users,
                                    &groups,
                                    &hostNames,
                                    &tagModules,
                                    &variables,
                                    &startupTemplate,
                                    &serverControl,
                                    context.bRemoteAdministration ? &remoteAdministration : nullptr,
                                    context.pszMachine == nullptr ? &dataSources : nullptr,
                                    &about};
    for (CPropertyPage* pPage : pages) {
        if (pPage != nullptr) {
            sheet.AddPage(pPage);
        }
    }

    if (sheet.DoModal() != IDOK) {
        return FALSE;
    }
    configuration.m_nPortConcurrency = globalValues.m_dwConcurrency;
    configuration.m_nWorkerThreads = globalValues.m_dwWorkerThreads;
    *pbRestartNeeded = sheet.m_bModified;
    return TRUE;
}

void InstallPropertiesSheet() {
    core::SetPropertiesSheet(&RunServerPropertiesSheet);
}

}  // namespace admin

BOOL RunServerPropertiesSheet(HWND hParent, HKEY hRoot, LPCSTR pszMachine) {
    platform::ui::Window* pParent = platform::ui::Window::FromHandle(hParent);
    if (pParent == nullptr) {
        return FALSE;  // a sheet without a parent would be a main window: it does not open
    }
    return RunServerPropertiesSheet(
        hRoot, pszMachine,
        [pParent](config::Configuration& configuration, const config::SheetContext& context,
                  BOOL* pbRestartNeeded) {
            return admin::EditConfiguration(pParent, configuration, context, pbRestartNeeded);
        });
}
