/*
 * Turns a connection text into an open driver connection and, in the destructors, settles how it
 * ends. The split tokens go to ConnectDataSource, and the handle it yields ends in
 * CloseConnection, for a lease by way of the pool. Each destructor clears its handle, which also
 * leaves the base of a lease nothing to close.
 */
#include "tags/odbc/connection.h"

#include "tags/odbc/connection_pool.h"
#include "tags/odbc/database_module.h"
#include "templates/text_utilities.h"

namespace odbc {

ConnectionText SplitConnectionText(LPCSTR connection) {
    ConnectionText text;
    // Null reads as an empty text; "db;joe" gives "db", "joe" and an empty password.
    LPCSTR cursor = connection ? connection : "";
    ExtractNextToken(text.m_strDataSource, &cursor, kConnectionSeparators);
    ExtractNextToken(text.m_strUser, &cursor, kConnectionSeparators);
    ExtractNextToken(text.m_strPassword, &cursor, kConnectionSeparators);
    return text;
}

short ConnectDataSource(platform::odbc::Handle henv, const ConnectionText& text,
                        platform::odbc::Handle* phdbc) {
    const short rc = platform::odbc::AllocConnect(henv, phdbc);
    if (!platform::odbc::Succeeded(rc)) {
        *phdbc = nullptr;
        return rc;
    }
    platform::odbc::SetLoginOptions(*phdbc, DB_WAIT_TIMEOUT / 1000);
    // A refused connect still leaves the allocated handle in *phdbc, so the caller has to free it.
    return platform::odbc::Connect(*phdbc, text.m_strDataSource, text.m_strUser,
                                   text.m_strPassword);
}

void CloseConnection(platform::odbc::Handle hdbc) {
    if (hdbc != nullptr) {
        platform::odbc::Disconnect(hdbc);
        platform::odbc::FreeConnect(hdbc);
    }
}

}  // namespace odbc

CDbConnectionHolder::~CDbConnectionHolder() {
    if (m_bOwned && m_hdbc != nullptr) {
        odbc::CloseConnection(m_hdbc);
    }
    m_hdbc = nullptr;
}

CDbConnectionLease::~CDbConnectionLease() {
    if (m_bPooled) {
        m_pPool->Release(m_pszConnection, m_hdbc, m_bFailed);
    } else if (m_hdbc != nullptr) {
        m_pPool->CloseOwn(m_hdbc);
    }
    m_hdbc = nullptr;
}

CDbStatementHolder::~CDbStatementHolder() {
    if (m_bOwned && m_hstmt != nullptr) {
        platform::odbc::FreeStatement(m_hstmt);
    }
    m_hstmt = nullptr;
}
