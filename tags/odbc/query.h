// RunQuery: one SQL statement for a template page, and the result columns it binds.
//
// RunQuery leases a connection (tags/odbc/connection_pool.h), executes the statement,
// describes and binds the result columns in a query scope below the calling scope, expands the
// header template, the row template once per fetched row and the footer template into the
// page's output, and reports every driver failure through ReportTagError with the SQLSTATE and
// the driver's message. A statement without result columns produces no output at all.
//
// Column values are read as text in pieces: the first buffer of a column is at most 64 KB
// whatever the driver describes (drivers describe sizes up to 2 GB), and grows only as a value
// needs; a value that would pass the page's output budget ends the query with a tag error.
//
// It runs on the thread that calls it (the database thread for a submitted query, a helper
// or request thread for a direct one) and uses only its own objects and the pool. The
// statement is registered with the module while it runs, so that a stop can cancel it. On
// every way out, exceptions of the templates included, the statement is dropped, the lease
// released and the query scope destroyed.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/string.h"
#include "platform/types.h"

class CTextBuffer;
class CVariableScope;

struct CDbColumn {
    CString m_strName;
    short m_nSqlType = 0;
    DWORD m_nSize = 0;         // the capacity used to fetch the value; grows during the query
    int64_t m_nIndicator = 0;  // what the last read returned
    std::string m_strValue;    // the current row's value
};

using CDbColumnArray = std::vector<CDbColumn>;
// Lower-cased column name, and the column's number in decimal, to the column.
using CDbColumnMap = std::unordered_map<std::string, CDbColumn*>;

// The first buffer of a column at most, and at least.
inline constexpr DWORD kDbFirstBufferMax = 64 * 1024;
inline constexpr DWORD kDbFirstBufferMin = 256;
// The growth of a column whose total length the driver cannot tell.
inline constexpr DWORD kDbNoTotalGrowth = 32768;

void RunQuery(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR connection, LPCSTR sql,
              LPCSTR rowTemplate, LPCSTR headerTemplate, LPCSTR footerTemplate, BOOL bDirect);
