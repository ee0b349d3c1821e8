// Windows-CGI programs through a real CHttpService on 127.0.0.1, in both serving models: the
// profile's sections and keys, the default command line, form fields (repeated names, values
// that go to files of their own or stay in the content file), the time-out, the run's files
// (private while it runs, gone afterwards). The program is an sh script that copies its profile
// into its output file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/process_for_user.h"
#include "config/named_record.h"
#include "http/windows_cgi_files.h"
#include "platform/identity.h"
#include "server/status_block.h"
#include "tests/support/http_server.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::HttpResponse;
using test_support::ServerModel;

// Runs shell scripts as Windows-CGI programs behind a live service and checks what the service
// handed them. SetUp registers the handler and writes dump.wcgi; each test adjusts Settings and
// files as needed, calls Start and sends a request. The script sends back its profile followed by
// a Facts section, which ParseProfile turns into nested maps and Entry reads. The service clears
// up on its own threads, so checks for leftover run directories wait instead of looking once.
constexpr char kAliceCredentials[] = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";

// Copies the profile into the output file behind a head, then facts about the run's files and
// arguments.
constexpr char kDumpScript[] =
    "#!/bin/sh\n"
    "out=\"$3\"\n"
    "{\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "cat \"$1\"\n"
    "echo '[Facts]'\n"
    "echo \"Profile=$(stat -c '%a %U' \"$1\")\"\n"
    "echo \"Directory=$(stat -c '%a %U' \"$(dirname \"$1\")\")\"\n"
    "echo \"Arguments=$#\"\n"
    "sed -n '/^\\[Form External\\]/,/^\\[/p' \"$1\" | grep = | while IFS='=' read k v; do\n"
    "  set -- $v; echo \"Size $k=$(stat -c %s \"$1\")\"; done\n"
    "shift 3\n"
    "n=0; for a in \"$@\"; do n=$((n+1)); echo \"Word$n=$a\"; done\n"
    "} > \"$out\"\n";

// Section name, then key, then value. Names compare by exact case, so "x_2" would not find "X_2".
typedef std::map<std::string, std::map<std::string, std::string>> Profile;

Profile ParseProfile(const std::string& text) {
    Profile profile;
    std::string section;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline splits at the line feed only, so a carriage return would otherwise stay at the
        // end of the value and keep a section line from ending in "]".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            // Creates the section even if no key follows, so count() tells an empty section from
            // an absent one.
            profile[section];
        } else if (const size_t nEquals = line.find('='); nEquals != std::string::npos) {
            // Splits at the first equals sign, so "Word1=a=b" gives the key "Word1" and the value
            // "a=b". A repeated key keeps its last value.
            profile[section][line.substr(0, nEquals)] = line.substr(nEquals + 1);
        }
    }
    return profile;
}

// Returns marker texts for what is absent, so a test can expect absence like any other value; a
// key that is present but empty gives "".
std::string Entry(const Profile& profile, const std::string& section, const std::string& key) {
    const auto s = profile.find(section);
    if (s == profile.end()) {
        return "<no section>";
    }
    const auto k = s->second.find(key);
    return k == s->second.end() ? "<none>" : k->second;
}

// This process's run directories still in the temporary directory.
int RunDirectoriesLeft() {
    const char* pszBase = std::getenv("TMPDIR");
    // The process id and the dash after it limit the count to this process: the prefix for process
    // 12 does not match a directory of process 123.
    const std::string prefix =
        std::string(http::kWindowsCgiPrefix) + std::to_string(getpid()) + "-";
    int n = 0;
    std::error_code error;
    // TMPDIR counts only if it is an absolute path. With the error argument, a directory that
    // cannot be opened gives no entries instead of an exception, so the result is then 0.
    for (const auto& entry : std::filesystem::directory_iterator(
             pszBase != nullptr && *pszBase == '/' ? pszBase : "/tmp", error)) {
        // rfind with position 0 matches only at the start of the name, and the comparison adds 1
        // or 0.
        n += entry.path().filename().string().rfind(prefix, 0) == 0;
    }
    return n;
}

}  // namespace

class WindowsCgiTest : public test_support::HttpServerTest {
  protected:
    void SetUp() override {
        // Programs run as an unprivileged account when the tests run as root.
        for (std::filesystem::path p = DocumentRoot(); p != "/" && !p.empty();
             p = p.parent_path()) {
            ::chmod(p.c_str(), 0755);
            // Tested after the chmod, so the directory with this prefix is opened up too, while
            // its parents keep their modes.
            if (p.filename().string().find("portolan-") == 0) {
                break;
            }
        }
        CNamedRecord record;
        // Files with the extension wcgi now run as Windows-CGI programs.
        record.m_dwFlag = CNamedRecord::RUNNER_WINDOWS_CGI;
        Settings().m_HandlerRecords.SetAt("wcgi", record);
        WriteFile("dump.wcgi", kDumpScript);
        ::chmod((DocumentRoot() + "/dump.wcgi").c_str(), 0755);
        // The account that the credentials header logs in with; the profile test expects this name
        // and password back.
        Settings().m_Users.SetAt("alice", "secret");
    }
};

TEST_P(WindowsCgiTest, ProfileDescribesTheRequest) {
    Settings().m_strServerAdmin = "admin@example.invalid";
    Start();
    // The path behind the program's name becomes the logical path "/more", and below the document
    // root the physical path. The text after the question mark is the query.
    const HttpResponse response =
        Get(std::string("GET /dump.wcgi/more?word HTTP/1.0\r\n") + kAliceCredentials +
            "X-Test: 1\r\nAccept: image/gif\r\nAccept: text/html level\r\nUser-Agent: UA/1\r\n"
            "Referer: http://r.invalid/\r\n\r\n");
    ASSERT_EQ(200, response.Status());
    const Profile profile = ParseProfile(response.strBody);
    struct Key {
        const char* section;
        const char* key;
        std::string value;
    } const kKeys[] = {
        {"CGI", "Request Protocol", "HTTP/1.0"},
        {"CGI", "Request Method", "GET"},
        {"CGI", "Executable Path", "/dump.wcgi"},
        {"CGI", "Logical Path", "/more"},
        {"CGI", "Physical Path", DocumentRoot() + "/more"},
        {"CGI", "Query String", "word"},
        {"CGI", "User Agent", "UA/1"},
        {"CGI", "Referer", "http://r.invalid/"},
        {"CGI", "Content Length", "<none>"},
        {"CGI", "Server Port", std::to_string(Port())},
        {"CGI", "Server Admin", "admin@example.invalid"},
        {"CGI", "Remote Address", "127.0.0.1"},
        {"CGI", "Remote Host", "<none>"},
        {"CGI", "Authentication Method", "Basic"},
        {"CGI", "Authenticated Username", "alice"},
        {"CGI", "Authenticated Password", "secret"},
        {"System", "Debug Mode", "No"},
        {"Accept", "image/gif", "Yes"},
        {"Accept", "text/html", "level"},
        {"Extra Headers", "X-Test", "1"},
        {"Extra Headers", "Authorization", "<none>"},
        {"Facts", "Arguments", "4"},
        {"Facts", "Word1", "word"},
    };
    for (const Key& k : kKeys) {
        EXPECT_EQ(k.value, Entry(profile, k.section, k.key)) << k.section << " / " << k.key;
    }
    EXPECT_EQ(0u, profile.count("Form Literal"));
    EXPECT_NE("<none>", Entry(profile, "System", "Output File"));
    // Has to hold before the wait below reads through the pointer.
    ASSERT_NE(nullptr, Service()->m_pStatus);
    // The service's threads update the counter while this thread polls it, hence the atomic load.
    // The wait allows for a count that comes after the response.
    EXPECT_TRUE(test_support::WaitUntil([&] {
        return std::atomic_ref<DWORD>(Service()->m_pStatus->m_nServiceCounter2).load() == 1;
    }));
    EXPECT_TRUE(test_support::WaitUntil([] { return RunDirectoriesLeft() == 0; }));
}

TEST_P(WindowsCgiTest, QueriesWithAndWithoutEquals) {
    Start();
    struct Case {
        const char* query;
        const char* queryString;
        const char* word;
    } const kCases[] = {{"a=b", "", "a=b"}, {"word", "word", "word"}, {"x%2By", "x%2By", "x+y"}};
    // A query with an equals sign reaches the program only as an argument, and its Query String is
    // present but empty. Without one it appears in both places: raw in the profile as "x%2By",
    // decoded on the command line as "x+y".
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const HttpResponse response =
            Get(std::string("GET /dump.wcgi?") + c.query + " HTTP/1.0\r\n\r\n");
        const Profile profile = ParseProfile(response.strBody);
        EXPECT_EQ(c.queryString, Entry(profile, "CGI", "Query String"));
        EXPECT_EQ(c.word, Entry(profile, "Facts", "Word1"));
        EXPECT_EQ(0u, profile.count("Form Literal"));
    }
}

TEST_P(WindowsCgiTest, FormFieldsBySize) {
    Start();
    const std::string medium(300, 'm');
    const std::string huge(70000, 'h');
    // The names x, x and X count as one repeated name regardless of case, so the later two get the
    // suffixes _1 and _2 while keeping their own spelling. "+a+" decodes to an a between two
    // blanks, and "%41" to A.
    const std::string body =
        "x=1&x=2&X=3&medium=" + medium + "&spaced=+a+&huge=" + huge + "&q%3Dx=bad&after=%41";
    const HttpResponse response =
        Get("POST /dump.wcgi HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(200, response.Status());
    const Profile profile = ParseProfile(response.strBody);
    EXPECT_EQ("1", Entry(profile, "Form Literal", "x"));
    EXPECT_EQ("2", Entry(profile, "Form Literal", "x_1"));
    EXPECT_EQ("3", Entry(profile, "Form Literal", "X_2"));
    EXPECT_EQ("A", Entry(profile, "Form Literal", "after"));
    EXPECT_EQ("<none>", Entry(profile, "Form Literal", "q=x"));
    EXPECT_EQ(std::to_string(body.size()), Entry(profile, "CGI", "Content Length"));
    // 300 characters, and a value with blanks at its ends, go to files of their own.
    const std::string external = Entry(profile, "Form External", "medium");
    // The entry holds the file's path, a blank and the length, so the text from the first blank on
    // is " 300".
    EXPECT_EQ(" 300", external.substr(external.find(' ')));
    // Here the script has measured the file itself, which shows that the length in the profile
    // matches what was written.
    EXPECT_EQ("300", Entry(profile, "Facts", "Size medium"));
    EXPECT_EQ("3", Entry(profile, "Facts", "Size spaced"));
    // Adding 5 skips "huge=", so the offset is that of the value's first byte in the request body.
    // The entry gives this offset and the length, and the value stays in the content file.
    const size_t nHugeOffset = body.find("huge=") + 5;
    EXPECT_EQ(std::to_string(nHugeOffset) + " 70000", Entry(profile, "Form Huge", "huge"));
    EXPECT_TRUE(test_support::WaitUntil([] { return RunDirectoriesLeft() == 0; }));
}

TEST_P(WindowsCgiTest, GmtOffsetFollowsTheTimeZone) {
    const char* pszSaved = std::getenv("TZ");
    // Copied before TZ is changed, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = pszSaved != nullptr ? pszSaved : "";
    ::setenv("TZ", "PST8", 1);
    Start();
    const HttpResponse response = Get("GET /dump.wcgi?x HTTP/1.0\r\n\r\n");
    // Restored before the result is checked, so later tests see the old zone. A variable that was
    // not set is removed again, since an empty TZ is not the same as none.
    if (pszSaved != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    // PST8 is eight hours west of GMT without summer time: 8 * 3600 = 28800 seconds, negative to
    // the west.
    EXPECT_EQ("-28800", Entry(ParseProfile(response.strBody), "System", "GMT Offset"));
}

TEST_P(WindowsCgiTest, ProgramRunningPastTheTimeOutGets500) {
    WriteFile("slow.wcgi", "#!/bin/sh\nsleep 30\n");
    ::chmod((DocumentRoot() + "/slow.wcgi").c_str(), 0755);
    // Far below the script's sleep of 30 seconds, so the limit ends the run and not the script
    // itself.
    Settings().m_nCgiTimeout = 1;
    Start();
    const HttpResponse response = Get("GET /slow.wcgi?x HTTP/1.0\r\n\r\n");
    EXPECT_EQ(500, response.Status());
    EXPECT_NE(std::string::npos, response.strBody.find("CGI Error"));
    // A run cut off by the time-out must leave no directory behind either.
    EXPECT_TRUE(test_support::WaitUntil([] { return RunDirectoriesLeft() == 0; }));
}

TEST_P(WindowsCgiTest, RunFilesArePrivateToTheAccount) {
    Start();
    const HttpResponse response = Get("GET /dump.wcgi?x HTTP/1.0\r\n\r\n");
    const Profile profile = ParseProfile(response.strBody);
    // Where the platform can log on another account, programs run under the default one. Otherwise
    // the name stays empty, and the files belong to the account of the server itself.
    std::string owner = platform::IsLogonSupported() ? core::kDefaultProgramAccount : "";
    if (owner.empty()) {
        platform::TokenIdentity self;
        platform::GetServerIdentity(&self);
        owner = self.strUser.Str();
    }
    // stat prints the octal mode and the owner: 600 and 700 leave group and others without any
    // access.
    EXPECT_EQ("600 " + owner, Entry(profile, "Facts", "Profile"));
    EXPECT_EQ("700 " + owner, Entry(profile, "Facts", "Directory"));
}

TEST_P(WindowsCgiTest, OtherConnectionsAreAnsweredWhileAStartWaitsForTheServiceMutex) {
    SetPortThreads(1);  // every connection fiber on one thread
    WriteFile("plain.txt", "plain");
    Start();
    // Held through a pointer so that the lock can be released in the middle of the test.
    auto pHeld = std::make_unique<core::ConnectionLockHolder>(Service()->m_ServiceMutex, INFINITE);
    ASSERT_TRUE(pHeld->IsAcquired());
    test_support::HttpClient waiting;
    ASSERT_TRUE(waiting.Connect(Port()));
    // Only sent, not read: the answer cannot come before the mutex is free, and reading here would
    // block the test.
    ASSERT_TRUE(waiting.Send("GET /dump.wcgi?x HTTP/1.0\r\n\r\n"));
    // Once a waiter is counted, the start is known to be stuck on the mutex. Without this wait the
    // plain request below might be answered before the other one ever blocked.
    ASSERT_TRUE(
        test_support::WaitUntil([&] { return Service()->m_ServiceMutex.GetWaiterCount() > 0; }));
    // The only port thread can answer this only if the waiting start gives up the thread and does
    // not block it.
    EXPECT_EQ("plain", Get("GET /plain.txt HTTP/1.0\r\n\r\n").strBody);
    pHeld.reset();
    // After the release the first connection carries on and gets its complete response.
    const HttpResponse response = waiting.Read();
    EXPECT_EQ(200, response.Status());
    EXPECT_EQ("x", Entry(ParseProfile(response.strBody), "Facts", "Word1"));
}

INSTANTIATE_TEST_SUITE_P(Models, WindowsCgiTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);
