// The built-in default template variables of each level (server-wide, HTTP, chat, proxy).
//
// The tables themselves are data of the layers that own the texts (the HTTP service's pages,
// the chat pages, the proxy's pages); each installs its table here when the program starts,
// before the configuration is first loaded. A level without an installed table has no default
// variables. The configuration loads them under the stored variables when the server starts
// (and the proxy at each of its loads), and the variable page of the administration offers
// their names.
//
// The pointers are set on the starting thread before any configuration is loaded and only
// read afterwards; the tables are constant data of the program.
#pragma once

#include "templates/variable_default.h"

namespace config {

enum class VariableLevel { kServer, kHttp, kChat, kProxy };

// The level's table (ended by an entry with a NULL name); an empty table when none is
// installed. Never NULL.
const CTemplateVariableDefault* DefaultVariables(VariableLevel level);

// Installs pTable for the level (NULL: none).
void SetDefaultVariables(VariableLevel level, const CTemplateVariableDefault* pTable);

}  // namespace config
