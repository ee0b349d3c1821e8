// The ODBC 2.x calls of platform/odbc.h over unixODBC.
#include "platform/odbc.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

namespace platform::odbc {
namespace {

// The driver manager loads its configuration library when the first environment is made and
// unloads it with the last one, losing the cache of data-source files that library keeps; every
// server start and stop would leak it again. Keeping the library loaded for the process keeps
// the cache reachable and reused.
void KeepConfigurationLibraryLoaded() {
    // The static initialiser runs once per process, even with concurrent first calls, and nothing
    // closes the handle. RTLD_NODELETE also keeps the library mapped if others close theirs. A
    // failed load is not tried again and does not stop the allocation.
    static void* const hLibrary = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    (void)hLibrary;
}

}  // namespace

short Environment::Allocate() {
    KeepConfigurationLibraryLoaded();
    // A repeated Allocate first gives back the handle it would otherwise overwrite and leak.
    Free();
    SQLHENV henv = SQL_NULL_HENV;
    const SQLRETURN rc = SQLAllocEnv(&henv);
    // Stored only on success, so after a failure m_henv stays null and Free has nothing to do.
    if (Succeeded(rc)) {
        m_henv = henv;
    }
    return rc;
}

// Clearing the member makes a second call, or the destructor after an explicit Free, harmless.
// Connections made on the environment must be freed first, because ODBC refuses to free an
// environment that still has some.
void Environment::Free() {
    if (m_henv != nullptr) {
        SQLFreeEnv(static_cast<SQLHENV>(m_henv));
        m_henv = nullptr;
    }
}

short AllocConnect(Handle henv, Handle* phdbc) {
    SQLHDBC hdbc = SQL_NULL_HDBC;
    // The driver manager fills a local, so a failed call leaves the caller with nullptr and no
    // half-made handle.
    const SQLRETURN rc = SQLAllocConnect(static_cast<SQLHENV>(henv), &hdbc);
    *phdbc = Succeeded(rc) ? hdbc : nullptr;
    return rc;
}

void SetLoginOptions(Handle hdbc, uint32_t nLoginTimeoutSeconds) {
    // No window of the driver's own: quiet mode takes a parent window handle, 0 here.
    SQLSetConnectOption(static_cast<SQLHDBC>(hdbc), SQL_QUIET_MODE, 0);
    // Neither result is checked: a driver that refuses an option still gets its connection
    // attempt.
    SQLSetConnectOption(static_cast<SQLHDBC>(hdbc), SQL_LOGIN_TIMEOUT, nLoginTimeoutSeconds);
}

short Connect(Handle hdbc, const char* dataSource, const char* user, const char* password) {
    // ODBC declares its input texts as non-const unsigned characters, so the casts only fit the
    // prototype. SQL_NTS makes the driver manager look for the end itself, so each text must be
    // NUL-terminated.
    auto text = [](const char* p) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(p)); };
    return SQLConnect(static_cast<SQLHDBC>(hdbc), text(dataSource), SQL_NTS, text(user), SQL_NTS,
                      text(password), SQL_NTS);
}

short Disconnect(Handle hdbc) {
    return SQLDisconnect(static_cast<SQLHDBC>(hdbc));
}

// Call Disconnect first: ODBC does not free a handle that is still connected.
short FreeConnect(Handle hdbc) {
    return SQLFreeConnect(static_cast<SQLHDBC>(hdbc));
}

bool GetActiveStatements(Handle hdbc, uint16_t* pnLimit) {
    SQLUSMALLINT nLimit = 0;
    // This information value is a 16-bit integer, hence the type of nLimit. ODBC reports 0 for no
    // limit or an unknown one, so only the return value tells that from a failed read.
    const SQLRETURN rc = SQLGetInfo(static_cast<SQLHDBC>(hdbc), SQL_ACTIVE_STATEMENTS, &nLimit,
                                    sizeof nLimit, nullptr);
    *pnLimit = Succeeded(rc) ? nLimit : 0;
    return Succeeded(rc);
}

short AllocStatement(Handle hdbc, Handle* phstmt) {
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    const SQLRETURN rc = SQLAllocStmt(static_cast<SQLHDBC>(hdbc), &hstmt);
    *phstmt = Succeeded(rc) ? hstmt : nullptr;
    return rc;
}

short ExecDirect(Handle hstmt, const char* sql) {
    return SQLExecDirect(static_cast<SQLHSTMT>(hstmt),
                         reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
}

short NumResultCols(Handle hstmt, short* pnColumns) {
    SQLSMALLINT n = 0;
    // A statement without a result set, such as an UPDATE, succeeds with 0 columns. A failure also
    // gives 0, so callers must test the return code.
    const SQLRETURN rc = SQLNumResultCols(static_cast<SQLHSTMT>(hstmt), &n);
    *pnColumns = Succeeded(rc) ? n : 0;
    return rc;
}

short DescribeColumn(Handle hstmt, uint16_t nColumn, char* name, short nNameSize, short* pnType,
                     uint64_t* pnSize) {
    SQLSMALLINT nNameLength = 0;
    SQLSMALLINT nType = 0;
    SQLULEN nSize = 0;
    SQLSMALLINT nScale = 0;
    SQLSMALLINT nNullable = 0;
    // Gives an empty name if the call fails before it writes one.
    name[0] = 0;
    const SQLRETURN rc =
        SQLDescribeCol(static_cast<SQLHSTMT>(hstmt), nColumn, reinterpret_cast<SQLCHAR*>(name),
                       nNameSize, &nNameLength, &nType, &nSize, &nScale, &nNullable);
    // Needs nNameSize of at least 1. A 40-character name in a 32-byte buffer comes back as 31
    // characters with kSuccessWithInfo, which Succeeded accepts.
    name[nNameSize - 1] = 0;
    *pnType = nType;
    *pnSize = nSize;
    return rc;
}

short Fetch(Handle hstmt) {
    // After the last row this returns kNoData, for which Succeeded is false, so a loop must tell
    // it apart from an error.
    return SQLFetch(static_cast<SQLHSTMT>(hstmt));
}

short GetCharData(Handle hstmt, uint16_t nColumn, char* buffer, int64_t nBufferSize,
                  int64_t* pnIndicator) {
    SQLLEN nIndicator = 0;
    // Repeated calls for the same column continue where the last one stopped, and each piece gives
    // one byte to the NUL. With a 1024-byte buffer, a 2500-byte value reports 2500, then 1477,
    // then 454 bytes to read; the first two calls return kSuccessWithInfo.
    const SQLRETURN rc = SQLGetData(static_cast<SQLHSTMT>(hstmt), nColumn, SQL_C_CHAR, buffer,
                                    static_cast<SQLLEN>(nBufferSize), &nIndicator);
    *pnIndicator = nIndicator;
    return rc;
}

short Cancel(Handle hstmt) {
    return SQLCancel(static_cast<SQLHSTMT>(hstmt));
}

short FreeStatement(Handle hstmt) {
    // SQL_DROP closes any open cursor and frees the handle itself, so it must not be used again.
    return SQLFreeStmt(static_cast<SQLHSTMT>(hstmt), SQL_DROP);
}

bool ReadError(Handle henv, Handle hdbc, Handle hstmt, char* state, char* message,
               short nMessageSize) {
    SQLINTEGER nNative = 0;
    SQLSMALLINT nLength = 0;
    state[0] = 0;
    message[0] = 0;
    // The statement's diagnostic, else the connection's, else the environment's.
    const Handle chain[][3] = {
        {henv, hdbc, hstmt}, {henv, hdbc, nullptr}, {henv, nullptr, nullptr}};
    // Only an invalid handle moves the search to the next row; a valid handle with no record left
    // ends it. SQLError removes the record it returns, so calling again yields the next one.
    for (const auto& handles : chain) {
        const SQLRETURN rc =
            SQLError(static_cast<SQLHENV>(handles[0]), static_cast<SQLHDBC>(handles[1]),
                     static_cast<SQLHSTMT>(handles[2]), reinterpret_cast<SQLCHAR*>(state), &nNative,
                     reinterpret_cast<SQLCHAR*>(message), nMessageSize, &nLength);
        if (rc == SQL_INVALID_HANDLE) {
            continue;
        }
        if (Succeeded(rc)) {
            state[5] = 0;
            message[nMessageSize - 1] = 0;
            return true;
        }
        break;
    }
    // Clears whatever the failed calls may have left in the caller's buffers.
    state[0] = 0;
    message[0] = 0;
    return false;
}

}  // namespace platform::odbc
