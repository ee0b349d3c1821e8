// The program-wide handler scope: every tag handler of every module, the last link of every
// scope chain.
//
// g_HandlerScope is rebuilt at each server start: BuildHandlerScope empties it, gives it 511
// buckets, binds the built-in constant and calls the seventeen module registrars in their fixed
// order (templates/module_registrars.h), so a later registrar's binding of a name wins. The
// server start then merges in the built-in default variables and the global variables of the
// registry, which therefore win over every tag of the same name. At server stop
// FreeHandlerModules releases what the modules hold outside the scope (tag DLLs, named locks,
// the database thread); the handler objects stay until the next BuildHandlerScope.
//
// Both functions run on the thread that starts and stops the server while no service runs;
// request threads only read the scope, and no lock is taken.
#pragma once

#include "templates/variable_scope.h"

// The scope's parent is always NULL.
extern CVariableScope g_HandlerScope;

// Empties pScope (usually g_HandlerScope) and binds all handlers into it.
void BuildHandlerScope(CVariableScope* pScope);
// Unloads the tag DLLs, closes the named locks and shuts the database module down.
void FreeHandlerModules();
