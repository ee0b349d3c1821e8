// The pages that several service sheets have alike, each pointed at the member of the same name
// in the owner it edits (a service configuration, a chat record, the proxy settings or a site:
// all of them name these members alike):
// - UserGroupPages: the user list (m_Users) and the group list (m_Users and m_Groups);
// - ScriptPages: the template variables (m_Variables, with the built-in names of a level) and
//   the start-up template (m_strStartupTemplate).
// The owner adds them to its sheet at the tabs its own order gives them.
//
// The pages belong to this object; what they edit to the owner's working copy. The window
// thread only.
#pragma once

#include "admin/group_list_page.h"
#include "admin/module_list_page.h"
#include "admin/user_list_page.h"
#include "admin/variable_list_page.h"
#include "config/default_variables.h"

namespace admin {

struct UserGroupPages {
    template <class Owner>
    explicit UserGroupPages(Owner& owner) {
        users.m_pUsers = &owner.m_Users;
        groups.m_pUsers = &owner.m_Users;
        groups.m_pGroups = &owner.m_Groups;
    }

    CUserListPage users;
    CGroupListPage groups;
};

struct ScriptPages {
    template <class Owner>
    ScriptPages(Owner& owner, config::VariableLevel level) {
        variables.m_pScope = &owner.m_Variables;
        variables.m_pDefaults = config::DefaultVariables(level);
        startupTemplate.m_pText = &owner.m_strStartupTemplate;
    }

    CVariableListPage variables;
    CModuleListPage startupTemplate;
};

}  // namespace admin
