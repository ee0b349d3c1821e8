/*
 * Emits owned texts, either unchanged or expanded in the calling scope, where the expansion works
 * on a local copy.
 */
#include "templates/text_values.h"

#include "base/text_buffer.h"
#include "templates/variable_scope.h"

void CTextValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) {
    pOut->Append(m_strText.GetString(), m_strText.GetLength());
}

void CConfigTextValue::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR*, int) {
    const CString text(m_strText);
    pScope->Expand(pOut, text.GetString(), text.GetLength());
}
