/*
 * Expands pages that call the %runprogram tag and checks what lands in the output, mostly with a
 * helper program whose first argument picks its behaviour. Call builds the tag text, the fixture
 * expands it, and a test then compares the output, the budget outcome or the error code. The time
 * limits and the thread token live outside the fixture, so a test that changes them also has to
 * put them back.
 */
#include "tags/run_program_tag.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/thread_token.h"
#include "platform/handles.h"
#include "platform/identity.h"
#include "platform/types.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/temp_directory.h"
#include "tests/support/template_fixture.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::TemplateFixture;

// The helper is taken from the build tree, so it must be built before these tests run.
std::string Child() {
    return std::string(PORTOLAN_BINARY_DIR) + "/tests/runprog_child";
}

// A call of the tag on the test child with the given arguments.
std::string Call(const std::string& arguments, const std::string& directory = "") {
    // Program and arguments form one quoted tag argument, so a quote inside must arrive as \" and
    // a literal percent sign as %%. Call("pwd", "/tmp") gives %runprogram("<child> pwd",/tmp).
    std::string text = "%runprogram(\"" + Child() + " " + arguments + "\"";
    // An empty directory leaves the second tag argument out altogether instead of passing an empty
    // one.
    if (!directory.empty()) {
        text += "," + directory;
    }
    return text + ")";
}

// Any failure of stat counts as absent, a denied access as well as a missing file.
bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

class RunProgramTagTest : public testing::Test {
  protected:
    // Shorter limits for one test (0: the default).
    static test_support::ScopedSetting Limits(DWORD dwOutputLimitMs, DWORD dwEndWaitMs) {
        // The values are captured by copy because the parameters are gone once Limits returns.
        // Keep the result in a named variable: a discarded temporary would end before the page is
        // expanded.
        return test_support::ScopedSetting(
            [=] { templates::SetRunProgramLimitsForTesting(dwOutputLimitMs, dwEndWaitMs); },
            [] { templates::SetRunProgramLimitsForTesting(0, 0); });
    }
    TemplateFixture t;
};

TEST_F(RunProgramTagTest, OutputIsExpandedInThePageScope) {
    t.SetText("name", "value of name");
    // In the first row %%name%% reaches the child as %name%, and only the expansion of its output
    // turns that into the value. In the second the inner quotes keep both blanks in one argument.
    const struct {
        std::string text;
        std::string output;
    } cases[] = {
        {"[" + Call("print %%name%%") + "]", "[value of name]"},
        {"[" + Call("print \\\"two  words\\\"") + "]", "[two  words]"},
        {"[" + Call("stderr only-on-error") + "]", "[]"},
        {"[" + Call("print") + "]", "[]"},   // writes nothing
        {"[" + Call("stdin") + "]", "[0]"},  // its input is /dev/null
        {"[" + Call("pwd", "/tmp") + "]", "[/tmp]"},
        {"[%runprogram()]", "[]"},
        {"[%runprogram(\" \")]", "[]"},
        {"[%runprogram%]", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(t.Expand(c.text), c.output);
    }
}

TEST_F(RunProgramTagTest, ProgramsWithoutPathAreFoundOnThePath) {
    // The run of blanks only separates two words, which echo joins with a single one; its newline
    // stays in the output.
    EXPECT_EQ(t.Expand("[%runprogram(\"echo hello   there\")]"), "[hello there\n]");
    // The words go to the program as they are: no shell sees them.
    EXPECT_EQ(t.Expand("[%runprogram(\"echo $HOME;ls *\")]"), "[$HOME;ls *\n]");
}

TEST_F(RunProgramTagTest, LargeOutputIsCollectedWhole) {
    const std::string output = t.Expand(Call("big 204800"));
    ASSERT_EQ(output.size(), 204800u);
    // The step samples 50 places. As 4099 % 26 is 17, neighbouring samples expect different
    // letters (a, then r), so shifted or repeated blocks show up.
    for (size_t i = 0; i < output.size(); i += 4099) {
        ASSERT_EQ(output[i], static_cast<char>('a' + i % 26)) << i;
    }
}

TEST_F(RunProgramTagTest, OutputCountsAgainstTheBudget) {
    templates::BudgetSettings settings;
    settings.maxOutputBytes = 100000;
    t.Settings() = settings;
    // Run is used instead of Expand because the test needs the outcome and the limit that was hit:
    // 204800 bytes against 100000.
    const TemplateFixture::Result result = t.Run(Call("big 204800"));
    EXPECT_EQ(result.outcome, TemplateFixture::Outcome::kBudgetExceeded);
    EXPECT_EQ(result.limit, templates::BudgetLimit::kOutput);
}

TEST_F(RunProgramTagTest, FailuresReportTheError) {
    const test_support::TempDirectory directory;
    // The file exists, but mode 0644 leaves no execute bit, so starting it fails even for root.
    directory.Write("plain", "#!/bin/sh\n");
    const std::string path = directory.File("plain");
    ::chmod(path.c_str(), 0644);
    const std::string missing = "%runprogram(/nonexistent/program)";
    const std::string notExecutable = std::string("%runprogram(") + path + ")";
    const std::string badDirectory = Call("pwd", "/nonexistent/directory");
    for (const std::string& text : {missing, notExecutable, badDirectory}) {
        SCOPED_TRACE(text);
        const std::string line = t.Expand(text);
        EXPECT_NE(line.find("EXEC"), std::string::npos) << line;
        const TemplateFixture::Result inTry = t.Run("%try(" + text + ")");
        EXPECT_EQ(inTry.outcome, TemplateFixture::Outcome::kCompleted);
        const TemplateFixture::Result error = [&] {
            TemplateFixture inner;
            return inner.Run("%try(" + text + ",[%errortext%/%errorcode%])");
        }();
        // The slash right after EXEC shows that the error text is exactly that word.
        EXPECT_EQ(error.output.substr(0, 6), "[EXEC/") << error.output;
    }
    EXPECT_EQ(t.Expand("%try(" + missing + ",%errorcode%)"), "2");
    EXPECT_EQ(t.Expand("%try(%runprogram(nonexistent-program-name),%errorcode%)"), "2");
    EXPECT_EQ(t.Expand("%try(" + notExecutable + ",%errorcode%)"), "5");
    EXPECT_NE(t.Expand(missing).find("2"), std::string::npos);
}

TEST_F(RunProgramTagTest, TagErrorOutsideTryEndsNothing) {
    const std::string output = t.Expand("before%runprogram(/nonexistent/program)after");
    EXPECT_EQ(output.substr(0, 6), "before");
    EXPECT_EQ(output.substr(output.size() - 5), "after");
}

TEST_F(RunProgramTagTest, ProgramThatKeepsRunningIsWaitedForThenLeftToTheReaper) {
    // The child lingers for 3000 ms but the page waits only 300, so the checks below run while it
    // is still alive.
    const auto limits = Limits(0, 300);
    const test_support::TempDirectory directory;
    ::chmod(directory.Path().c_str(), 0777);  // the program may run as another account
    const std::string marker = directory.File("ended");
    const std::string pid = t.Expand(Call("linger " + marker + " 3000"));
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(Exists(marker));  // the page did not wait for its end: it still runs
    EXPECT_TRUE(Exists("/proc/" + pid));
    // It ends on its own and is reaped (a zombie would keep its /proc entry).
    EXPECT_TRUE(test_support::WaitUntil([&] { return Exists(marker); }));
    EXPECT_TRUE(test_support::WaitUntil([&] { return !Exists("/proc/" + pid); }));
}

TEST_F(RunProgramTagTest, ProgramThatNeverEndsItsOutputIsKilledAtTheLimit) {
    // Only the output limit is shortened. The page is expanded twice, so the child is started and
    // stopped twice, about 500 ms each time.
    const auto limits = Limits(500, 0);
    const std::string text = Call("hang");
    const std::string line = t.Expand(text);
    EXPECT_NE(line.find("EXEC"), std::string::npos) << line;
    EXPECT_NE(line.find("1460"), std::string::npos) << line;
    EXPECT_EQ(line.find("started"), std::string::npos) << line;
    EXPECT_EQ(t.Expand("%try(" + text + ",%errorcode%)"), "1460");
}

TEST_F(RunProgramTagTest, AsRootProgramsRunAsTheRequestsAccount) {
    if (!platform::IsLogonSupported()) {
        GTEST_SKIP() << "running programs as other accounts needs the tests to run as root";
    }
    ResolveLogonFunctions();
    const HANDLE hToken = platform::CreateTokenForAccount("nobody");
    ASSERT_NE(hToken, nullptr);
    platform::TokenIdentity nobody;
    ASSERT_TRUE(platform::GetTokenIdentity(hToken, &nobody));
    // The same id is expected twice, so an id of 65534 gives "65534 65534".
    const std::string expected =
        std::to_string(nobody.dwUserId) + " " + std::to_string(nobody.dwUserId);
    // The site's account, as the connection thread holds it.
    g_hThreadToken = hToken;
    EXPECT_EQ(t.Expand(Call("whoami")), expected);
    // Clear the global before closing the handle, or it would still name a closed token during the
    // next call.
    g_hThreadToken = nullptr;
    CloseHandle(hToken);
    // Without a token a server running as root never starts a program as root.
    EXPECT_EQ(t.Expand(Call("whoami")), expected);
}

}  // namespace
