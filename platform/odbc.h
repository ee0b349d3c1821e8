// platform::odbc: the few ODBC 2.x driver-manager calls the database module makes.
//
// The module sees ODBC through this header only: opaque handles, the return codes and types it
// tests, and one function per call it needs. Everything else about the driver manager stays in
// odbc.cc. Environment is the RAII owner of an environment handle; connection and statement
// handles are owned by the module's own holders, which call Disconnect, FreeConnect and
// FreeStatement here.
//
// The calls block in the driver (a connect or a statement can take seconds), so they are made
// only on threads that may block: the database thread and helper threads, never a port thread.
// Cancel is the exception the driver managers allow: any thread may cancel a statement that
// another thread is running. No lock is taken here.
#pragma once

#include <cstdint>

namespace platform::odbc {

using Handle = void*;

// Return codes.
inline constexpr short kSuccess = 0;
inline constexpr short kSuccessWithInfo = 1;
inline constexpr short kNoData = 100;
inline constexpr short kError = -1;
inline constexpr short kInvalidHandle = -2;
inline bool Succeeded(short rc) {
    return rc == kSuccess || rc == kSuccessWithInfo;
}

// Indicators of a value read.
inline constexpr int64_t kNullData = -1;
inline constexpr int64_t kNoTotal = -4;

// The SQL type of a long text column.
inline constexpr short kLongVarChar = -1;

// The owned environment handle (freed at destruction when allocated).
class Environment {
  public:
    Environment() = default;
    ~Environment() { Free(); }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    short Allocate();
    void Free();
    Handle Get() const { return m_henv; }

  private:
    Handle m_henv = nullptr;
};

short AllocConnect(Handle henv, Handle* phdbc);
// The login time-out (seconds) and quiet mode, to be set before Connect.
void SetLoginOptions(Handle hdbc, uint32_t nLoginTimeoutSeconds);
short Connect(Handle hdbc, const char* dataSource, const char* user, const char* password);
short Disconnect(Handle hdbc);
short FreeConnect(Handle hdbc);
// The driver's limit of active statements per connection; false when it cannot be read.
bool GetActiveStatements(Handle hdbc, uint16_t* pnLimit);

short AllocStatement(Handle hdbc, Handle* phstmt);
short ExecDirect(Handle hstmt, const char* sql);
short NumResultCols(Handle hstmt, short* pnColumns);
// nColumn from 1. name: nNameSize bytes, NUL-terminated on return.
short DescribeColumn(Handle hstmt, uint16_t nColumn, char* name, short nNameSize, short* pnType,
                     uint64_t* pnSize);
short Fetch(Handle hstmt);
// Reads a piece of a column as text into nBufferSize bytes; *pnIndicator: the value's length
// still to read (from this piece on), kNullData or kNoTotal.
short GetCharData(Handle hstmt, uint16_t nColumn, char* buffer, int64_t nBufferSize,
                  int64_t* pnIndicator);
short Cancel(Handle hstmt);
short FreeStatement(Handle hstmt);

// The first diagnostic of the statement, else of the connection, else of the environment:
// state gets the five-character SQLSTATE (6 bytes), message up to nMessageSize bytes. False
// when none could be read (both texts empty).
bool ReadError(Handle henv, Handle hdbc, Handle hstmt, char* state, char* message,
               short nMessageSize);

}  // namespace platform::odbc
