// The portolan-reg program, run as its own process on a temporary registry.
//
// The binary is found through $PORTOLAN_REG_BINARY, else the build directory the tests were
// configured in (PORTOLAN_BINARY_DIR, from the compile definitions or the environment), else
// beside or one level above this test executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/password_hash.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_text.h"
#include "tests/support/temp_registry.h"

// POSIX leaves it to the program to declare this. Run hands it to the child, so a variable set
// with setenv in a test reaches the tool.
extern char** environ;

namespace {

using test_support::ScopedKey;

// A path that does not exist gives false as well, so FindTool may list candidates without checking
// them first.
bool IsExecutable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

// Collects the candidates in order of preference and returns the first that can be executed. An
// explicit path that fails this test is passed over for the next candidate, not reported. The
// empty string means none was found, and SetUp then skips the test.
std::string FindTool() {
    std::vector<std::string> candidates;
    if (const char* explicitPath = std::getenv("PORTOLAN_REG_BINARY")) {
        candidates.push_back(explicitPath);
    }
#ifdef PORTOLAN_BINARY_DIR
    candidates.push_back(std::string(PORTOLAN_BINARY_DIR) + "/portolan-reg");
#endif
    if (const char* dir = std::getenv("PORTOLAN_BINARY_DIR")) {
        candidates.push_back(std::string(dir) + "/portolan-reg");
    }
    // readlink writes no terminating zero. The zeroed buffer and the size of one byte less keep
    // self terminated, which the std::string(self) below depends on.
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        // Cuts the file name off: /b/tests/run gives /b/tests, and the candidates are then
        // /b/tests/../portolan-reg and /b/tests/portolan-reg.
        const std::string dir = std::string(self, length).substr(0, std::string(self).rfind('/'));
        candidates.push_back(dir + "/../portolan-reg");
        candidates.push_back(dir + "/portolan-reg");
    }
    for (const std::string& candidate : candidates) {
        if (IsExecutable(candidate)) {
            return candidate;
        }
    }
    return "";
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as the empty string. Binary mode keeps \r\n as it is,
    // which matters when exports are compared byte for byte.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a child is started to read it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// What one run of the tool left behind. Both texts are copies, so they stay valid after the next
// Run overwrites the files they came from.
struct Outcome {
    // Stays -1 when the tool could not be started; 128 stands for an end by other than a normal
    // exit.
    int status = -1;
    std::string out;
    std::string err;
};

// Finds the tool once per test and runs it as a child on the fixture's temporary registry. The
// test process uses the same registry through the Reg functions, so what one side writes the other
// can check.
class PortolanRegTest : public test_support::TempRegistryTest {
  protected:
    void SetUp() override {
        m_tool = FindTool();
        if (m_tool.empty()) {
            GTEST_SKIP() << "portolan-reg is not built (set PORTOLAN_REG_BINARY)";
        }
    }

    // Runs portolan-reg --registry <temp> args..., with input as its standard input.
    Outcome Run(const std::vector<std::string>& args, const std::string& input = "",
                bool withRegistry = true) {
        // The standard streams are files and not pipes, so the child cannot block on a full pipe
        // while Run waits for it and reads nothing.
        const std::string in = RegistryDirectory() + "/stdin";
        const std::string out = RegistryDirectory() + "/stdout";
        const std::string err = RegistryDirectory() + "/stderr";
        WriteFile(in, input);
        std::vector<std::string> words = {m_tool};
        if (withRegistry) {
            // The option goes ahead of the test's own words, so a command and options such as
            // --no-signal follow it.
            words.insert(words.end(), {"--registry", RegistryPath()});
        }
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The loop takes references because argv keeps pointers into the strings of words; a copy
        // would be gone after each pass. From here on words must not change until the child is
        // started.
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        // The argument list has to end with a null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions take place in the child before the tool starts, so the test's own standard
        // streams are left alone.
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        Outcome outcome;
        // posix_spawn reports failure by returning an error number, not -1, so only 0 means there
        // is a child to wait for.
        if (posix_spawn(&pid, m_tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            // The output files are read only after this wait, when the child has finished writing
            // them.
            waitpid(pid, &status, 0);
            outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        }
        posix_spawn_file_actions_destroy(&actions);
        outcome.out = ReadFile(out);
        outcome.err = ReadFile(err);
        return outcome;
    }

    std::string m_tool;
};

// One command line and what it must give. The args leave out the tool's name and the --registry
// option, which Run adds.
struct Step {
    std::vector<std::string> args;
    // In the table below 0 is success, 1 a command that failed on the registry or a file, and 2 a
    // command line that was not accepted, bad values included.
    int status;
    std::string out;          // exact, unless "*" (anything)
    std::string errContains;  // empty: standard error must be empty
    std::string input = "";
};

const char* const kKey = "HKEY_LOCAL_MACHINE\\Software\\Cli";

// The steps share one registry and run in order, so each relies on those before it: "get name"
// finds what "set Name" stored, whatever the case, and the final get fails because the key was
// just deleted. For numbers, 0x2a is 2 * 16 + 10 and reads back as 42, while 4294967296 is one
// more than a dword can hold. The bytes "01,ff 7f" may be separated by commas or spaces and are
// printed with commas.
TEST_F(PortolanRegTest, CommandsWorkTogether) {
    const std::vector<Step> steps = {
        {{"--help"}, 0, "*", ""},
        {{}, 2, "", "no command given"},
        {{"frobnicate"}, 2, "", "unknown command frobnicate"},
        {{"--bogus", "get", kKey}, 2, "", "unknown option --bogus"},
        {{"get", kKey}, 1, "", "cannot open HKEY_LOCAL_MACHINE\\Software\\Cli: not found"},
        {{"set", kKey, "Name", "hello world"}, 0, "", ""},
        {{"get", kKey, "name"}, 0, "hello world\n", ""},
        {{"set", "HKLM\\Software\\Cli", "Num", "--type", "dword", "0x2a"}, 0, "", ""},
        {{"get", kKey, "Num"}, 0, "42\n", ""},
        {{"set", kKey, "Num", "--type", "dword", "-1"}, 2, "", "is not a number"},
        {{"set", kKey, "Num", "--type", "dword", "4294967296"}, 2, "", "is not a number"},
        {{"set", kKey, "Bin", "--type=binary", "01,ff 7f"}, 0, "", ""},
        {{"get", kKey, "Bin"}, 0, "01,ff,7f\n", ""},
        {{"set", kKey, "Bin", "--type", "binary", "0g"}, 2, "", "not a list of hex bytes"},
        {{"set", kKey, "Multi", "--type", "multi", "one", "two"}, 0, "", ""},
        {{"get", kKey, "Multi"}, 0, "one\ntwo\n", ""},
        {{"set", kKey, "Exp", "--type", "expand", "%HOME%\\x"}, 0, "", ""},
        {{"get", kKey, "Exp"}, 0, "%HOME%\\x\n", ""},
        {{"set", kKey, "@", "the default"}, 0, "", ""},
        {{"get", kKey}, 0, "the default\n", ""},
        {{"get", kKey, ""}, 0, "the default\n", ""},
        {{"set", kKey, "Odd", "--type", "qword", "1"}, 2, "", "unknown type \"qword\""},
        {{"set", kKey, "Two", "a", "b"}, 2, "", "exactly one VALUE"},
        {{"set", kKey}, 2, "", "set needs KEY, NAME and VALUE"},
        {{"get", kKey, "missing"}, 1, "", "cannot read \"missing\""},
        {{"get", "HKEY_NOWHERE\\x"}, 1, "", "bad key name"},
        {{"delete", kKey, "Name"}, 0, "", ""},
        {{"get", kKey, "Name"}, 1, "", "not found (error 2)"},
        {{"delete", kKey, "Name"}, 1, "", "not found"},
        {{"delete", "HKLM"}, 1, "", "a root key cannot be deleted"},
        {{"import", "-"},
         0,
         "",
         "",
         "REGEDIT4\n[HKLM\\Software\\Cli\\Sub]\n\"x\"=dword:00000005\n"},
        {{"get", std::string(kKey) + "\\Sub", "x"}, 0, "5\n", ""},
        {{"import", "-"},
         1,
         "",
         "standard input: line 3: expected '=' after the value name",
         "REGEDIT4\n\n\"x\"\n"},
        {{"import", "/no/such/file"}, 1, "", "cannot read /no/such/file"},
        {{"import"}, 2, "", "import needs one FILE"},
        {{"export", "HKLM\\Software\\Missing"}, 1, "", "cannot open"},
        {{"delete", kKey}, 0, "", ""},
        {{"get", kKey}, 1, "", "not found"},
    };
    for (const Step& step : steps) {
        // The arguments joined again, to name the failing step in the messages.
        std::string line;
        for (const std::string& arg : step.args) {
            line += " " + arg;
        }
        const Outcome outcome = Run(step.args, step.input);
        EXPECT_EQ(outcome.status, step.status) << line << "\n" << outcome.err;
        if (step.out != "*") {
            EXPECT_EQ(outcome.out, step.out) << line;
        }
        // An empty text is no wildcard here: such a step has to leave standard error empty.
        if (step.errContains.empty()) {
            EXPECT_EQ(outcome.err, "") << line;
        } else {
            EXPECT_NE(outcome.err.find(step.errContains), std::string::npos) << line << "\n"
                                                                             << outcome.err;
        }
    }
    EXPECT_NE(Run({"--help"}).out.find("usage: portolan-reg"), std::string::npos);
}

// Takes a tree through export, delete and import and compares its description before and after.
// The exported text is also held against the library's own, once from a file and once from
// standard output.
TEST_F(PortolanRegTest, ExportAndImportThroughFilesRebuildTheTree) {
    ScopedKey key, sub;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Tool", key.Out()), ERROR_SUCCESS);
    // Creates Sub on the way to Deeper, so the tree has a key without values in between.
    ASSERT_EQ(RegCreateKeyA(key, "Sub\\Deeper", sub.Out()), ERROR_SUCCESS);
    // Line breaks and quotes are characters that the text form has to carry through unharmed. The
    // zero is added by hand because size() does not count a string's terminator, while the size of
    // a REG_SZ value should.
    const std::string text = std::string("line one\r\nline \"two\"") + '\0';
    ASSERT_EQ(RegSetValueExA(key, "Template", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                             static_cast<DWORD>(text.size())),
              ERROR_SUCCESS);
    const DWORD number = 1234;
    ASSERT_EQ(RegSetValueExA(sub, "Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof number),
              ERROR_SUCCESS);
    // Taken before anything is exported or deleted, as the measure for the imported tree.
    const std::string before =
        test_support::DescribeRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Tool");
    const std::string file = RegistryDirectory() + "/tool.reg";
    ASSERT_EQ(Run({"export", "HKLM\\Software\\Tool", file}).status, 0);
    std::string expected, error;
    ASSERT_TRUE(platform::ExportRegistryText("HKLM\\Software\\Tool", expected, error)) << error;
    EXPECT_EQ(ReadFile(file), expected);
    EXPECT_EQ(Run({"export", "HKLM\\Software\\Tool"}).out, expected);

    // Removes the key with everything below it. The check for "<missing>" then makes sure that the
    // later match comes from the import and not from leftovers.
    ASSERT_EQ(Run({"delete", "HKLM\\Software\\Tool"}).status, 0);
    EXPECT_EQ(test_support::DescribeRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Tool"),
              "<missing>");
    const Outcome imported = Run({"import", file});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(test_support::DescribeRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Tool"), before);
}

TEST_F(PortolanRegTest, TheEnvironmentNamesTheRegistryWithoutTheOption) {
    setenv("PORTOLAN_REGISTRY", RegistryPath().c_str(), 1);
    // The false leaves out --registry, so the environment variable is all that points the tool to
    // the temporary registry.
    const Outcome set = Run({"set", "HKCU\\Env", "v", "from env"}, "", false);
    // Comes before the ASSERT, which may leave the test, so the variable does not stay set for
    // later tests.
    unsetenv("PORTOLAN_REGISTRY");
    ASSERT_EQ(set.status, 0) << set.err;
    ScopedKey key;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Env", key.Out()), ERROR_SUCCESS);
    char value[32];
    DWORD size = sizeof value;
    ASSERT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, reinterpret_cast<LPBYTE>(value), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(value, "from env");
}

// set-password stores a crypt hash under the lower-cased user name, never the password.
TEST_F(PortolanRegTest, SetPasswordStoresAHashNeverTheClearText) {
    const char* const kUsers = "HKLM\\Software\\Portolan\\Users";
    // The password arrives as a line on standard input. Its line end is not part of the password:
    // the check below succeeds with "s3cret word" alone, and fails with "s3cret", so the whole
    // line counts.
    const Outcome set = Run({"set-password", kUsers, "Alice"}, "s3cret word\n");
    ASSERT_EQ(set.status, 0) << set.err;
    const Outcome stored = Run({"get", kUsers, "alice"});
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.out.find("s3cret"), std::string::npos);
    std::string hash = stored.out;
    // get ends its output with a line break, which is not part of the stored hash.
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) {
        hash.pop_back();
    }
    EXPECT_TRUE(platform::IsPasswordHash(hash)) << hash;
    EXPECT_TRUE(platform::VerifyPasswordHash("s3cret word", hash));
    EXPECT_FALSE(platform::VerifyPasswordHash("s3cret", hash));

    // An empty line stores the empty password, which stays the empty text.
    ASSERT_EQ(Run({"set-password", kUsers, "bob"}, "\n").status, 0);
    // get prints the value and a line break, so a lone "\n" means that the stored value is empty
    // and no hash was made.
    EXPECT_EQ(Run({"get", kUsers, "bob"}).out, "\n");
    EXPECT_EQ(Run({"set-password", kUsers}).status, 2);
}

// Watches the ChangeCounter value around each command. It must change after a write below the
// Configuration key and stay the same after reads, failed writes, writes elsewhere and writes with
// --no-signal.
TEST_F(PortolanRegTest, WritesBelowTheConfigurationRaiseTheChangeCounter) {
    const std::string kConfig = "HKLM\\SOFTWARE\\Portolan\\Configuration";
    const std::string import = RegistryDirectory() + "/change.reg";
    WriteFile(import,
              "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP]"
              "\r\n\"Imported\"=\"yes\"\r\n");
    const std::string outside = RegistryDirectory() + "/outside.reg";
    WriteFile(outside, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"A\"=\"b\"\r\n");
    // Creates the configuration without signalling, so the counter does not exist yet and reading
    // it fails with status 1.
    ASSERT_EQ(Run({"--no-signal", "set", kConfig + "\\HTTP", "First", "1"}).status, 0);
    ASSERT_EQ(Run({"get", kConfig, "ChangeCounter"}).status, 1);  // not signalled yet
    // The order matters: Port must be set before it can be deleted as a value, and the HTTP key
    // must still be there when it is deleted as a whole.
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool bRaises;
    } kCases[] = {
        {"set", {"set", kConfig + "\\HTTP", "Port", "--type", "dword", "8081"}, true},
        {"import", {"import", import}, true},
        {"delete a value", {"delete", kConfig + "\\HTTP", "Port"}, true},
        {"delete a key", {"delete", kConfig + "\\HTTP"}, true},
        {"set-password", {"set-password", kConfig + "\\Users", "alice"}, true},
        {"outside", {"set", "HKLM\\SOFTWARE\\Other", "A", "b"}, false},
        {"import outside", {"import", outside}, false},
        {"a read", {"get", kConfig, "ChangeCounter"}, false},
        {"turned off", {"--no-signal", "set", kConfig, "B", "c"}, false},
        {"a failed write", {"delete", kConfig + "\\Missing"}, false},
    };
    // Starts empty, as there is no counter yet. The first case has to be one that raises it, since
    // every later comparison needs a counter that exists.
    std::string before;
    for (const auto& c : kCases) {
        // The input is the password line for set-password; each case gets it to keep the loop
        // uniform.
        const Outcome write = Run(c.args, "secret\n");
        // This read must not raise the counter itself, or the cases that expect no change would
        // fail.
        const std::string after = Run({"get", kConfig, "ChangeCounter"}).out;
        EXPECT_FALSE(after.empty()) << c.what;
        if (c.bRaises) {
            EXPECT_NE(before, after) << c.what;  // each rise is at least one
        } else {
            EXPECT_EQ(before, after) << c.what;
        }
        before = after;
    }
}

}  // namespace
