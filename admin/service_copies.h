// The working copies of the services page's nested sheets: a whole HTTP or chat configuration
// copied into another one that owns everything it holds, and the copy back after OK.
//
// Each part is copied by its own class's assignment: the sites and chat services one by one in
// list order, every registry-backed table and map with its own handle to the same key (so
// destroying a working copy leaves the source's keys open), the variables as their parent
// pointer and own entries, the module list with its parent pointer, the start-up template as
// text. A copy back is the same copy the other way round. The proxy settings need nothing
// here: CProxySettings' assignment copies them whole.
//
// Locks: the tables' assignments take the target's lock, then the source's; these objects
// belong to the sheet's thread, so nothing waits. The window thread only.
#pragma once

#include "config/chat_settings.h"
#include "config/http_settings.h"

namespace admin {

// target becomes a copy of source: sites, service-wide maps and tables, modules, template.
void CopyHttpConfig(CHttpServerConfig& target, const CHttpServerConfig& source);
// target becomes a copy of source: chat services, maps, variables, template.
void CopyChatConfig(CChatServerConfig& target, const CChatServerConfig& source);

}  // namespace admin
