/*
 * Sets up the ODBC sources for one test process: the constructor writes both ini files and points
 * the environment at them, while the PostgreSQL server starts only when a test first asks for it.
 * FindBackend goes through the single OdbcSources object to Postgres(), which runs StartPostgres
 * once and remembers the outcome. StartPostgres prepares the data directory with initdb, then
 * tries the server on one port after another. Server pid, port and skip reason live in that
 * object, and its destructor stops the server before the directory goes away. Nothing here locks.
 */
#include "tests/support/odbc_sources.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace test_support {
namespace {

constexpr char kPostgresBin[] = "/usr/lib/postgresql/15/bin";
constexpr char kSqliteDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
constexpr char kPostgresDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";
constexpr char kPostgresUser[] = "portolan";
constexpr char kPostgresPassword[] = "Db-Secret-7";
constexpr char kPostgresWrongPassword[] = "db-secret-7";

// Binding with port 0 makes the kernel pick a free port, and getsockname reads back which one. The
// socket is closed again, so the port is only known to have been free, not reserved. Returns 0
// when either call fails.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    int nPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0) {
        nPort = ntohs(address.sin_port);
    }
    close(fd);
    return nPort;
}

// A successful connect shows that something listens on the port, not whose server it is, so
// TryStartPostgres also checks the pid file.
bool PortAnswers(int nPort) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    const bool bAnswers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bAnswers;
}

// Starts argv as the postgres account when running as root; output to logPath. The pid.
pid_t Spawn(const std::vector<std::string>& args, const std::string& logPath) {
    // Looked up before the fork, so the child only uses the result. It stays null when not root,
    // and the child then keeps its account.
    const passwd* pAccount = getuid() == 0 ? getpwnam("postgres") : nullptr;
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // Opened before the account changes, so the log can be created where only the starting user
    // may write. The descriptors copied to 1 and 2 stay usable afterwards.
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, 0);
    }
    if (pAccount != nullptr) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. Exit code 126 means the switch failed, 127 below means execv failed.
        if (setgroups(0, nullptr) != 0 || setgid(pAccount->pw_gid) != 0 ||
            setuid(pAccount->pw_uid) != 0) {
            _exit(126);
        }
    }
    // Set after the account switch because Linux clears this setting when the credentials change.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test process that died
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Gives the program's exit code, or -1 when it could not be forked, could not be waited for or
// died from a signal. It blocks with no time limit.
int RunToEnd(const std::vector<std::string>& args, const std::string& logPath) {
    const pid_t pid = Spawn(args, logPath);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The temporary stream closes at the end of the statement, so the whole text is in the file before
// the caller starts a program that reads it.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

// For 2 seconds this gives "SELECT 'slept' AS slept FROM pg_sleep(2)", a query that still returns
// one row.
std::string Backend::SleepStatement(int nSeconds) const {
    if (kind != DbBackend::kPostgres) {
        return "";
    }
    return "SELECT 'slept' AS slept FROM pg_sleep(" + std::to_string(nSeconds) + ")";
}

// The static is built on the first call and destroyed at normal process exit, which is what stops
// the server.
OdbcSources& OdbcSources::Get() {
    static OdbcSources sources;
    return sources;
}

OdbcSources::OdbcSources() {
    chmod(m_strDirectory.c_str(), 0755);  // the PostgreSQL server may run as another account

    // zeroblob(30000) in hex is 60,000 zeros, that is 30,000 pairs "00". Each pair becomes ten
    // digits, which gives 300,000 characters.
    m_sqlite = {DbBackend::kSqlite, "Sqlite",
                "portolan_sqlite",  "",
                "longvarchar",      "replace(hex(zeroblob(30000)), '00', '0123456789')"};
    // Must come before WriteOdbcIni, which puts the port into the PostgreSQL data source.
    m_nPostgresPort = FreeLoopbackPort();
    m_postgres = {DbBackend::kPostgres,
                  "Postgres",
                  std::string("portolan_pg;") + kPostgresUser + ";" + kPostgresPassword,
                  std::string("portolan_pg;") + kPostgresUser + ";" + kPostgresWrongPassword,
                  "text",
                  "repeat('0123456789', 30000)"};

    WriteText(m_strDirectory + "/odbcinst.ini",
              std::string("[SQLite3 test]\nDriver=") + kSqliteDriver +
                  "\n\n[PostgreSQL test]\nDriver=" + kPostgresDriver + "\n");
    WriteOdbcIni();
}

// Runs again whenever StartPostgres moves to another port. The file is rewritten whole, and the
// two variables get the same values as before.
void OdbcSources::WriteOdbcIni() const {
    std::string odbc = "[portolan_sqlite]\nDriver=SQLite3 test\nDatabase=" + m_strDirectory +
                       "/test.sqlite\nTimeout=5000\n\n";
    odbc += "[portolan_pg]\nDriver=PostgreSQL test\nServername=127.0.0.1\nPort=" +
            std::to_string(m_nPostgresPort) + "\nDatabase=postgres\nSSLmode=disable\n";
    WriteText(m_strDirectory + "/odbc.ini", odbc);
    setenv("ODBCSYSINI", m_strDirectory.c_str(), 1);
    setenv("ODBCINI", (m_strDirectory + "/odbc.ini").c_str(), 1);
}

// Missing programs or driver leave m_bPostgresFailed false, so the tests can skip. Each later
// failure sets it, and FindBackend then reports a test failure.
bool OdbcSources::StartPostgres() {
    const std::string bin = kPostgresBin;
    if (access((bin + "/initdb").c_str(), X_OK) != 0 ||
        access((bin + "/postgres").c_str(), X_OK) != 0 || access(kPostgresDriver, R_OK) != 0) {
        m_strSkipReason = "PostgreSQL tests skipped: " + bin +
                          "/initdb, postgres or the odbc-postgresql driver is not installed";
        return false;
    }
    const std::string pgDir = m_strDirectory + "/pg";
    mkdir(pgDir.c_str(), 0700);
    // PostgreSQL refuses to run as root, so Spawn switches to the postgres account, which must own
    // the directory it writes to.
    if (getuid() == 0) {
        const passwd* pAccount = getpwnam("postgres");
        if (pAccount == nullptr || chown(pgDir.c_str(), pAccount->pw_uid, pAccount->pw_gid) != 0) {
            m_bPostgresFailed = true;
            m_strSkipReason = "no postgres account to run the server as";
            return false;
        }
    }
    const std::string log = pgDir + "/server.log";
    WriteText(pgDir + "/password", std::string(kPostgresPassword) + "\n");
    if (getuid() == 0) {
        const passwd* pAccount = getpwnam("postgres");
        chown((pgDir + "/password").c_str(), pAccount->pw_uid, pAccount->pw_gid);
    }
    if (RunToEnd({bin + "/initdb", "-D", pgDir + "/data", "-U", kPostgresUser, "-A", "trust",
                  "--auth-host=scram-sha-256", "--pwfile=" + pgDir + "/password", "-E", "UTF8",
                  "--no-sync", "--no-instructions"},
                 pgDir + "/initdb.log") != 0) {
        m_bPostgresFailed = true;
        m_strSkipReason = "initdb failed (see " + pgDir + "/initdb.log)";
        return false;
    }
    // Tests run in parallel processes, each with a server of its own: a port found free can be
    // taken by another one before this server binds it, so a server that ends is tried again on
    // a new port, and a server counts as up only when its own pid file says it is ready.
    for (int nTry = 0; nTry < 5; ++nTry) {
        bool bTimedOut = false;
        if (TryStartPostgres(pgDir, &bTimedOut)) {
            return true;
        }
        // Does nothing after a server that ended by itself, since its pid is already -1. After a
        // timeout it ends the one still running.
        StopPostgres();
        // A lost port race shows as a server that ends, so a timeout has another cause and a new
        // port would only cost another minute.
        if (bTimedOut) {
            break;
        }
        // The data source has to follow the server to its new port, so the ini file is written
        // again.
        m_nPostgresPort = FreeLoopbackPort();
        WriteOdbcIni();
    }
    m_bPostgresFailed = true;
    m_strSkipReason = "the PostgreSQL server did not start (see " + pgDir + "/server.log)";
    return false;
}

bool OdbcSources::TryStartPostgres(const std::string& pgDir, bool* pbTimedOut) {
    const std::string bin = kPostgresBin;
    const std::string log = pgDir + "/server.log";
    m_nPostgresPid = Spawn({bin + "/postgres", "-D", pgDir + "/data", "-k", pgDir, "-h",
                            "127.0.0.1", "-p", std::to_string(m_nPostgresPort), "-c", "fsync=off",
                            "-c", "max_connections=200", "-c", "shared_buffers=16MB"},
                           log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::vector<std::string> isReady = {
        bin + "/pg_isready", "-q", "-h", "127.0.0.1", "-p", std::to_string(m_nPostgresPort)};
    // The first line of postmaster.pid holds the server's pid, and its last non-blank line the
    // state. Comparing the pid with ours works because execv keeps the pid of the forked child.
    // Without that check, another process's server on the same port would pass for this one.
    const auto ownServerReady = [&] {
        std::ifstream pidFile(pgDir + "/data/postmaster.pid");
        std::string line;
        std::string last;
        int nLine = 0;
        bool bOurs = false;
        while (std::getline(pidFile, line)) {
            if (nLine++ == 0) {
                bOurs = line == std::to_string(m_nPostgresPid);
            }
            if (line.find_first_not_of(' ') != std::string::npos) {
                last = line;
            }
        }
        return bOurs && last.find("ready") != std::string::npos;
    };
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the server runs. Once it has ended, this call reaps it, and the
        // pid is reset so that StopPostgres cannot signal an unrelated process that got the same
        // number.
        if (waitpid(m_nPostgresPid, &status, WNOHANG) == m_nPostgresPid) {
            m_nPostgresPid = -1;
            return false;
        }
        // The cheap checks come first, so pg_isready is started only when the file and the port
        // both look right.
        if (ownServerReady() && PortAnswers(m_nPostgresPort) &&
            RunToEnd(isReady, pgDir + "/isready.log") == 0) {
            return true;
        }
        // Tested after the probe, so a server that becomes ready late still gets a last look
        // before the try is given up.
        if (std::chrono::steady_clock::now() > deadline) {
            *pbTimedOut = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The first outcome is kept for the life of the process: after a failure, later calls return NULL
// at once and do not repeat initdb.
const Backend* OdbcSources::Postgres() {
    if (!m_bPostgresTried) {
        m_bPostgresTried = true;
        m_bPostgres = StartPostgres();
    }
    return m_bPostgres ? &m_postgres : nullptr;
}

void OdbcSources::StopPostgres() {
    if (m_nPostgresPid <= 0) {
        return;
    }
    kill(m_nPostgresPid, SIGINT);  // fast shut-down
    int status = 0;
    // Waits up to 1000 times 10 ms, about ten seconds. The loop also ends when waitpid returns the
    // pid, which reaps the server.
    for (int i = 0; i < 1000 && waitpid(m_nPostgresPid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // 0 here means it is still running after the wait. If the loop already reaped it, waitpid
    // returns -1 and the kill is skipped.
    if (waitpid(m_nPostgresPid, &status, WNOHANG) == 0) {
        kill(m_nPostgresPid, SIGKILL);
        waitpid(m_nPostgresPid, &status, 0);
    }
    m_nPostgresPid = -1;
}

// The body runs before the members are destroyed, so the server has stopped by the time
// m_directory removes its files.
OdbcSources::~OdbcSources() {
    StopPostgres();
}

std::vector<DbBackend> AllBackends() {
    return {DbBackend::kSqlite, DbBackend::kPostgres};
}

std::string BackendName(DbBackend kind) {
    return kind == DbBackend::kSqlite ? "Sqlite" : "Postgres";
}

// *pReason is written only when PostgreSQL is unavailable. SQLite is returned without starting
// anything.
const Backend* FindBackend(DbBackend kind, std::string* pReason) {
    OdbcSources& sources = OdbcSources::Get();
    if (kind == DbBackend::kSqlite) {
        return &sources.Sqlite();
    }
    if (sources.Postgres() == nullptr) {
        *pReason = sources.SkipReason();
        if (sources.PostgresFailed()) {
            ADD_FAILURE() << *pReason;  // installed but not working: a failure, not a skip
        }
    }
    return sources.Postgres();
}

}  // namespace test_support
