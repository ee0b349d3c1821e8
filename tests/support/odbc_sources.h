// OdbcSources: the ODBC data sources of the database tests, made by the test process itself.
//
// On first use it makes a temporary directory with an odbcinst.ini naming the drivers by their
// absolute paths and an odbc.ini with two data sources, and points ODBCSYSINI and ODBCINI at
// them (before any ODBC call of the process):
//  - a SQLite data source (Debian's libsqliteodbc) on a database file in that directory;
//  - a PostgreSQL data source (odbc-postgresql) on a server the tests start: initdb and
//    postgres from /usr/lib/postgresql/15/bin in that directory, listening on 127.0.0.1 on an
//    ephemeral port with its socket in the directory, password authentication on TCP, run as
//    the postgres account (owning the directory) when the tests run as root. When the server
//    binaries are absent the PostgreSQL backend is unavailable and its tests skip, saying why.
// The server is started when a test first asks for it (its port is chosen at once, so the
// odbc.ini is written only once), and stopped, with the directory removed, at process exit.
//
// Backend describes one data source to a test: its connection text and the few SQL texts that
// differ between the two databases. One object per process; tests only read it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_directory.h"

namespace test_support {

enum class DbBackend { kSqlite, kPostgres };

struct Backend {
    DbBackend kind;
    std::string name;           // for test names
    std::string connection;     // "dsn;user;password"
    std::string wrongPassword;  // the same text with the password's letter case changed ("" when
                                // the database checks no password)
    std::string longTextType;   // a column type the driver reports as a long text
    // An expression of 300,000 characters: "0123456789" repeated.
    std::string longValueExpression;
    // A statement that takes about nSeconds ("" when the database cannot sleep).
    std::string SleepStatement(int nSeconds) const;
};

class OdbcSources {
  public:
    static OdbcSources& Get();

    const Backend& Sqlite() const { return m_sqlite; }
    // Starts the PostgreSQL server on first use; NULL when it could not be started (SkipReason
    // says why).
    const Backend* Postgres();
    const std::string& SkipReason() const { return m_strSkipReason; }
    // The server's binaries are installed, yet it could not be made or started.
    bool PostgresFailed() const { return m_bPostgresFailed; }
    const std::string& Directory() const { return m_strDirectory; }

    ~OdbcSources();

  private:
    OdbcSources();
    bool StartPostgres();
    // One try of the server on m_nPostgresPort: true once it is ours and ready; false when it
    // ended (another server may have taken the port) or did not get ready in time.
    bool TryStartPostgres(const std::string& pgDir, bool* pbTimedOut);
    void StopPostgres();
    void WriteOdbcIni() const;

    const TempDirectory m_directory;  // removed after the PostgreSQL server has stopped
    const std::string m_strDirectory = m_directory.Path();
    Backend m_sqlite;
    Backend m_postgres;
    bool m_bPostgres = false;
    bool m_bPostgresTried = false;
    bool m_bPostgresFailed = false;
    std::string m_strSkipReason;
    int m_nPostgresPid = -1;
    int m_nPostgresPort = 0;
};

// The backends a parameterised test runs on.
std::vector<DbBackend> AllBackends();
std::string BackendName(DbBackend kind);
// The backend, or NULL after GTEST_SKIP-worthy unavailability (the reason in *pReason).
const Backend* FindBackend(DbBackend kind, std::string* pReason);

}  // namespace test_support
