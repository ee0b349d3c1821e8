/*
 * Checks that counters count exactly, load from the registry and are saved back to it. The first
 * tests work through templates in one process and look at the stored values directly. The server
 * test counts over HTTP from many threads, stops the service, frees the modules so that the counts
 * are written, reads them with a separate process and then starts again. The order of freeing,
 * reading and rebuilding is what shows that the number really went through the registry.
 */
#include "tags/counter_tags.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/registry_keys.h"
#include "platform/registry/registry.h"
#include "tags/module_registrars.h"
#include "tags/tag_modules.h"
#include "templates/handler_scope.h"
#include "templates/variable_scope.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_registry.h"
#include "tests/support/template_fixture.h"

// POSIX leaves this declaration to the program; posix_spawn is given it so that the child inherits
// the environment.
extern char** environ;

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::HttpServerTest;
using test_support::ScopedKey;
using test_support::ServerModel;
using test_support::TemplateFixture;
using test_support::TempRegistry;

// Creates the key if needed, so it works on an empty registry. The size is in bytes and is stored
// as given, which lets a test plant values that are too long. A failed ASSERT leaves this helper
// only, not the calling test.
void SetRegistryValue(const char* name, DWORD type, const void* data, DWORD size) {
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, CountersKey, key.Out()));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size));
}

bool HasRegistryValue(const char* name) {
    ScopedKey key;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, CountersKey, key.Out()) != ERROR_SUCCESS) {
        return false;
    }
    // With null for type, data and size the query only tells whether the value exists.
    return RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The steps share one fixture and build on each other, so their order matters: new goes 0, 0, 1,
// 2, is set to 5, and then reaches 6.
TEST(CounterTagTest, CountsSetsAndReads) {
    TemplateFixture t;
    const struct {
        const char* text;
        const char* expected;
    } steps[] = {
        {"%counter(new,-1)", "0"},  // a read creates nothing
        {"%counter(new,-1)", "0"},   {"%counter(new)", "1"},
        {"%counter(New)", "2"},  // names differ only in case: one counter
        {"%counter(NEW,5)", "5"},    {"%counter(new)", "6"},
        {"%counter(new,junk)", "0"},  // no number: set to 0
        {"%counter()", "1"},          // the default counter
        {"%counter%", "2"},          {"%counter(default,-1)", "2"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(step.expected, t.Expand(step.text)) << step.text;
    }
    // The longest name accepted has 255 characters. For 256 the tag fails, and %try turns the
    // failure into its error code as ordinary output.
    const auto tooLong = t.Run("%try(%counter(" + std::string(256, 'n') + "),%errorcode%)");
    EXPECT_EQ("87", tooLong.output);
    EXPECT_EQ("1", t.Expand("%counter(" + std::string(255, 'n') + ")"));
}

TEST(CounterTagTest, LoadSkipsWhatIsNoCounterAndASaveRemovesIt) {
    // Created before both fixtures and destroyed after them, so the second one loads what the
    // first one saved.
    TempRegistry registry;
    const DWORD seven = 7;
    const DWORD three = 3;
    const DWORD nine = 9;
    // Eight bytes don't fit a counter, so this value is skipped on loading and reads as 0, like an
    // unknown name.
    const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string longName(70, 'l');
    SetRegistryValue("a", REG_DWORD, &seven, 4);
    SetRegistryValue("big", REG_BINARY, eight, 8);
    SetRegistryValue("z", REG_BINARY, &three, 4);  // another type that fits is read
    SetRegistryValue(longName.c_str(), REG_DWORD, &nine, 4);
    {
        TemplateFixture t;
        EXPECT_EQ("7|3|9|0", t.Expand("%counter(a,-1)|%counter(z,-1)|%counter(" + longName +
                                      ",-1)|%counter(big,-1)"));
        EXPECT_TRUE(HasRegistryValue("big"));  // nothing counted: nothing written
        // This one count is the change that causes a save. Saving drops what wasn't loaded as a
        // counter, which is why big is gone afterwards.
        EXPECT_EQ("8", t.Expand("%counter(a)"));
    }  // the handler goes: saved
    EXPECT_FALSE(HasRegistryValue("big"));
    // A new fixture has to load from the registry. It finds the changed counter at 8, and the two
    // that were only read must have survived the save as well.
    TemplateFixture again;
    EXPECT_EQ("8|3|9", again.Expand("%counter(a,-1)|%counter(z,-1)|%counter(" + longName + ",-1)"));
}

// Runs portolan-reg in a process of its own and returns what it printed.
std::string RegistryToolOutput(const std::string& database, const std::string& directory,
                               std::vector<std::string> args) {
    const std::string program = std::string(PORTOLAN_BINARY_DIR) + "/portolan-reg";
    const std::string outputPath = directory + "/portolan-reg.out";
    // This has to come before the pointers are collected below, because inserting can move the
    // strings.
    args.insert(args.begin(), {program, "--registry", database});
    std::vector<char*> argv;
    for (auto& arg : args) {
        // posix_spawn wants writable char pointers; args is a copy owned by this function and
        // stays alive until the child has started.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output, descriptor 1, to the file, emptying any earlier result
    // first.
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself; when it fails there is no child to wait for.
    if (rc != 0) {
        return "spawn failed";
    }
    int status = 0;
    // Waiting first makes sure the output is complete before it is read, and reaps the child.
    waitpid(pid, &status, 0);
    std::ifstream in(outputPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CounterServerTest : public HttpServerTest {};

// 16 clients with 500 requests each must give exactly 8000; a lost update between threads would
// leave the count lower.
TEST_P(CounterServerTest, ParallelCountsAreExactAndSurviveARestartAndAProcess) {
    WriteFile("count.html", "%SCRIPT%%counter(hits)");
    WriteFile("read.html", "%SCRIPT%%counter(hits,-1)");
    Start();
    constexpr int kClients = 16;
    constexpr int kCounts = 500;
    // Shared by the client threads, which only count failures; the main thread checks the sum
    // after joining them.
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            HttpClient client;
            if (!client.Connect(Port())) {
                ++failures;
                return;
            }
            for (int n = 0; n < kCounts; ++n) {
                // Keep-Alive lets each client send its requests over one connection, so up to 16
                // connections count at the same time.
                const HttpResponse response =
                    client.Request("GET /count.html HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
                if (response.Status() != 200) {
                    ++failures;
                    return;
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(0, failures.load());
    // The page reads with -1, so checking the total doesn't change it.
    EXPECT_EQ(std::to_string(kClients * kCounts), Get("GET /read.html HTTP/1.0\r\n\r\n").strBody);

    // A stop saves; a new process reads what was saved.
    StopService();
    // Freeing the modules makes the counter handler write its values, so this must come before the
    // tool reads the database.
    FreeHandlerModules(tags::TagModules());
    EXPECT_NE(std::string::npos,
              RegistryToolOutput(m_registry.DatabasePath(), Directory(),
                                 {"get", std::string("HKEY_LOCAL_MACHINE\\") + CountersKey, "hits"})
                  .find(std::to_string(kClients * kCounts)));

    // The next start loads them again.
    BuildHandlerScope(&g_HandlerScope, tags::TagModules());
    // The handlers were freed above, so the scope has to be rebuilt before the service starts. The
    // first request then counts on from the loaded 8000 and answers 8001.
    Start();
    EXPECT_EQ(std::to_string(kClients * kCounts + 1),
              Get("GET /count.html HTTP/1.0\r\n\r\n").strBody);
}

// Runs the test once for each of the two server models, as their threads reach the counters in
// different ways.
INSTANTIATE_TEST_SUITE_P(Models, CounterServerTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
