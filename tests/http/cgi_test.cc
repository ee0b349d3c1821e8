// CGI programs through a real CHttpService on 127.0.0.1, in both serving models: the
// environment a request gives, the command line, the answers built from a program's head,
// request bodies in both directions, the time-out, a stop during a run, denials, and (as
// root) the account children run as. The programs are tests/children/cgi_child.c and sh
// scripts written into the document root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process_for_user.h"
#include "base/registry_values.h"
#include "base/thread_token.h"
#include "config/named_record.h"
#include "config/registry_keys.h"
#include "http/http_startup.h"
#include "platform/handles.h"
#include "platform/identity.h"
#include "platform/registry/registry.h"
#include "server/status_block.h"
#include "tests/support/http_server.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::ServerModel;
using test_support::WaitUntil;

// "Basic YWxpY2U6c2VjcmV0" is alice:secret.
constexpr char kAliceCredentials[] = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";

// The program lies in the build tree; InstallChild copies it below the document root, where a URL
// can reach it.
std::string ChildProgramPath() {
    return std::string(PORTOLAN_BINARY_DIR) + "/tests/cgi_child";
}

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the LF but leaves a CR on the line, and a last line without an LF still
    // counts.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : Lines(text)) {
        // The whole line must be equal; a line that merely contains the text does not count.
        if (l == line) {
            return true;
        }
    }
    return false;
}

bool HasLineStarting(const std::string& text, const std::string& prefix) {
    for (const std::string& l : Lines(text)) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that does not scan the line.
        if (l.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The value after "NAME=" in the first line that starts with it.
std::string ValueOf(const std::string& text, const std::string& name) {
    for (const std::string& l : Lines(text)) {
        if (l.rfind(name + "=", 0) == 0) {
            return l.substr(name.size() + 1);
        }
    }
    // Keeps a variable that is missing apart from one that is set but empty, which gives "".
    return "<none>";
}

// Signal 0 sends nothing and only asks whether the process exists. ESRCH alone means gone: EPERM
// would mean it lives under another account, and a process not yet reaped still counts as there.
// The check for a positive number matters because kill takes 0 and negative numbers as process
// groups.
bool ProcessGone(pid_t pid) {
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

// Tests put their programs, handlers and settings in place first, then call Start and send
// requests over real connections. A handler is chosen by the ending of the file name, so each test
// names its program to suit the handler it adds.
class CgiTest : public test_support::HttpServerTest {
  protected:
    void SetUp() override {
        // Children run as an unprivileged account when the tests run as root: the way to
        // the programs must be open to it.
        for (std::filesystem::path p = DocumentRoot(); p.has_relative_path() && p != "/";
             p = p.parent_path()) {
            // Climbs from the document root through its parents and stops at the first one whose
            // path lacks the tests' own prefix, so that directories belonging to others keep their
            // modes.
            if (p.string().find("portolan-") == std::string::npos &&
                p != std::filesystem::path(DocumentRoot())) {
                break;
            }
            ::chmod(p.c_str(), 0755);
        }
        MakeDirectory("cgi");
        ::chmod((DocumentRoot() + "/cgi").c_str(), 0755);
        ::chmod(DocumentRoot().c_str(), 0755);
    }

    // A handler for file names ending in .ext: a CGI program with that command-line template.
    void AddHandler(const char* ext, const char* commandTemplate,
                    DWORD dwRunner = CNamedRecord::RUNNER_CGI) {
        CNamedRecord record;
        // An empty template, as the sh handlers use, runs the requested file itself.
        record.m_strText1 = commandTemplate;
        record.m_dwFlag = dwRunner;
        Settings().m_HandlerRecords.SetAt(ext, record);
    }
    // The test program, copied into the document root as name.
    void InstallChild(const std::string& name) {
        const std::string target = DocumentRoot() + "/" + name;
        std::filesystem::copy_file(ChildProgramPath(), target,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(target.c_str(), 0755);
    }
    // The mode is a parameter so that a test can write a script that is not executable.
    void WriteScript(const std::string& name, const std::string& body, mode_t mode = 0755) {
        WriteFile(name, "#!/bin/sh\n" + body);
        ::chmod((DocumentRoot() + "/" + name).c_str(), mode);
    }
    // Reads one response to its end, sending the body from another thread meanwhile, so that
    // a program answering before it has read everything cannot stall the client.
    HttpResponse PostConcurrently(const std::string& head, const std::string& body) {
        HttpClient client;
        EXPECT_TRUE(client.Connect(Port()));
        // The head goes out on this thread before the sender starts, so the body cannot overtake
        // it.
        client.Send(head);
        std::thread sender([&] { client.Raw().Send(body); });
        HttpResponse response = client.Read(false, false, 30000);
        // The sender uses client and body by reference, so it must have ended before this function
        // returns.
        sender.join();
        return response;
    }
    // A log line can reach the file after the client has its answer, hence the wait. When the wait
    // gives up, the lines found so far are returned, so callers must check the number themselves.
    std::vector<std::string> WaitForLogLines(size_t n) {
        std::vector<std::string> lines;
        WaitUntil([&] {
            lines = AccessLogLines();
            return lines.size() >= n;
        });
        return lines;
    }
};

// The service runs inside the test process, so a variable set with setenv is in the server's own
// environment. It must not show up in the child, which is to get a table built for the request.
TEST_P(CgiTest, RequestsGiveTheEnvironmentTable) {
    InstallChild("cgi/probe.env");
    AddHandler("env", "%cgi_program% env");
    Settings().m_Users.SetAt("alice", "secret");
    ::setenv("PORTOLAN_ONLY_IN_THE_SERVER", "1", 1);
    Start();
    // /cgi/probe.env is the program and /extra the path behind it. The request mixes headers that
    // are to become variables with ones that must be held back.
    const HttpResponse response =
        Get(std::string("GET /cgi/probe.env/extra?a=b HTTP/1.0\r\n") + kAliceCredentials +
            "X-Test: 1\r\nProxy: http://evil.invalid/\r\nProxy-Authorization: Basic eDp5\r\n"
            "Bad Name: x\r\nAccept: text/x-a; q=1, image/*\r\n\r\n");
    ::unsetenv("PORTOLAN_ONLY_IN_THE_SERVER");
    ASSERT_EQ(200, response.Status());
    const std::string& env = response.strBody;
    // PATH_INFO is the part behind the program, and PATH_TRANSLATED the same part below the
    // document root. CONTENT_LENGTH is "0" even though a GET brings no body.
    struct Expected {
        const char* name;
        std::string value;
    } const kExpected[] = {
        {"REMOTE_USER", "alice"},
        {"QUERY_STRING", "a=b"},
        {"CONTENT_LENGTH", "0"},
        {"HTTP_X_TEST", "1"},
        {"GATEWAY_INTERFACE", "CGI/1.1"},
        {"REQUEST_METHOD", "GET"},
        {"SERVER_PROTOCOL", "HTTP/1.0"},
        {"SERVER_PORT", std::to_string(Port())},
        {"SCRIPT_NAME", "/cgi/probe.env"},
        {"PATH_INFO", "/extra"},
        {"PATH_TRANSLATED", DocumentRoot() + "/extra"},
        {"AUTH_TYPE", "Basic"},
        {"REMOTE_ADDR", "127.0.0.1"},
        {"HTTP_ACCEPT", "text/html,text/plain,text/x-a,image/*"},
    };
    for (const Expected& e : kExpected) {
        EXPECT_EQ(e.value, ValueOf(env, e.name)) << e.name;
    }
    // The = is part of the prefix, so HTTP_PROXY does not also stand for longer names. REMOTE_HOST
    // is absent because this test leaves host-name lookups off.
    for (const char* absent : {"HTTP_PROXY", "HTTP_AUTHORIZATION", "HTTP_PROXY_AUTHORIZATION",
                               "REMOTE_HOST", "PORTOLAN_ONLY_IN_THE_SERVER", "HTTP_BAD NAME"}) {
        EXPECT_FALSE(HasLineStarting(env, std::string(absent) + "=")) << absent;
    }
    EXPECT_TRUE(HasLineStarting(env, "PATH="));
    EXPECT_TRUE(HasLineStarting(env, "HOME="));
    // ARGC counts the program itself: the program and "env" make 2.
    EXPECT_EQ("2", ValueOf(env, "ARGC"));
    EXPECT_EQ("env", ValueOf(env, "ARG1"));
}

TEST_P(CgiTest, RemoteHostOnlyWithLookups) {
    InstallChild("cgi/probe.env");
    AddHandler("env", "%cgi_program% env");
    Settings().m_bLookupHostNames = TRUE;
    Start();
    const HttpResponse response = Get("GET /cgi/probe.env?x HTTP/1.0\r\n\r\n");
    ASSERT_EQ(200, response.Status());
    EXPECT_TRUE(HasLineStarting(response.strBody, "REMOTE_HOST="));
}

TEST_P(CgiTest, SearchWordsBecomeOneArgumentEach) {
    InstallChild("cgi/probe.words");
    // The template uses the words twice. Quoted, they are one argument with blanks between the
    // words; bare, they become one argument each. "hello+big%20world" therefore gives "hello big
    // world", then "hello" and "big world".
    AddHandler("words", "%cgi_program% env \"%cgi_search_words%\" %cgi_search_words%");
    Start();
    struct Case {
        const char* query;
        // For "a=b" the quoted form leaves one empty argument and the bare form none. In the last
        // case ; and * arrive as ordinary characters, which they would not if a shell read the
        // line.
        std::vector<std::string> arguments;  // after "env"
    } const kCases[] = {
        {"hello+big%20world", {"hello big world", "hello", "big world"}},
        {"a=b", {""}},
        {"x%3Bls+%2A", {"x;ls *", "x;ls", "*"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const HttpResponse response =
            Get(std::string("GET /cgi/probe.words?") + c.query + " HTTP/1.0\r\n\r\n");
        ASSERT_EQ(200, response.Status());
        // The program and "env" come before the listed arguments, so three of them make ARGC 5 and
        // the first is ARG2.
        EXPECT_EQ(std::to_string(c.arguments.size() + 2), ValueOf(response.strBody, "ARGC"));
        for (size_t i = 0; i < c.arguments.size(); ++i) {
            EXPECT_EQ(c.arguments[i], ValueOf(response.strBody, "ARG" + std::to_string(i + 2)));
        }
    }
}

TEST_P(CgiTest, ProgramHeadsBecomeResponses) {
    AddHandler("sh", "");
    // A Location or URI without a status becomes a 302. Programs that write their own status line
    // have it passed on, but the log shows 200 for them: 299 and 203 are both logged that way.
    // long.sh prints a header line of 8 + 600 = 608 characters, which is over what the server
    // takes for one line and ends in the error page.
    struct Case {
        const char* name;
        const char* script;
        const char* statusLine;
        const char* location;  // "" none; "LOCAL" the server's own URL of /local.html
        const char* bodyPart;
        const char* logStatus;
    } const kCases[] = {
        {"status.sh",
         "printf 'Status: 404 Not found\\r\\nContent-Type: text/plain\\r\\n\\r\\ngone'",
         "HTTP/1.0 404 Not found", "", "gone", "404"},
        {"absolute.sh", "printf 'Location: http://example.invalid/x\\n\\n'",
         "HTTP/1.0 302 Moved Temporarily", "http://example.invalid/x", "", "302"},
        {"local.sh", "printf 'Location: /local.html\\n\\n'", "HTTP/1.0 302 Moved Temporarily",
         "LOCAL", "", "302"},
        {"uri.sh", "printf 'URI: <http://example.invalid/u>\\n\\n'",
         "HTTP/1.0 302 Moved Temporarily", "http://example.invalid/u", "", "302"},
        {"nph-raw.sh", "printf 'HTTP/1.0 299 Raw\\r\\nX-Raw: 1\\r\\n\\r\\nraw body'",
         "HTTP/1.0 299 Raw", "", "raw body", "200"},
        {"own.sh", "printf 'HTTP/1.0 203 Mine\\r\\nX-Own: 1\\r\\n\\r\\nown body'",
         "HTTP/1.0 203 Mine", "", "own body", "200"},
        {"plain.sh", "printf 'Content-Type: text/plain\\n\\nplain body'", "HTTP/1.0 200 OK", "",
         "plain body", "200"},
        {"long.sh", "printf 'X-Long: %0600d\\n\\nbody' 0", "HTTP/1.0 500 Internal Server Error", "",
         "CGI Error", "500"},
        {"badstatus.sh", "printf 'Status: great\\n\\nbody'", "HTTP/1.0 500 Internal Server Error",
         "", "CGI Error", "500"},
        {"cr.sh", "printf 'X-A: 1\\rX-B: 2\\n\\nbody'", "HTTP/1.0 500 Internal Server Error", "",
         "CGI Error", "500"},
    };
    for (const Case& c : kCases) {
        WriteScript(std::string("cgi/") + c.name, c.script);
    }
    Start();
    size_t nLogged = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string url = std::string("/cgi/") + c.name;
        const HttpResponse response = Get("GET " + url + "?q HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(response.bComplete);
        EXPECT_EQ(c.statusLine, response.strStatusLine);
        std::string location = c.location;
        if (location == "LOCAL") {
            // A local path is sent to the client as a full URL with the server's address and port.
            location = "http://127.0.0.1:" + std::to_string(Port()) + "/local.html";
        }
        EXPECT_EQ(location, response.Header("Location"));
        EXPECT_NE(std::string::npos, response.strBody.find(c.bodyPart)) << response.strBody;
        // Each request adds one line, so waiting for exactly this count ties the last line to the
        // response just read.
        const std::vector<std::string> lines = WaitForLogLines(++nLogged);
        ASSERT_EQ(nLogged, lines.size());
        // The quote in the search text is the one that closes the request line, so the same digits
        // elsewhere in the line cannot match.
        EXPECT_NE(std::string::npos, lines.back().find(std::string("\" ") + c.logStatus + " "))
            << lines.back();
    }
}

TEST_P(CgiTest, ServerHeadCarriesTheProgramsLinesAndTheServer) {
    AddHandler("sh", "");
    WriteScript("cgi/h.sh", "printf 'Content-Type: text/x-mine\\nX-One: 1\\n\\nbody'");
    Start();
    const HttpResponse response = Get("GET /cgi/h.sh?q HTTP/1.0\r\n\r\n");
    // The list is complete: the program's headers come first in its own order, and the server adds
    // nothing but its Server line.
    EXPECT_EQ("Content-Type,X-One,Server", response.HeaderNames());
    EXPECT_EQ("text/x-mine", response.Header("Content-Type"));
    EXPECT_EQ("body", response.strBody);
    // Counted in the service's status block.
    ASSERT_NE(nullptr, Service()->m_pStatus);
    // The server counts with atomic additions; read the same way.
    EXPECT_TRUE(WaitUntil([&] {
        // The counter is an ordinary DWORD that server threads change, so a plain read here would
        // be a data race. It may also rise after the client has its answer, hence the wait.
        return std::atomic_ref<DWORD>(Service()->m_pStatus->m_nServiceCounter1).load() == 1;
    }));
    EXPECT_EQ(0u, std::atomic_ref<DWORD>(Service()->m_pStatus->m_nServiceCounter2).load());
}

// In this mode the child reports how many bytes it read and then repeats them, so one comparison
// covers both length and content.
TEST_P(CgiTest, PostBodiesReachTheProgram) {
    InstallChild("cgi/probe.read");
    AddHandler("read", "%cgi_program% read");
    Start();
    // Exactly the announced bytes, though more follow on the connection.
    HttpResponse response =
        Get("POST /cgi/probe.read HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123456789EXTRA");
    ASSERT_EQ(200, response.Status());
    EXPECT_EQ("READ=10\n0123456789", response.strBody);
    // A reader to the end of its input ends: the input closes after the body.
    const std::string body(5000, 'b');
    response = Get("POST /cgi/probe.read HTTP/1.0\r\nContent-Length: 5000\r\n\r\n" + body);
    EXPECT_EQ("READ=5000\n" + body, response.strBody);
}

// The program writes 1 MiB before it reads, and the body is 1 MiB too, more than pipes commonly
// hold. A server that sent the whole body before reading any output would wait for the program
// while the program waited for it.
TEST_P(CgiTest, ProgramWritingBeforeReadingDoesNotDeadlock) {
    InstallChild("cgi/probe.flood");
    AddHandler("flood", "%cgi_program% flood 1048576");
    Start();
    const std::string body(1 << 20, 'p');
    const HttpResponse response =
        PostConcurrently("POST /cgi/probe.flood HTTP/1.0\r\nContent-Length: 1048576\r\n\r\n", body);
    ASSERT_EQ(200, response.Status());
    // The child's flood comes first and its count of the body after it, so both directions must
    // have carried all 1048576 bytes.
    EXPECT_EQ(std::string(1 << 20, 'x') + "\nREAD=1048576\n", response.strBody);
}

TEST_P(CgiTest, TimeOutKillsASilentProgramAndItsGroup) {
    InstallChild("cgi/probe.tick");
    AddHandler("tick", "%cgi_program% ticker");
    // The limit counts seconds of silence and not the length of the run: output every 3 s stays
    // below 5 and starts the count again.
    Settings().m_nCgiTimeout = 5;
    Start();
    const HttpResponse response = Get("GET /cgi/probe.tick?q HTTP/1.0\r\n\r\n");
    // Ending the program does not turn the answer into an error; the client keeps the output sent
    // so far.
    ASSERT_EQ(200, response.Status());
    // Lines 3 s apart keep it alive; the silence after them ends it.
    EXPECT_NE(std::string::npos, response.strBody.find("tick 2\n")) << response.strBody;
    int nPid = 0;
    int nChild = 0;
    ASSERT_EQ(2, std::sscanf(response.strBody.c_str(), "PID=%d CHILD=%d", &nPid, &nChild));
    // The second number is a process the program started itself. It is gone only if the kill
    // reaches the whole group and not just the direct child.
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(nPid) && ProcessGone(nChild); }));
}

TEST_P(CgiTest, StopDuringARunLeavesNoProcess) {
    InstallChild("cgi/probe.wait");
    AddHandler("wait", "%cgi_program% wait");
    Start();
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    client.Send("GET /cgi/probe.wait?q HTTP/1.0\r\n\r\n");
    std::string line;
    int nPid = 0;
    // Reads until the program has named its process, which proves that it is running. A stop
    // before that point would test nothing.
    while (client.Raw().ReadLine(&line, 10000)) {
        if (std::sscanf(line.c_str(), "PID=%d", &nPid) == 1) {
            break;
        }
    }
    // Without a number the wait below could not succeed, as ProcessGone is false for 0.
    ASSERT_GT(nPid, 0);
    StopService();
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(nPid); }));
}

TEST_P(CgiTest, DeniedProgramsAnswer401) {
    AddHandler("sh", "");
    WriteScript("cgi/denied.sh", "printf 'Content-Type: text/plain\\n\\nran'");
    // The rules of a file lie next to it under its name with .rules added. This line denies EXEC,
    // the resource asked for when a program is to run.
    WriteFile("cgi/denied.sh.rules", "DENY-USER: EXEC, *, *\n");
    WriteScript("cgi/plain.sh", "printf 'Content-Type: text/plain\\n\\nran'", 0644);
    Start();
    EXPECT_EQ(401, Get("GET /cgi/denied.sh?q HTTP/1.0\r\n\r\n").Status());
    // A file that is not executable: a denial for the server's own account; for the program
    // account of a root server, a fault of the site's set-up (the CGI-error page).
    const HttpResponse response = Get("GET /cgi/plain.sh?q HTTP/1.0\r\n\r\n");
    // Logon support stands for running as root here, where programs run under a separate account
    // and the fault is reported as 500 instead of 401.
    EXPECT_EQ(platform::IsLogonSupported() ? 500 : 401, response.Status());
}

TEST_P(CgiTest, MissingProgramGetsTheCgiErrorPage) {
    // The script exists and only the interpreter is missing, so the failure comes when the program
    // is started and not when the file is looked up.
    AddHandler("sh", "/no/such/interpreter %cgi_program%");
    WriteScript("cgi/x.sh", "");
    Start();
    const HttpResponse response = Get("GET /cgi/x.sh?q HTTP/1.0\r\n\r\n");
    EXPECT_EQ(500, response.Status());
    EXPECT_NE(std::string::npos, response.strBody.find("CGI Error"));
}

TEST_P(CgiTest, SiteVariableReplacesTheCgiErrorPage) {
    AddHandler("sh", "");
    WriteScript("cgi/bad.sh", "printf 'Status: nonsense\\n\\n'");
    Settings().m_Variables.SetText("cgierrorpage", "<P>Our own CGI error page</P>");
    Start();
    const HttpResponse response = Get("GET /cgi/bad.sh?q HTTP/1.0\r\n\r\n");
    EXPECT_EQ(500, response.Status());
    // The site's text is the whole body, with nothing of the built-in page around it, while the
    // status stays 500.
    EXPECT_EQ("<P>Our own CGI error page</P>", response.strBody);
}

TEST_P(CgiTest, PathTranslatedStaysInsideTheRoot) {
    InstallChild("cgi/probe.env");
    AddHandler("env", "%cgi_program% env");
    Start();
    // The path behind the program climbs two levels, more than it has. The surplus steps are
    // dropped at the document root, so /../../x ends as /x below it.
    const HttpResponse response = Get("GET /cgi/probe.env/../../x?q HTTP/1.0\r\n\r\n");
    ASSERT_EQ(200, response.Status());
    EXPECT_EQ(DocumentRoot() + "/x", ValueOf(response.strBody, "PATH_TRANSLATED"));
}

// ---- as root: the accounts children run as ------------------------------------------------

class CgiAccountTest : public CgiTest {
  protected:
    void SetUp() override {
        if (!platform::IsLogonSupported()) {
            // The skip leaves SetUp at once and gtest then does not run the test body, so nothing
            // below is installed.
            GTEST_SKIP() << "running programs as other accounts needs the tests to run as root";
        }
        CgiTest::SetUp();
        ResolveLogonFunctions();
        InstallChild("cgi/probe.id");
        AddHandler("id", "%cgi_program% identity");
    }
    // Looks the account up the way the server does, by a token, so that the numbers expected are
    // this machine's own. The token is needed only until its identity is copied and is closed
    // here. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    static platform::TokenIdentity Account(const char* pszName) {
        platform::TokenIdentity identity;
        const HANDLE hToken = platform::CreateTokenForAccount(pszName);
        EXPECT_NE(nullptr, hToken);
        platform::GetTokenIdentity(hToken, &identity);
        CloseHandle(hToken);
        return identity;
    }
    // The child prints its identity in the form of the kernel's status lines, where Uid and Gid
    // have four numbers: real, effective, saved and file system. All four must be the account's,
    // since a saved id of root would let the program take its rights back.
    static void ExpectRunsAs(const std::string& body, const platform::TokenIdentity& account) {
        const std::string uid = std::to_string(account.dwUserId);
        const std::string gid = std::to_string(account.dwGroupId);
        EXPECT_TRUE(HasLine(body, "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid)) << body;
        EXPECT_TRUE(HasLine(body, "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid)) << body;
        std::string groups = "Groups:\t";
        for (DWORD group : account.groups) {
            groups += std::to_string(group) + " ";
        }
        std::string found = "<none>";
        for (const std::string& l : Lines(body)) {
            if (l.rfind("Groups:", 0) == 0) {
                found = l;
            }
        }
        // The kernel lists the groups sorted; compare as sets.
        std::vector<std::string> want;
        std::vector<std::string> have;
        std::istringstream w(groups.substr(8));
        std::istringstream h(found.substr(found.find('\t') + 1));
        for (std::string g; w >> g;)
            want.push_back(g);
        for (std::string g; h >> g;)
            have.push_back(g);
        // The numbers are sorted as text, which is enough because both sides are sorted the same
        // way.
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
        EXPECT_EQ(want, have) << found;
        // The child tries to become root itself, which checks in practice what the numbers above
        // say.
        EXPECT_EQ("failed", ValueOf(body, "SETUID0"));
    }
};

// No logon settings are made here, so the default program account must take over and not the root
// account of the server.
TEST_P(CgiAccountTest, SiteWithoutAnAccountRunsProgramsAsTheProgramAccount) {
    Start();
    const HttpResponse response = Get("GET /cgi/probe.id?q HTTP/1.0\r\n\r\n");
    ASSERT_EQ(200, response.Status());
    ExpectRunsAs(response.strBody, Account(core::kDefaultProgramAccount));
}

TEST_P(CgiAccountTest, SiteAccountRunsItsPrograms) {
    Settings().m_bLogonAsUser = TRUE;
    Settings().m_strLogonUser = "daemon";
    Start();
    // The account's password is unknown here: the started site gets a token for it directly.
    Service()->m_hLogonToken.Reset(platform::CreateTokenForAccount("daemon"));
    const HttpResponse response = Get("GET /cgi/probe.id?q HTTP/1.0\r\n\r\n");
    ASSERT_EQ(200, response.Status());
    ExpectRunsAs(response.strBody, Account("daemon"));
}

TEST_P(CgiAccountTest, UnknownProgramAccountRunsNothing) {
    // Must come before the request, since the account is looked up to run the program.
    core::SetProgramAccount("no-such-account-here");
    Start();
    const HttpResponse response = Get("GET /cgi/probe.id?q HTTP/1.0\r\n\r\n");
    // The program account belongs to the process and not to this server, so it is reset here for
    // the tests that follow.
    core::SetProgramAccount(nullptr);
    EXPECT_EQ(500, response.Status());
    // The absent line shows that the program did not run under some other account instead.
    EXPECT_EQ(std::string::npos, response.strBody.find("Uid:"));
}

TEST_P(CgiTest, ProgramAccountComesFromTheConfiguration) {
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, HttpKey, &hKey));
    ASSERT_EQ(ERROR_SUCCESS, RegSetString(hKey, ProgramAccountValue, "daemon"));
    http::LoadProgramAccount();
    EXPECT_EQ("daemon", core::GetProgramAccount().Str());
    RegDeleteValueA(hKey, ProgramAccountValue);
    // With the value gone, a second load must return to the default and not keep "daemon" from the
    // first. It also leaves the process-wide account as other tests expect it.
    http::LoadProgramAccount();
    EXPECT_EQ(core::kDefaultProgramAccount, core::GetProgramAccount().Str());
    RegCloseKey(hKey);
}

INSTANTIATE_TEST_SUITE_P(Models, CgiTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);
// Tests belong to the class they are declared with, so this suite needs its own instantiation, and
// it does not repeat the tests of CgiTest.
INSTANTIATE_TEST_SUITE_P(Models, CgiAccountTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);
