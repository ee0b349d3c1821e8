// The tag library as the template core sees it: every module's registrar, in the order that
// decides which binding of a name wins, and what releases each module's state at the stop.
//
// The template core knows no tag module (templates/handler_scope.h); the HTTP service's hooks
// hand this table to the server start (http::InstallHttpServiceHooks), and tests and tools that
// build a handler scope of their own pass it to BuildHandlerScope. The table is constant.
#pragma once

#include "templates/handler_scope.h"

namespace tags {

const templates::HandlerModules& TagModules();

}  // namespace tags
