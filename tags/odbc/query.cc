// RunQuery: lease, execute, describe, bind, header, rows, footer, clean-up.
#include "tags/odbc/query.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/text_buffer.h"
#include "fibers/stop_flag.h"
#include "platform/odbc.h"
#include "tags/odbc/column_tags.h"
#include "tags/odbc/connection.h"
#include "tags/odbc/database_module.h"
#include "tags/odbc/database_tags.h"
#include "templates/budget.h"
#include "templates/reference_values.h"
#include "templates/tag_error.h"
#include "templates/tag_names.h"
#include "templates/text_utilities.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace {

namespace n = templates::names;
namespace db = platform::odbc;

constexpr char kQueryFailed[] = "Database query failed";
constexpr char kDetailPrefix[] = "SQLSTATE ";
constexpr char kDetailSeparator[] = ": ";
constexpr char kUnavailableDetail[] = "the database module is not running";
constexpr char kValueTooLarge[] = "a column value exceeds the page's output limit";
constexpr char kStoppingDetail[] = "the page is stopping";
constexpr int kMessageSize = 256;

// Keeps a statement on the module's list while it runs.
class StatementRegistration {
  public:
    // The owner is read on the thread that runs the query, so CancelStatements can pick out this
    // request's statements by number.
    StatementRegistration(CDbModule& module, db::Handle hstmt) : m_module(module), m_hstmt(hstmt) {
        m_module.AddStatement(hstmt, CDbModule::CurrentOwner());
    }
    ~StatementRegistration() { m_module.RemoveStatement(m_hstmt); }
    // A copy would take the statement off the list when it is destroyed, while the original is
    // still running it.
    StatementRegistration(const StatementRegistration&) = delete;
    StatementRegistration& operator=(const StatementRegistration&) = delete;

  private:
    CDbModule& m_module;
    db::Handle m_hstmt;
};

CString NumberText(int64_t nValue) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters and a NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(nValue));
    return CString(text);
}

// The bytes a value may still take before the page's output budget is spent.
int64_t OutputRoom() {
    const templates::ExpansionBudget* pBudget = templates::CurrentBudget();
    const int64_t nLimit = pBudget ? pBudget->Settings().maxOutputBytes
                                   : templates::DefaultBudgetSettings().maxOutputBytes;
    const int64_t nUsed = pBudget ? pBudget->OutputCharged() : 0;
    // The cap lies 16 below 2^31, so a buffer of that size plus the 16 spare bytes ReadColumn adds
    // stays within 2^31. The result is negative once more than the limit has been charged, and
    // then any growth is refused.
    return std::min<int64_t>(nLimit - nUsed, 0x7FFFFFF0);
}

enum class ReadResult { kDone, kFailed, kTooLarge };

// Reads column nColumn of the current row into column.m_strValue, in pieces.
ReadResult ReadColumn(db::Handle hstmt, uint16_t nColumn, CDbColumn& column) {
    std::string& value = column.m_strValue;
    int64_t nOffset = 0;
    for (;;) {
        // m_nSize keeps its grown value from row to row, so a later long value may fit at the
        // first call. The 16 extra bytes are not offered to the driver, which is told nRoom only.
        value.resize(static_cast<size_t>(column.m_nSize) + 16);
        const int64_t nRoom = static_cast<int64_t>(column.m_nSize) - nOffset;
        const short rc =
            db::GetCharData(hstmt, nColumn, value.data() + nOffset, nRoom, &column.m_nIndicator);
        // No data left after an earlier piece: the nOffset bytes already gathered are the whole
        // value.
        if (rc == db::kNoData) {
            value.resize(static_cast<size_t>(nOffset));
            return ReadResult::kDone;
        }
        if (!db::Succeeded(rc)) {
            return ReadResult::kFailed;
        }
        // An SQL NULL leaves an empty text; m_nIndicator still tells it from an empty string.
        if (column.m_nIndicator == db::kNullData) {
            value.clear();
            return ReadResult::kDone;
        }
        int64_t nGrowth = 0;
        // The driver cannot say how much is left, so the buffer grows by a fixed step and the next
        // call shows whether more follows.
        if (column.m_nIndicator == db::kNoTotal) {
            nGrowth = kDbNoTotalGrowth;
        } else if (column.m_nIndicator < nRoom) {
            // The rest fitted with its NUL. The length is counted up to the first NUL within the
            // room, not taken from the indicator.
            value.resize(static_cast<size_t>(nOffset) +
                         strnlen(value.data() + nOffset, static_cast<size_t>(nRoom)));
            return ReadResult::kDone;
        } else {
            // With m_nSize 100 and a value of 250 characters, the first call stores 99 and reports
            // 250. The growth is 250 - 100 + 1 = 151, the new size 251 and the next room 251 - 99
            // = 152, which holds the remaining 151 characters and the NUL.
            nGrowth = column.m_nIndicator - nRoom + 1;  // exactly the rest and its NUL
        }
        // The next piece starts on the NUL that closed this one, so no NUL is left inside the
        // value.
        nOffset = static_cast<int64_t>(column.m_nSize) - 1;
        const int64_t nNewSize = static_cast<int64_t>(column.m_nSize) + nGrowth;
        // Checked in 64 bits before the cast to DWORD and before the next resize, so an oversized
        // value is refused before memory is taken for it.
        if (nNewSize > OutputRoom()) {
            value.clear();
            return ReadResult::kTooLarge;
        }
        column.m_nSize = static_cast<DWORD>(nNewSize);
    }
}

}  // namespace

// Runs on the calling thread from connection to footer. A failing step writes one tag error and
// returns; an exception from a template passes through. Either way the locals below release what
// was acquired.
void RunQuery(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR connection, LPCSTR sql,
              LPCSTR rowTemplate, LPCSTR headerTemplate, LPCSTR footerTemplate, BOOL bDirect) {
    // Held first and so released last: the pool, the environment handle and the registration all
    // refer to the module.
    const std::shared_ptr<CDbModule> pModule = GetDbModule();
    if (!pModule) {
        ReportTagError(pOut, pScope, kQueryFailed, 0, kUnavailableDetail);
        return;
    }
    const db::Handle henv = pModule->Environment();
    CDbConnectionPool& pool = pModule->Pool();

    // Declared in the order of their release: scope first, then statement, then lease.
    CDbConnectionLease lease(&pool);
    CDbStatementHolder statement(TRUE);
    // Declared after the statement so that it is destroyed before it: the handle leaves the
    // module's list before it is released, and a cancel from another thread cannot pick up a stale
    // one.
    std::unique_ptr<StatementRegistration> pRegistration;
    CDbColumnArray columns;
    // Holds pointers into columns, and the query scope's tags hold the addresses of both, so both
    // must outlive that scope.
    CDbColumnMap columnMap;
    std::unique_ptr<CVariableScope> pQueryScope;

    // Captures by reference, so each call sees the handles as they are then; before the statement
    // is allocated only the environment and connection can supply the error.
    const auto reportError = [&](LPCSTR detailOverride = nullptr) {
        CString detail;
        if (detailOverride != nullptr) {
            detail = detailOverride;
        } else {
            // An SQLSTATE is five characters and a NUL.
            char state[6];
            char message[kMessageSize];
            db::ReadError(henv, lease.m_hdbc, statement.m_hstmt, state, message, kMessageSize);
            // One line: drivers put line breaks into their messages.
            for (char* p = message; *p != 0; ++p) {
                if (*p == '\r' || *p == '\n') {
                    *p = ' ';
                }
            }
            detail = CString(kDetailPrefix) + state + kDetailSeparator + message;
        }
        ReportTagError(pOut, pScope, kQueryFailed, static_cast<int>(GetLastError()), detail);
    };

    // 1-2. The connection.
    db::Handle hdbc = nullptr;
    short rc = pool.Acquire(connection, &hdbc);
    // A handle means a pooled connection, even when rc reports a failure; the lease then carries
    // the failed mark. Success without a handle means the pool lent none, and the query opens a
    // connection of its own.
    if (hdbc != nullptr) {
        lease.m_hdbc = hdbc;
        lease.m_bPooled = TRUE;
        lease.m_pszConnection = connection;
        lease.m_bFailed = !db::Succeeded(rc);
    } else if (db::Succeeded(rc)) {
        rc = pool.ConnectOwn(connection, &hdbc);
        // Stored before rc is checked, so that reportError can read the error from this handle.
        lease.m_hdbc = hdbc;
    }
    if (!db::Succeeded(rc)) {
        reportError();
        return;
    }

    // 3. The statement.
    rc = db::AllocStatement(lease.m_hdbc, &statement.m_hstmt);
    if (!db::Succeeded(rc)) {
        reportError();
        return;
    }
    // Must come before ExecDirect, or a stop could not find the statement to cancel while it runs.
    pRegistration = std::make_unique<StatementRegistration>(*pModule, statement.m_hstmt);
    // A stop that came before the registration has no statement to cancel: look once more.
    if (core::IsStopRequested()) {
        reportError(kStoppingDetail);
        return;
    }
    rc = db::ExecDirect(statement.m_hstmt, sql);
    if (!db::Succeeded(rc)) {
        reportError();
        return;
    }

    // 4. No result columns: nothing at all.
    short nColumns = 0;
    // The count stays 0 if this call fails, so that case also ends here. An INSERT normally
    // returns at this point, with neither header nor footer expanded.
    db::NumResultCols(statement.m_hstmt, &nColumns);
    if (nColumns <= 0) {
        return;
    }

    // 5-6. The columns.
    columns.resize(static_cast<size_t>(nColumns));
    // A child scope, so the column tags bound below vanish with the query and the page's own scope
    // is left as it was.
    pQueryScope = std::make_unique<CVariableScope>(pScope);
    // A nested dbquery that queued its request would wait for the very thread that is running this
    // query.
    if (!bDirect) {
        pQueryScope->SetValue(n::kDbQuery, NewQueryTag(TRUE));
    }
    for (uint16_t nColumn = 1; nColumn <= static_cast<uint16_t>(nColumns); ++nColumn) {
        CDbColumn& column = columns[nColumn - 1];
        char name[256];
        uint64_t nSize = 0;
        rc = db::DescribeColumn(statement.m_hstmt, nColumn, name, sizeof name, &column.m_nSqlType,
                                &nSize);
        if (!db::Succeeded(rc)) {
            reportError();
            return;
        }
        // Long text columns start at the minimum whatever size they report, and so do columns with
        // a tiny or unknown size (0); ReadColumn grows the buffer when a value needs it.
        nSize = std::min<uint64_t>(nSize, kDbFirstBufferMax);
        if (column.m_nSqlType == db::kLongVarChar || nSize < kDbFirstBufferMin) {
            nSize = kDbFirstBufferMin;
        }
        column.m_nSize = static_cast<DWORD>(nSize);
        column.m_strName = name;
        const templates::LowerName key(name, static_cast<int>(std::strlen(name)));
        // A second column called Name is found under "name" and "2". When two columns share a name
        // the later one takes the name, and the earlier keeps its number. The pointers stay valid
        // because columns is not resized again.
        columnMap[std::string(key.Get(), static_cast<size_t>(key.GetLength()))] = &column;
        columnMap[std::to_string(nColumn)] = &column;
    }

    // 7. The column values and the header.
    pQueryScope->SetValue(n::kDbColumn, new CDbColumnValueTag(&columnMap, pScope));
    pQueryScope->SetValue(n::kDbColumnName, new CDbColumnNameTag(&columns));
    pQueryScope->SetValue(n::kDbColumnSize, new CDbColumnSizeTag(&columns));
    pQueryScope->SetValue(n::kDbEachColumn, new CDbEachColumnTag(&columns));
    pQueryScope->SetValue(n::kDbColumns, new CTextValue(NumberText(nColumns)));
    pQueryScope->SetValue(n::kDbEachColumnMode, new CStringPtrValue(n::kModeAllLiteral));
    // Expanded before the first fetch: column names and count are known, but the values are still
    // empty.
    if (headerTemplate != nullptr) {
        pQueryScope->Expand(pOut, headerTemplate, static_cast<int>(std::strlen(headerTemplate)));
    }

    // 8. The rows.
    int64_t nRows = 0;
    // Without a row template nothing is fetched, and the footer's row count is 0 even when the
    // result has rows.
    if (rowTemplate != nullptr) {
        const int nRowLength = static_cast<int>(std::strlen(rowTemplate));
        for (;;) {
            rc = db::Fetch(statement.m_hstmt);
            if (rc == db::kNoData) {
                break;
            }
            if (!db::Succeeded(rc)) {
                reportError();
                return;
            }
            // Every column is read once, in ascending order, before the template is expanded. Many
            // drivers hand out column data only in that order, while a template may use columns in
            // any order or repeatedly.
            for (uint16_t nColumn = 1; nColumn <= static_cast<uint16_t>(nColumns); ++nColumn) {
                const ReadResult result =
                    ReadColumn(statement.m_hstmt, nColumn, columns[nColumn - 1]);
                if (result == ReadResult::kFailed) {
                    reportError();
                    return;
                }
                if (result == ReadResult::kTooLarge) {
                    // The driver has no error to report here, so the text is given.
                    reportError(kValueTooLarge);
                    return;
                }
            }
            pQueryScope->Expand(pOut, rowTemplate, nRowLength);
            ++nRows;
        }
    }

    // 9. The row count and the footer.
    pQueryScope->SetValue(n::kDbRows, new CTextValue(NumberText(nRows)));
    if (footerTemplate != nullptr) {
        pQueryScope->Expand(pOut, footerTemplate, static_cast<int>(std::strlen(footerTemplate)));
    }
}
