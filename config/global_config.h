// The program-wide configuration objects of the two upper levels of the table chains (site,
// then service, then server), and the installation of a loaded configuration into them.
//
// Server level: g_ServerUsers and g_ServerGroups, bound to UsersKey and GroupsKey by
// LoadServerUsersAndGroups at every server start (the server-wide variables are g_HandlerScope,
// templates/handler_scope.h; the host-name table is g_HostNames, config/host_name_cache.h).
// HTTP level: the content types, named texts, users, groups, variables, virtual directories,
// redirects (the path table), handler records and modules that every HTTP site falls back to.
// Chat level: the variables, users and groups of the chat services.
//
// All are static objects, constructed before the program starts in the order they are declared
// here and destroyed at exit in the reverse order; none is allocated on a heap. Before the
// first start they are empty, unbound and without parents. A start installs the freshly loaded
// configuration (InstallChatConfiguration, then InstallHttpConfiguration): each registry-backed
// table becomes a copy of the loaded one (entries copied, key duplicated, load tick copied), so
// it goes on reloading itself from the same key after every save; the variable scopes and the
// module list are copies that change only at the next start.
//
// Threads and locks: installation runs on the starting thread while no instance has started;
// each table assignment takes the target's lock, then the source's. Afterwards the objects are
// shared by the workers of their service, each table under its own lock; the scopes and the
// module list are only read.
#pragma once

#include "config/chat_settings.h"
#include "config/group_map.h"
#include "config/http_settings.h"
#include "config/named_record.h"
#include "config/path_table.h"
#include "config/reg_module_list.h"
#include "config/string_map.h"
#include "config/string_table.h"
#include "config/virtual_directory.h"
#include "templates/variable_scope.h"

class CTextBuffer;

// ---- server level
// ---------------------------------------------------------------------------------
extern CRegStringMap g_ServerUsers;
extern CRegGroupMap g_ServerGroups;

// ---- HTTP level
// ------------------------------------------------------------------------------------
extern CRegStringTable g_HttpContentTypes;
extern CRegStringTable g_HttpTexts;
extern CRegStringMap g_HttpUsers;
extern CRegGroupMap g_HttpGroups;
extern CVariableScope g_HttpVariables;
extern CRegVirtualDirectoryTable g_HttpVirtualDirectories;
extern CRegPathTable g_HttpRedirects;
extern CSiteNamedRecordTable g_HttpHandlerRecords;
extern CRegModuleList g_HttpModules;

// ---- chat level
// ------------------------------------------------------------------------------------
extern CVariableScope g_ChatVariables;
extern CRegStringMap g_ChatUsers;
extern CRegGroupMap g_ChatGroups;

namespace config {

// Binds g_ServerUsers to HKEY_LOCAL_MACHINE\UsersKey and g_ServerGroups to GroupsKey (created
// when missing) and loads them; a key that cannot be created leaves its map unbound and empty.
void LoadServerUsersAndGroups();

// Opens g_HostNames on HKEY_LOCAL_MACHINE\HostNamesKey.
void OpenHostNames();

// Installs a loaded chat configuration: the chat users and groups become copies of its maps
// with the server-wide maps as parents, the chat variables a copy of its variables with
// g_HandlerScope as parent; then its start-up template is expanded once in g_ChatVariables into
// pOut, and pOut is emptied (the output is discarded).
void InstallChatConfiguration(const CChatServerConfig& config, CTextBuffer* pOut);

// Installs a loaded HTTP configuration, in this order: content types, texts, users (parent
// g_ServerUsers), groups (parent g_ServerGroups), variables (parent g_HandlerScope); its
// start-up template expanded once in g_HttpVariables (output discarded); virtual directories,
// redirects, handler records; then g_HttpModules emptied (modules of old entries freed) and
// given copies of its entries and its parent.
void InstallHttpConfiguration(const CHttpServerConfig& config, CTextBuffer* pOut);

// Sets or clears the frozen mark of the shared scopes that every service reads from the moment
// the server's instances start until they are stopped: g_HandlerScope and the service-wide
// variables (g_HttpVariables, g_ChatVariables). Definitions that templates make while they are
// frozen go to the request's own scope (templates/definition_scope.h).
void FreezeSharedScopes(BOOL bFrozen);

// Expands strTemplate in pScope for the effects of its tags; whatever it throws stays inside,
// and pOut is emptied afterwards.
void ExpandForEffects(CVariableScope* pScope, const CString& strTemplate, CTextBuffer* pOut);

}  // namespace config
