/*
 * Turns the page's database tags into SQL text and passes it on for execution. A dbquery goes to
 * the database thread through SubmitDbRequest or, in its direct form, straight into RunQuery on
 * the calling thread. A dbinsert assembles one INSERT from form values and submits it the same way
 * as a queued query. It shares AppendSqlQuoted with sqlquote for the values, while table and
 * column names go in unquoted and so must first pass IsSqlIdentifier. Working text is local to
 * each Emit, so concurrent calls do not meet.
 */
#include "tags/odbc/database_tags.h"

#include <cstring>
#include <vector>

#include "base/text_buffer.h"
#include "http/form_data.h"
#include "tags/odbc/database_module.h"
#include "tags/odbc/query.h"
#include "templates/reference_values.h"
#include "templates/tag_arguments.h"
#include "templates/tag_error.h"
#include "templates/tag_names.h"
#include "templates/text_utilities.h"
#include "templates/variable_scope.h"

namespace {

namespace n = templates::names;

// A field is split by these; its first token names the column, its second the form value.
constexpr char kFieldSeparators[] = " =,";
constexpr char kInsertOpen[] = "INSERT INTO ";
constexpr char kColumnsOpen[] = " (";
constexpr char kColumnSeparator[] = ", ";
constexpr char kValuesOpen[] = ") VALUES (";
constexpr char kValueSeparator[] = ", ";
constexpr char kInsertClose[] = ")";
constexpr char kInsertFailed[] = "Database insert refused";
constexpr char kBadName[] = "not an SQL identifier: ";

// Plain ASCII ranges keep the answer independent of the process locale, which isalpha would not.
bool IsIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsIdentifierChar(char c) {
    return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

// The form value named name, as the page's %form(name) would give it. The value tag is called
// directly with the name as its one argument, so a name is never parsed as template text.
std::string FormValue(CVariableScope* pScope, const CString& name) {
    CTextBuffer value(64, 64);
    LPCSTR argv[] = {name.GetString(), nullptr};
    pScope->CallValue(&value, n::kForm, argv, 1);
    return std::string(value.View());
}

}  // namespace

namespace odbc {

void AppendSqlQuoted(std::string& out, std::string_view text) {
    out += '\'';
    for (const char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    out += '\'';
}

bool IsSqlIdentifier(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    size_t nPartStart = 0;
    // The index runs one past the end so that the last part is checked like one that ends at a
    // dot. For "a." the dot at 1 moves nPartStart to 2, and at i = 2 the part is empty, so the
    // name is refused.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            if (i == nPartStart || !IsIdentifierStart(name[nPartStart])) {
                return false;
            }
            nPartStart = i + 1;
        } else if (!IsIdentifierChar(name[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace odbc

CTemplateValue* NewQueryTag(BOOL bDirect) {
    return new CQueryTag(bDirect);
}

void CQueryTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 1)) {
        return;
    }
    // The argument list ends at its first null, so each later template is read only when the one
    // before it is there.
    const LPCSTR row = argv[2];
    const LPCSTR header = row ? argv[3] : nullptr;
    const LPCSTR footer = header ? argv[4] : nullptr;
    if (m_bDirect) {
        RunQuery(pScope, pOut, argv[0], argv[1], row, header, footer, TRUE);
    } else {
        SubmitDbRequest(pScope, pOut, argv[0], argv[1], row, header, footer);
    }
}

void CSqlQuoteTag::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 0)) {
        return;
    }
    std::string quoted;
    odbc::AppendSqlQuoted(quoted, argv[0]);
    pOut->Append(quoted.data(), static_cast<int>(quoted.size()));
}

void CDbInsertTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    if (!templates::HasArgument(argv, 2)) {
        return;
    }
    if (!odbc::IsSqlIdentifier(argv[1])) {
        ReportTagError(pOut, pScope, kInsertFailed, 0, CString(kBadName) + argv[1]);
        return;
    }
    std::string columns;
    std::string values;
    // Columns and values grow in the same pass, which keeps the nth value under the nth column.
    // The field "name=user" gives column name and form value user; the field "city" has no second
    // token and serves as both.
    for (int i = 2; argv[i] != nullptr; ++i) {
        CString column;
        CString valueName;
        LPCSTR cursor = argv[i];
        ExtractNextToken(column, &cursor, kFieldSeparators);
        ExtractNextToken(valueName, &cursor, kFieldSeparators);
        if (valueName.IsEmpty()) {
            valueName = argv[i];
        }
        // Nothing has been submitted at this point, so one bad column drops the whole insert,
        // including the fields already collected.
        if (!odbc::IsSqlIdentifier(column.View())) {
            ReportTagError(pOut, pScope, kInsertFailed, 0, CString(kBadName) + column);
            return;
        }
        if (i > 2) {
            columns += kColumnSeparator;
            values += kValueSeparator;
        }
        columns += column.View();
        odbc::AppendSqlQuoted(values, FormValue(pScope, valueName));
    }
    // With table t, fields name and city and form values Ann and Oslo this gives INSERT INTO t
    // (name, city) VALUES ('Ann', 'Oslo'). Numbers are quoted too.
    const std::string statement = std::string(kInsertOpen) + argv[1] + kColumnsOpen + columns +
                                  kValuesOpen + values + kInsertClose;
    SubmitDbRequest(pScope, pOut, argv[0], statement.c_str(), "", nullptr, nullptr);
}

void CDbCloseTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    SubmitDropRequest(pScope, pOut, templates::HasArgument(argv, 0) ? argv[0] : nullptr);
}

void RegisterDatabaseTags(CVariableScope* pHandlers) {
    using templates::BindTag;
    // The FALSE instance queues its queries; RunQuery shadows it with a TRUE one in the scope of a
    // submitted query.
    BindTag(pHandlers, n::kDbQuery, new CQueryTag(FALSE));
    BindTag(pHandlers, n::kDbQueryMode, new CStringPtrValue(n::kModeConnectionAndStatement));
    BindTag(pHandlers, n::kSqlQuote, new CSqlQuoteTag);
    BindTag(pHandlers, n::kDbInsert, new CDbInsertTag);
    BindTag(pHandlers, n::kDbClose, new CDbCloseTag);
}
