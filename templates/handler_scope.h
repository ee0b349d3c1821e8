// The program-wide handler scope: every tag handler of every module, the last link of every
// scope chain.
//
// g_HandlerScope is rebuilt at each server start: BuildHandlerScope empties it, gives it 511
// buckets, binds the built-in constant and calls the module registrars it is given in their
// order, so a later registrar's binding of a name wins. The template core knows no tag module:
// the layer that does hands the table down (tags/tag_modules.h, through core::ServerHooks for the
// server start). The server start then merges in the built-in default variables and the global
// variables of the registry, which therefore win over every tag of the same name. At server stop
// FreeHandlerModules runs the modules' releasers (tag DLLs, named locks, the database thread,
// the counters); the handler objects stay until the next BuildHandlerScope.
//
// Both functions run on the thread that starts and stops the server while no service runs;
// request threads only read the scope, and no lock is taken.
#pragma once

#include <span>

#include "templates/variable_scope.h"

// The scope's parent is always NULL.
extern CVariableScope g_HandlerScope;

namespace templates {

// The tag modules a handler scope is built from; the tables belong to whoever passes them and
// outlive every use.
struct HandlerModules {
    using Registrar = void (*)(CVariableScope* pHandlers);
    using Releaser = void (*)();
    std::span<const Registrar> registrars;  // in the order they bind
    std::span<const Releaser> releasers;    // in the order they run at the stop
};

}  // namespace templates

// Empties pScope (usually g_HandlerScope) and binds the product constant and every handler of
// the modules into it.
void BuildHandlerScope(CVariableScope* pScope, const templates::HandlerModules& modules);
// Releases what the modules hold outside the handler scope.
void FreeHandlerModules(const templates::HandlerModules& modules);
