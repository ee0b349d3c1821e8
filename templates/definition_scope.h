// Where a definition made by a running template goes.
//
// The definition tags (var, set, macro and their request-scope forms) and the tag modules that
// bind names for a template pick a scope to store into. The shared scopes (g_HandlerScope, the
// service-wide scopes, a site scope once its service accepts) carry the frozen mark while
// services read them without a lock, so a definition that would land in one goes instead to the
// outermost scope of the calling chain that is not frozen: in a page that is the request scope,
// so the rest of the page sees the new value and the next request the old one. A chain with no
// such scope (a template expanded directly in a frozen scope) cannot take the definition: that
// is a tag error. While the server is not running (start-up templates, tests) nothing is frozen
// and definitions land where they are aimed.
//
// Stateless; reads the chain only. No lock is taken.
#pragma once

#include "platform/types.h"

class CTemplateValue;
class CTextBuffer;
class CVariableScope;

namespace templates {

// The message of the tag error for a definition that no scope of the chain can take.
inline constexpr char kFrozenScopeMessage[] = "cannot define a name in a shared scope";

// pWanted when it is not frozen; otherwise the outermost scope of pCalling's chain (pCalling,
// its parent, ...) that is not frozen; NULL when there is none.
CVariableScope* DefinitionScope(CVariableScope* pCalling, CVariableScope* pWanted);

// Stores pValue under the lower-case name in DefinitionScope(pCalling, pWanted). With no such
// scope, deletes pValue and reports the tag error (ReportTagError: an error line in pOut, or a
// CTagError thrown inside a try tag). Returns the scope that received the value, or NULL.
CVariableScope* Define(CVariableScope* pCalling, CVariableScope* pWanted, LPCSTR name,
                       CTemplateValue* pValue, CTextBuffer* pOut);

}  // namespace templates
