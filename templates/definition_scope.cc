/*
 * Chooses the scope that a definition may change and stores the value there. Define relies on
 * DefinitionScope for the choice and owns the value until a scope takes it.
 */
#include "templates/definition_scope.h"

#include <memory>

#include "templates/tag_error.h"
#include "templates/template_value.h"
#include "templates/variable_scope.h"

namespace templates {

CVariableScope* DefinitionScope(CVariableScope* pCalling, CVariableScope* pWanted) {
    if (pWanted && !pWanted->IsFrozen()) {
        return pWanted;
    }
    CVariableScope* pOutermost = nullptr;
    for (CVariableScope* pScope = pCalling; pScope; pScope = pScope->m_pParent) {
        if (!pScope->IsFrozen()) {
            // Overwritten on the way up, so the last unfrozen scope met wins.
            pOutermost = pScope;
        }
    }
    return pOutermost;
}

CVariableScope* Define(CVariableScope* pCalling, CVariableScope* pWanted, LPCSTR name,
                       CTemplateValue* pValue, CTextBuffer* pOut) {
    // Owned from the start, so the value is freed even if reporting throws.
    std::unique_ptr<CTemplateValue> owned(pValue);
    CVariableScope* pTarget = DefinitionScope(pCalling, pWanted);
    if (!pTarget) {
        owned.reset();
        ReportTagError(pOut, pCalling, kFrozenScopeMessage, 0, name);
        return nullptr;
    }
    pTarget->SetValue(name, owned.release());
    return pTarget;
}

}  // namespace templates
