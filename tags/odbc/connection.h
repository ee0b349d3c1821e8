// The connection text and the connection objects of one query.
//
// A connection text holds three tokens, the data source name, the user name and the password,
// separated by ';' (leading separators skipped, a missing token empty). ConnectDataSource
// makes a new connection of the environment from such a text: the login time-out and quiet
// mode are set first (they only act before the connect), then SQLConnect runs.
//
// CDbConnectionHolder owns an open connection handle (m_bOwned) and disconnects and frees it
// at destruction. CDbConnectionLease is what a query holds: a handle lent by the pool
// (m_bPooled, given back at destruction) or a connection of its own (closed at destruction).
// CDbStatementHolder drops its statement at destruction. All three belong to the query that
// made them; only the lease's release takes the pool's lock.
#pragma once

#include "platform/odbc.h"
#include "platform/string.h"
#include "platform/types.h"

class CDbConnectionPool;

namespace odbc {

struct ConnectionText {
    CString m_strDataSource;
    CString m_strUser;
    CString m_strPassword;
};

inline constexpr char kConnectionSeparators[] = ";";

ConnectionText SplitConnectionText(LPCSTR connection);

// A connection of henv made from the text; *phdbc is the handle (0 when none could be
// allocated), open when the result is a success.
short ConnectDataSource(platform::odbc::Handle henv, const ConnectionText& text,
                        platform::odbc::Handle* phdbc);

// Disconnects and frees a handle (nothing for 0).
void CloseConnection(platform::odbc::Handle hdbc);

}  // namespace odbc

class CDbConnectionHolder {
  public:
    explicit CDbConnectionHolder(BOOL bOwned) : m_bOwned(bOwned) {}
    ~CDbConnectionHolder();
    CDbConnectionHolder(const CDbConnectionHolder&) = delete;
    CDbConnectionHolder& operator=(const CDbConnectionHolder&) = delete;

    BOOL m_bOwned;
    platform::odbc::Handle m_hdbc = nullptr;
};

class CDbConnectionLease : public CDbConnectionHolder {
  public:
    explicit CDbConnectionLease(CDbConnectionPool* pPool)
        : CDbConnectionHolder(FALSE), m_pPool(pPool) {}
    // Gives a pooled handle back to the pool, or closes the query's own connection.
    ~CDbConnectionLease();

    BOOL m_bPooled = FALSE;
    BOOL m_bFailed = FALSE;
    LPCSTR m_pszConnection = nullptr;

  private:
    CDbConnectionPool* m_pPool;
};

class CDbStatementHolder {
  public:
    explicit CDbStatementHolder(BOOL bOwned) : m_bOwned(bOwned) {}
    ~CDbStatementHolder();
    CDbStatementHolder(const CDbStatementHolder&) = delete;
    CDbStatementHolder& operator=(const CDbStatementHolder&) = delete;

    BOOL m_bOwned;
    platform::odbc::Handle m_hstmt = nullptr;
};
