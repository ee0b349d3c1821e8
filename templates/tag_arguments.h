// Small helpers every tag module uses: counting a tag's arguments and binding a handler.
//
// A tag's argument vector ends with a NULL entry; the expander always passes one, internal
// callers may pass NULL. Stateless; no lock.
#pragma once

#include <cstring>

#include "platform/types.h"
#include "templates/variable_scope.h"

namespace templates {

// The number of arguments before the NULL entry (0 for a NULL vector).
inline int CountArguments(LPCSTR* argv) {
    int n = 0;
    while (argv && argv[n]) {
        ++n;
    }
    return n;
}

// Binds pValue under name (lower-cased), replacing an existing binding; the scope owns it.
inline void BindTag(CVariableScope* pHandlers, LPCSTR name, CTemplateValue* pValue) {
    pHandlers->AddValue(name, static_cast<int>(std::strlen(name)), pValue);
}

}  // namespace templates
