/*
 * Checks how the event log's path is chosen and its directory made. An explicit path, set directly
 * or taken from the command line, goes before the default, which depends on the user and
 * XDG_STATE_HOME. The path is state of the whole process, so the tests that set it put it back to
 * empty.
 */
#include "platform/event_log_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_directory.h"

namespace {

TEST(EventLogPathTest, DefaultFollowsTheUser) {
    const char* saved = std::getenv("XDG_STATE_HOME");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string savedValue = saved != nullptr ? saved : "";
    setenv("XDG_STATE_HOME", "/state/here", 1);
    // Root gets the system path even though XDG_STATE_HOME is set.
    if (geteuid() == 0) {
        EXPECT_EQ(platform::DefaultEventLogPath(), "/var/log/portolan/events.log");
    } else {
        EXPECT_EQ(platform::DefaultEventLogPath(), "/state/here/portolan/events.log");
        setenv("XDG_STATE_HOME", "relative", 1);  // ignored, as the XDG rules say
        // Only the tail is compared, since what comes before it differs from user to user.
        EXPECT_NE(platform::DefaultEventLogPath().find("/.local/state/portolan/events.log"),
                  std::string::npos);
    }
    // A variable that was unset is removed again, not left empty, so later tests see the
    // environment they would have seen.
    if (saved != nullptr) {
        setenv("XDG_STATE_HOME", savedValue.c_str(), 1);
    } else {
        unsetenv("XDG_STATE_HOME");
    }
}

TEST(EventLogPathTest, ExplicitPathWinsUntilReset) {
    platform::SetEventLogPath("/tmp/x/events.log");
    EXPECT_EQ(platform::GetEventLogPath(), "/tmp/x/events.log");
    platform::SetEventLogPath("");
    EXPECT_EQ(platform::GetEventLogPath(), platform::DefaultEventLogPath());
}

TEST(EventLogPathTest, OptionIsTakenFromTheArguments) {
    struct Case {
        std::vector<std::string> args;
        bool bOk;
        std::vector<std::string> rest;
        std::string path;
    };
    // In the third case both spellings are given: both are removed from the arguments and the
    // later one, "/c", wins.
    const Case cases[] = {
        {{"prog", "--event-log", "/a/e.log", "x"}, true, {"prog", "x"}, "/a/e.log"},
        {{"prog", "--event-log=/b/e.log"}, true, {"prog"}, "/b/e.log"},
        {{"prog", "--event-log", "/a", "--event-log=/c"}, true, {"prog"}, "/c"},
        {{"prog", "other"}, true, {"prog", "other"}, ""},
        {{"prog", "--event-log"}, false, {}, ""},
        {{"prog", "--event-log="}, false, {}, ""},
    };
    for (const Case& c : cases) {
        // Otherwise the "/c" of the third case would still be set in the fourth, which expects the
        // default.
        platform::SetEventLogPath("");
        std::vector<std::string> args = c.args;
        std::string error;
        EXPECT_EQ(platform::TakeEventLogOption(args, error), c.bOk) << c.args.back();
        if (c.bOk) {
            EXPECT_EQ(args, c.rest);
            EXPECT_EQ(platform::GetEventLogPath(),
                      c.path.empty() ? platform::DefaultEventLogPath() : c.path);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    platform::SetEventLogPath("");
}

TEST(EventLogPathTest, DirectoriesAreCreated) {
    const test_support::TempDirectory directory;
    const std::string pattern = directory.Path();
    const std::string path = directory.File("a/b/events.log");
    EXPECT_TRUE(platform::CreateEventLogDirectory(path));
    EXPECT_TRUE(std::filesystem::is_directory(pattern + "/a/b"));
    // Only the parent directories are made, not the log file.
    EXPECT_FALSE(std::filesystem::exists(path));
    // /dev/null is not a directory, so nothing can be made below it, even by root.
    EXPECT_FALSE(platform::CreateEventLogDirectory("/dev/null/sub/events.log"));
}

}  // namespace
