// The database tags: dbquery (with its mode text), sqlquote, dbinsert and dbclose.
//
//   %dbquery(connection, statement, row, header, footer)   runs the statement; the templates
//       reach the tag as written and are expanded in the query scope (tags/odbc/query.h).
//       The handler scope's instance submits to the database thread (SubmitDbRequest); the
//       instance a query binds in its query scope runs nested queries directly.
//   %sqlquote(text)          the text as an SQL string literal ('O''Brien').
//   %dbinsert(connection, table, field, ...)   INSERT INTO table (columns) VALUES (values): a
//       field "column=value" or "column value" takes the form value named value, a field of
//       one word the value of that name. Table and column names must be identifiers
//       (letters, digits, '_', dotted parts, not starting with a digit), else a tag error
//       comes before any SQL is sent; values are quoted as sqlquote quotes them.
//   %dbclose(connection)     drops that pooled connection, or all of them without argument.
//
// The tags are stateless and shared by every thread.
#pragma once

#include <string>
#include <string_view>

#include "templates/template_value.h"

class CVariableScope;

class CQueryTag : public CTemplateValue {
  public:
    explicit CQueryTag(BOOL bDirect) : m_bDirect(bDirect) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    BOOL m_bDirect;
};

class CSqlQuoteTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

class CDbInsertTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

class CDbCloseTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

CTemplateValue* NewQueryTag(BOOL bDirect);

// Binds the tags in the handler scope (the last step of the module's start).
void RegisterDatabaseTags(CVariableScope* pHandlers);

namespace odbc {

// Appends text as an SQL string literal to out.
void AppendSqlQuoted(std::string& out, std::string_view text);
// True for a table or column name that may go into a statement unquoted.
bool IsSqlIdentifier(std::string_view name);

}  // namespace odbc
