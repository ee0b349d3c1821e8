/*
 * Moves the users, groups, variables and start-up template between one configuration key and the
 * objects the caller refers to.
 */
#include "config/service_wide.h"

#include "base/registry_values.h"
#include "config/reg_table.h"
#include "config/registry_keys.h"

namespace config {

void LoadServiceWide(HKEY hKey, const ServiceWideTables& tables, VariableLevel level,
                     BOOL bDefaults) {
    BindUnderLock(tables.users, hKey, UsersSubkey);
    BindUnderLock(tables.groups, hKey, ServiceGroupsSubkey);
    if (bDefaults) {
        tables.variables.LoadDefaults(DefaultVariables(level), FALSE);
    }
    tables.variables.LoadFromRegistry(hKey, VariablesSubkey, TRUE);
    RegQueryString(hKey, StartupTemplateValue, tables.startupTemplate);
}

BOOL SaveServiceWide(HKEY hKey, const ServiceWideTables& tables) {
    BOOL bOk = tables.users.SaveToRegistry(hKey, UsersSubkey);
    // The call stands left of && so that it runs even after an earlier failure; with bOk first, a
    // failed users save would skip the groups.
    bOk = tables.groups.SaveToRegistry(hKey, ServiceGroupsSubkey) && bOk;
    bOk = tables.variables.SaveToRegistry(hKey, VariablesSubkey) && bOk;
    bOk = RegSetString(hKey, StartupTemplateValue, tables.startupTemplate) == ERROR_SUCCESS && bOk;
    return bOk;
}

}  // namespace config
