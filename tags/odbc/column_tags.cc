/*
 * Gives pages the values and descriptions of a result's columns. CDbColumnValueTag finds a column
 * by name, the name and size tags find one by number through NumberedColumn, and CDbEachColumnTag
 * expands a body once per column. The tags read column data through pointers they do not fill
 * here, so that data must stay alive while they are bound.
 */
#include "tags/odbc/column_tags.h"

#include <cstdio>
#include <cstring>

#include "base/text_buffer.h"
#include "templates/budget.h"
#include "templates/number_text.h"
#include "templates/reference_values.h"
#include "templates/tag_names.h"
#include "templates/text_utilities.h"
#include "templates/variable_scope.h"

namespace {

namespace n = templates::names;

// The column numbered by argv[0], or NULL when there is none.
const CDbColumn* NumberedColumn(const CDbColumnArray* pColumns, LPCSTR* argv) {
    if (!templates::HasArgument(argv, 0)) {
        return nullptr;
    }
    const int nColumn = templates::TextToInt(argv[0]);
    // Page numbers start at 1: with three columns, 1 gives element 0 and 3 gives element 2, while
    // 0 and 4 give null, on which the callers write nothing.
    if (nColumn < 1 || static_cast<size_t>(nColumn) > pColumns->size()) {
        return nullptr;
    }
    return &(*pColumns)[static_cast<size_t>(nColumn) - 1];
}

void AppendNumber(CTextBuffer* pOut, unsigned long nValue) {
    // An unsigned 64-bit value has at most 20 digits, so 24 bytes hold it with the terminating
    // zero.
    char text[24];
    pOut->Append(text, std::snprintf(text, sizeof text, "%lu", nValue));
}

}  // namespace

void CULongRefValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) {
    if (m_pValue != nullptr) {
        AppendNumber(pOut, *m_pValue);
    }
}

// Differs from Emit on a null pointer: this returns "0", where Emit writes nothing.
CString CULongRefValue::GetText() {
    char text[24];
    std::snprintf(text, sizeof text, "%lu", m_pValue ? static_cast<unsigned long>(*m_pValue) : 0UL);
    return CString(text);
}

void CDbColumnValueTag::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int argc) {
    if (!templates::HasArgument(argv, 0)) {
        return;
    }
    // The argument is lower-cased before the search, so the map's keys must be lower-case too.
    const templates::LowerName key(argv[0], static_cast<int>(std::strlen(argv[0])));
    const auto it = m_pColumns->find(std::string(key.Get(), static_cast<size_t>(key.GetLength())));
    if (it != m_pColumns->end()) {
        const std::string& value = it->second->m_strValue;
        // Appended by its stored size, so a value with zero bytes inside is not cut short.
        pOut->Append(value.data(), static_cast<int>(value.size()));
    } else if (m_pOuter != nullptr) {
        // A name unknown here goes, with the same arguments, to the column tag of the outer scope,
        // so a nested query's body can read the enclosing query's columns. A column of the same
        // name in the inner result hides the outer one.
        m_pOuter->CallValue(pOut, n::kDbColumn, argv, argc);
    }
}

void CDbColumnNameTag::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (const CDbColumn* pColumn = NumberedColumn(m_pColumns, argv)) {
        pOut->Append(pColumn->m_strName);
    }
}

void CDbColumnSizeTag::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (const CDbColumn* pColumn = NumberedColumn(m_pColumns, argv)) {
        AppendNumber(pOut, pColumn->m_nSize);
    }
}

void CDbEachColumnTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 0)) {
        return;
    }
    int nNumber = 1;
    CString strName;
    int nType = 0;
    DWORD nSize = 0;
    // The scope binds references to the four variables above, so each pass only assigns them. They
    // are declared before it and so outlive it.
    CVariableScope local(pScope);
    local.SetValue(n::kDbColNumber, new CIntRefValue(&nNumber));
    local.SetValue(n::kDbColName, new CStringRefValue(&strName));
    local.SetValue(n::kDbColType, new CIntRefValue(&nType));
    local.SetValue(n::kDbColSize, new CULongRefValue(&nSize));
    const int nBodyLength = static_cast<int>(std::strlen(argv[0]));
    for (const CDbColumn& column : *m_pColumns) {
        // Charged before the expansion, so a body that writes nothing still uses up the budget.
        templates::ChargeLoopPass();
        strName = column.m_strName;
        nType = column.m_nSqlType;  // widened with its sign
        nSize = column.m_nSize;
        local.Expand(pOut, argv[0], nBodyLength);
        // Advances after the body, keeping the number equal to the one NumberedColumn accepts for
        // this column.
        ++nNumber;
    }
}
