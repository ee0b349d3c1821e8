// The tag modules, loaded by real server starts from the test registry's module list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "config/registry_keys.h"
#include "platform/registry/registry.h"
#include "server/server_control.h"
#include "templates/handler_scope.h"
#include "templates/tag_error.h"
#include "templates/variable_scope.h"
#include "tests/support/line_service.h"

namespace {

// The build directory has to be an absolute path, because the loader refuses relative ones, as the
// test of refused files below shows.
std::string Module(int nVariant) {
    return std::string(PORTOLAN_BINARY_DIR) + "/tests/modules/tag_module_" +
           std::to_string(nVariant) + ".so";
}

// Looks for the path in the memory map of this very process, which works because the server under
// test runs inside the test program. If the map cannot be read, the text is empty and the answer
// is false.
bool IsMapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)),
                           std::istreambuf_iterator<char>());
    return text.find(path) != std::string::npos;
}

class TagDllsTest : public test_support::LineServiceTest {
  protected:
    // Stops the server for tests that end, or leave early on a failed ASSERT, while it is still
    // running. A test that has already stopped it gets a second StopServer call here. This runs
    // before the base fixture is torn down.
    ~TagDllsTest() override { StopServer(); }

    // Lists the modules under the module key, in this order of enumeration.
    static void ListModules(const std::vector<std::string>& paths) {
        HKEY hKey = nullptr;
        // A failed ASSERT returns from this helper only, and the calling test goes on.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, TagDllsKey, &hKey));
        for (const std::string& path : paths) {
            // The path is the name of the value, not its data. The data is an empty string, whose
            // single byte is the terminating NUL.
            RegSetValueExA(hKey, path.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
        }
        RegCloseKey(hKey);
    }
    // The names under the module key in the order the loader sees them.
    static std::vector<std::string> Enumerated() {
        std::vector<std::string> names;
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TagDllsKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
            return names;
        }
        for (DWORD i = 0;; ++i) {
            char szName[300];
            // The call overwrites this with the length of the name it found, so it must be set
            // back to the full buffer size for each index.
            DWORD cchName = sizeof szName;
            // Any result but success ends the loop, whether the list is finished or a name does
            // not fit the buffer.
            if (RegEnumValueA(hKey, i, szName, &cchName, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            names.push_back(szName);
        }
        RegCloseKey(hKey);
        return names;
    }
    static std::string Expand(const std::string& text) {
        // Each call gets a new page scope under the handler scope, so module tags are found
        // through the parent and nothing defined on one page reaches the next.
        CVariableScope page(&g_HandlerScope);
        page.SetText("pagevar", "page value");
        CTextBuffer out;
        page.Expand(&out, text.data(), static_cast<int>(text.size()));
        return std::string(out.GetData(), out.GetLength());
    }
    static bool Bound(const char* name) {
        return g_HandlerScope.FindValue(name, nullptr) != nullptr;
    }
};

TEST_F(TagDllsTest, ModuleTagsReplaceBuiltInTagsAndTheLaterModuleWins) {
    ListModules({Module(1), Module(2)});
    ASSERT_EQ(0, StartServer());
    EXPECT_EQ(Expand("%pathjoin(a,b)"), "module-tag");
    EXPECT_EQ(Expand("%modupper%|%MODUPPER%"), "module-tag|module-tag");
    const std::vector<std::string> order = Enumerated();
    ASSERT_EQ(order.size(), 2u);
    // The expected text follows the order the registry really returned, not the order of listing.
    // If module 2 comes last the shared tag must say "second", otherwise module 1 was bound last
    // and it says "first".
    EXPECT_EQ(Expand("%modshared%"), order.back() == Module(2) ? "second" : "first");
}

TEST_F(TagDllsTest, DescriptorsAndEntriesAreChecked) {
    ListModules({Module(1), Module(3), Module(4), Module(5), Module(6)});
    // A rejected module must not fail the start, nor keep the sound ones in the list from loading.
    ASSERT_EQ(0, StartServer());
    EXPECT_TRUE(Bound("modlength"));  // a descriptor of exactly the size
    EXPECT_FALSE(Bound("smalltag"));  // one byte too small
    EXPECT_FALSE(IsMapped(Module(3)));
    EXPECT_TRUE(Bound("shorta"));
    EXPECT_TRUE(Bound("shortb"));
    EXPECT_FALSE(Bound("shortc"));  // an entry too small ends the array
    EXPECT_FALSE(Bound("shortd"));
    EXPECT_FALSE(Bound("nonetag"));
    EXPECT_FALSE(Bound("nonetag2"));
    EXPECT_FALSE(IsMapped(Module(5)));  // no valid entry: unloaded
    EXPECT_TRUE(Bound("unnamedok"));    // entries without a name are skipped
    EXPECT_TRUE(IsMapped(Module(1)));
    // A refused module leaves an event with its path, while module 1, which loaded normally, must
    // not be mentioned.
    const std::string events = EventLogText();
    EXPECT_NE(events.find(Module(3)), std::string::npos) << events;
    EXPECT_NE(events.find(Module(5)), std::string::npos) << events;
    EXPECT_EQ(events.find(Module(1)), std::string::npos) << events;
    StopServer();
    EXPECT_FALSE(IsMapped(Module(1)));  // unloaded at the stop
}

TEST_F(TagDllsTest, TheInterfacesBehaveAsPublished) {
    ListModules({Module(1)});
    ASSERT_EQ(0, StartServer());
    const struct {
        const char* text;
        const char* output;
    } cases[] = {
        {"%modlength()", "16,0,xy"},                     // clamped to the capacity and to 0
        {"%modcall()", "[first|module-tag]"},            // a NULL vector calls nothing
        {"%modset()|%modbound(x)", "1100|<bound:1:x>"},  // the parent's name survives
        {"%modversion()", "100,100,100,block-first"},
        {"%try(%modthrow(),[%errortext%/%errorcode%])", "[oops/7]"},
        {"%try(%modthrow())after", "after"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Expand(c.text), c.output);
    }
    // With no try tag around it, the module's error reaches the C++ caller as an exception. Inside
    // %try the same error becomes the text "oops" and the code 7.
    EXPECT_THROW(Expand("%modthrow()"), CTagError);
}

TEST_F(TagDllsTest, UnsafeModuleFilesAreRefusedWithAnEvent) {
    // Module 2 loads from its own place in other tests, so only the mode of this copy, group write
    // in 0664, can be the reason for its refusal.
    const std::string writable = Directory() + "/group-writable.so";
    std::filesystem::copy_file(Module(2), writable);
    ::chmod(writable.c_str(), 0664);
    ListModules({writable, "tests/modules/tag_module_2.so", Directory() + "/missing.so"});
    // The start succeeds even though none of the three listed files can be loaded.
    ASSERT_EQ(0, StartServer());
    EXPECT_FALSE(Bound("modupper"));
    EXPECT_FALSE(IsMapped(writable));
    const std::string events = EventLogText();
    EXPECT_NE(events.find(writable + " was not loaded: the file is writable by its group"),
              std::string::npos)
        << events;
    EXPECT_NE(events.find("tests/modules/tag_module_2.so was not loaded: the path is not absolute"),
              std::string::npos)
        << events;
    EXPECT_NE(events.find("missing.so was not loaded"), std::string::npos) << events;
}

TEST_F(TagDllsTest, ARestartLoadsTheModulesAgain) {
    ListModules({Module(2)});
    ASSERT_EQ(0, StartServer());
    EXPECT_EQ(Expand("%modshared%"), "second");
    StopServer();
    // Without this check, finding the module mapped after the second start would not prove that it
    // was loaded again.
    EXPECT_FALSE(IsMapped(Module(2)));
    // The list is not written again, so the second start has to read the same registry key anew.
    ASSERT_EQ(0, StartServer());
    EXPECT_TRUE(IsMapped(Module(2)));
    EXPECT_EQ(Expand("%modshared%"), "second");
}

}  // namespace
