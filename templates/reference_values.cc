/*
 * Appends the text behind each pointer straight to the output, except for the template value,
 * which is expanded in the calling scope. A null pointer appends nothing, while the integer's
 * GetText still gives 0.
 */
#include "templates/reference_values.h"

#include <cstdio>
#include <cstring>

#include "base/text_buffer.h"
#include "templates/variable_scope.h"

void CStringPtrValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) {
    if (m_psz) {
        pOut->Append(m_psz, static_cast<int>(std::strlen(m_psz)));
    }
}

void CStringRefValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) {
    if (m_pString) {
        pOut->Append(m_pString->GetString(), m_pString->GetLength());
    }
}

void CTemplateRefValue::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR*, int) {
    if (m_pText) {
        // A copy, so that the expansion never reads a string that a tag changes meanwhile.
        const CString text(*m_pText);
        pScope->Expand(pOut, text.GetString(), text.GetLength());
    }
}

namespace {
// Returns the length without the NUL; -2147483648 takes 11 characters, so 16 bytes hold every
// 32-bit value.
int FormatInt(char (&buffer)[16], const int* pValue) {
    return std::snprintf(buffer, sizeof buffer, "%d", pValue ? *pValue : 0);
}
}  // namespace

void CIntRefValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) {
    if (m_pValue) {
        char buffer[16];
        // The digits are written while the arguments are evaluated, before Append reads the
        // buffer.
        pOut->Append(buffer, FormatInt(buffer, m_pValue));
    }
}

CString CIntRefValue::GetText() {
    char buffer[16];
    return CString(buffer, FormatInt(buffer, m_pValue));
}
