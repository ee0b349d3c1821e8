// The values a query binds in its query scope: column, columnname, columnsize, eachcolumn (with
// colnumber, colname, coltype and colsize in its own local scope) and CULongRefValue.
//
// They point into the query's column array and map, which live as long as the query scope.
// No lock: the query scope belongs to the thread running the query.
#pragma once

#include "tags/odbc/query.h"
#include "templates/template_value.h"

// Emits the current value of a 32-bit unsigned number in decimal.
class CULongRefValue : public CTemplateValue {
  public:
    explicit CULongRefValue(const DWORD* pValue) : m_pValue(pValue) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CString GetText() override;

    const DWORD* m_pValue;
};

// %column(name or number): the current value of that column. A key this query does not know
// is asked of the scope the query was called in, so a nested query's templates still reach
// the columns of the query around it.
class CDbColumnValueTag : public CTemplateValue {
  public:
    CDbColumnValueTag(CDbColumnMap* pColumns, CVariableScope* pOuter)
        : m_pColumns(pColumns), m_pOuter(pOuter) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    CDbColumnMap* m_pColumns;
    CVariableScope* m_pOuter;
};

// %columnname(number) and %columnsize(number); nothing for a number out of range.
class CDbColumnNameTag : public CTemplateValue {
  public:
    explicit CDbColumnNameTag(CDbColumnArray* pColumns) : m_pColumns(pColumns) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    CDbColumnArray* m_pColumns;
};

class CDbColumnSizeTag : public CTemplateValue {
  public:
    explicit CDbColumnSizeTag(CDbColumnArray* pColumns) : m_pColumns(pColumns) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    CDbColumnArray* m_pColumns;
};

// %eachcolumn(body): the body once per column.
class CDbEachColumnTag : public CTemplateValue {
  public:
    explicit CDbEachColumnTag(CDbColumnArray* pColumns) : m_pColumns(pColumns) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    CDbColumnArray* m_pColumns;
};
