// CVariableScope::LoadDefaults: a built-in table of default variables made of string resources.
#include "platform/string_resources.h"
#include "templates/variable_default.h"
#include "templates/variable_scope.h"

BOOL CVariableScope::LoadDefaults(const CTemplateVariableDefault* pTable, BOOL bMerge) {
    if (!bMerge) {
        m_Table.RemoveAll();
    }
    for (const CTemplateVariableDefault* pEntry = pTable; pEntry && pEntry->m_pszName; ++pEntry) {
        CString text;
        for (int i = 0; i < pEntry->m_nStrings; ++i) {
            // A missing resource adds nothing.
            text += platform::FindStringResource(pEntry->m_nFirstStringId + static_cast<UINT>(i));
        }
        SetText(pEntry->m_pszName, text);
    }
    return TRUE;
}
