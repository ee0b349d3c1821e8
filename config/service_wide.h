// What the HTTP and the chat configuration (config/http_settings.h, config/chat_settings.h)
// share: the service-wide tables stored in the protocol's configuration key (the subkeys Users,
// ServiceGroups and Variables and the value StartupTemplate), and the search of a list of
// services or sites.
//
// Ownership: the tables belong to the configuration object; ServiceWideTables only refers to
// them. Locks: each map is bound under its own lock; the variables and the template have no
// lock and belong to the thread that loads or saves the configuration.
#pragma once

#include "config/default_variables.h"
#include "config/group_map.h"
#include "config/string_map.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/variable_scope.h"

namespace config {

struct ServiceWideTables {
    CRegStringMap& users;
    CRegGroupMap& groups;
    CVariableScope& variables;
    CString& startupTemplate;
};

// Binds and loads the user and group maps from their subkeys of hKey, loads the variables
// (with bDefaults the default variables of level first, the stored ones over them) and reads
// the start-up template.
void LoadServiceWide(HKEY hKey, const ServiceWideTables& tables, VariableLevel level,
                     BOOL bDefaults);

// Writes the four into hKey. FALSE when any write failed (the others are still made).
BOOL SaveServiceWide(HKEY hKey, const ServiceWideTables& tables);

// The position of the first element of list for which match(element) holds, else NULL.
template <class TList, class FMatch>
POSITION FindInList(const TList& list, FMatch&& match) {
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        const POSITION current = pos;
        if (match(list.GetNext(pos))) {
            return current;
        }
    }
    return nullptr;
}

}  // namespace config
