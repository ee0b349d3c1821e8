// The tag-module page on the headless windows, with the fixture modules of tests/modules looked
// into by the built program: what Add writes or refuses, Remove's question, Configure's answer,
// and that what the page stores the loader takes at the next start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "admin/config_sheet.h"
#include "admin/extension_page.h"
#include "config/registry_keys.h"
#include "tags/module_registrars.h"
#include "templates/variable_scope.h"
#include "tests/admin/single_page_sheet.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/temp_directory.h"
#include "tests/support/temp_registry.h"

namespace {

using test_support::HeadlessWindow;

// The same string goes into the page's file question and serves as the value name that Stored
// looks up, so both sides must spell the path the same way. Module(3), for example, ends in
// /tests/modules/tag_module_3.so.
std::string Module(int nVariant) {
    return std::string(PORTOLAN_BINARY_DIR) + "/tests/modules/tag_module_" +
           std::to_string(nVariant) + ".so";
}

// Each Run puts a new page on the registry the test began with, so one step of a test hands its
// result to the next only through the key under HKEY_LOCAL_MACHINE and the state of m_ui.
class TagModulePageTest : public test_support::TempRegistryTest {
  protected:
    // Runs a sheet with the page alone; the script runs on the page; the sheet's flag after.
    BOOL Run(const std::function<void(HeadlessWindow* pSheet, HeadlessWindow* pPage)>& script,
             DWORD dwProbeTimeout = admin::kTagModuleProbeTimeout) {
        // The page lives for one Run. What a later Run lists therefore comes from the registry and
        // not from rows that an earlier page still holds.
        CExtensionPage page;
        // This must be the root that Stored, the loader test and the hand-made key use, or they
        // would look at different keys.
        page.m_hRoot = HKEY_LOCAL_MACHINE;
        page.m_helper.program = std::string(PORTOLAN_BINARY_DIR) + "/portolan";
        page.m_helper.dwProbeTimeout = dwProbeTimeout;
        return admin_test::RunSinglePageSheet(m_ui, &page, script);
    }

    // Adds path through the page's file question.
    BOOL Add(const std::string& path, DWORD dwProbeTimeout = admin::kTagModuleProbeTimeout) {
        // The path has to be queued before the sheet runs, because the click inside the script
        // raises the file question while Run is still going.
        m_ui.Prompter().m_paths.push_back(path);
        return Run([](HeadlessWindow*, HeadlessWindow* pPage) { pPage->Click(IDC_TAG_MODULE_ADD); },
                   dwProbeTimeout);
    }

    // The two failure texts differ on purpose: "<no key>" means nothing was ever written, while
    // "<no value>" means the key exists without this path, as after a Remove.
    static std::string Stored(const std::string& path) {
        test_support::ScopedKey key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TagDllsKey, 0, KEY_READ, key.Out()) !=
            ERROR_SUCCESS) {
            return "<no key>";
        }
        // The data comes back as a C string, so it ends at the first NUL. A query that fails for
        // lack of room would read as "<no value>".
        char data[1024];
        DWORD cbData = sizeof data;
        if (RegQueryValueExA(key, path.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                             &cbData) != ERROR_SUCCESS) {
            return "<no value>";
        }
        return data;
    }

    // It outlives the single Run, so recorded questions pile up over several runs. The tests that
    // loop call Clear before each pass to count only their own.
    admin_test::HeadlessBackend m_ui;
};

TEST_F(TagModulePageTest, AGoodModuleIsListedWithItsDescriptionAndStaysAfterCancel) {
    EXPECT_TRUE(Add(Module(1)));
    EXPECT_EQ("test tag module", Stored(Module(1)));
    // A good module is taken without any message box.
    EXPECT_TRUE(m_ui.Prompter().m_questions.empty());
    // Added again: still one row. The list shows description, tab, path; the tab stop hides it.
    Add(Module(1));
    Run([](HeadlessWindow*, HeadlessWindow* pPage) {
        ASSERT_EQ(1, pPage->GetCount(IDC_TAG_MODULE_LIST));
        EXPECT_EQ("test tag module\t" + Module(1),
                  std::string(pPage->GetItemText(IDC_TAG_MODULE_LIST, 0)));
        EXPECT_EQ(std::vector<int>{1024}, pPage->TabStops(IDC_TAG_MODULE_LIST));
        // No row is selected when the page opens, and both buttons depend on a selection.
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_TAG_MODULE_REMOVE));
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_TAG_MODULE_CONFIGURE));
        ASSERT_TRUE(pPage->SelectRow(IDC_TAG_MODULE_LIST, 0));
        EXPECT_TRUE(pPage->IsDlgItemEnabled(IDC_TAG_MODULE_REMOVE));
        EXPECT_TRUE(pPage->IsDlgItemEnabled(IDC_TAG_MODULE_CONFIGURE));
    });
}

TEST_F(TagModulePageTest, WhatIsNoTagModuleGivesTheMessageAndWritesNothing) {
    test_support::TempDirectory directory;
    // This is a copy of the module that the first test adds successfully, so the file mode is the
    // only thing left to refuse.
    const std::string writable = directory.Path() + "/group_writable.so";
    std::filesystem::copy_file(Module(1), writable);
    // Mode 0664 sets the group's write bit but not the one for others, so the group's bit alone
    // must be enough for a refusal.
    ASSERT_EQ(0, chmod(writable.c_str(), 0664));
    // The length is 1 + 300 + 3 = 304 characters, over the limit of 255. The leading slash keeps
    // the path absolute, so the length has to be the reason given.
    const std::string longPath = "/" + std::string(300, 'a') + ".so";
    const struct {
        const char* pszName;
        std::string path;
        const char* pszMessage;
    } kCases[] = {
        {"no export", std::string(PORTOLAN_BINARY_DIR) + "/tests/modules/ext_noexport.so",
         "not a tag module"},
        {"short descriptor", Module(3), "not a tag module"},
        {"empty description", Module(8), "not a tag module"},
        {"crashes when loaded", Module(9), "not a tag module"},
        {"hangs when loaded", Module(11), "not a tag module"},
        {"group-writable", writable, "writable by its group or by others"},
        {"path too long", longPath, "longer than 255 characters"},
        {"relative path", "tests/modules/tag_module_1.so", "not absolute"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        m_ui.Prompter().Clear();
        // The timeout of 500 bounds the wait for the variant that hangs when loaded. FALSE means
        // that the refused module left the sheet unmodified.
        EXPECT_FALSE(Add(c.path, 500));
        ASSERT_EQ(1u, m_ui.Prompter().m_questions.size());
        EXPECT_NE(std::string::npos, m_ui.Prompter().m_questions[0].find(c.pszMessage))
            << m_ui.Prompter().m_questions[0];
        // No case may even create the key. As the cases share one registry, a single accepted
        // module would also make every later case fail here.
        EXPECT_EQ("<no key>", Stored(c.path));
    }
}

TEST_F(TagModulePageTest, ACancelledFileQuestionChangesNothing) {
    EXPECT_FALSE(
        Run([](HeadlessWindow*, HeadlessWindow* pPage) { pPage->Click(IDC_TAG_MODULE_ADD); }));
    // The question was really asked and left without an answer, since no path was queued. Without
    // this count, a click that did nothing would pass too.
    EXPECT_EQ(1, m_ui.Prompter().m_nFileQuestions);
    EXPECT_EQ("<no key>", Stored(Module(1)));
}

TEST_F(TagModulePageTest, ALongDescriptionIsStoredCutSoEveryLaterModuleStillLoads) {
    Add(Module(7));
    Add(Module(2));
    const std::string stored = Stored(Module(7));
    // The description is cut to 255 characters and the module is still accepted.
    EXPECT_EQ(255u, stored.size());
    EXPECT_EQ("test tag module", Stored(Module(2)));
    CVariableScope handlers(nullptr);
    // The loader reads the key that the two Adds have just written, so this checks the stored form
    // against its real reader.
    RegisterTagDlls(&handlers);
    EXPECT_NE(nullptr, handlers.FindValue("configtag", nullptr));
    EXPECT_NE(nullptr, handlers.FindValue("modshared", nullptr));
    // The modules were loaded into the test process itself, so they are unloaded again before the
    // next test.
    UnloadTagDlls();
}

TEST_F(TagModulePageTest, RemoveAsksWithNoAsTheDefault) {
    Add(Module(1));
    // IDNO has to come first: it leaves the module listed, and the IDYES pass needs that row to
    // remove.
    for (const int nAnswer : {IDNO, IDYES}) {
        m_ui.Prompter().Clear();
        m_ui.Prompter().m_answers = {nAnswer};
        const BOOL bModified = Run([](HeadlessWindow*, HeadlessWindow* pPage) {
            pPage->SelectRow(IDC_TAG_MODULE_LIST, 0);
            pPage->Click(IDC_TAG_MODULE_REMOVE);
        });
        ASSERT_EQ(1u, m_ui.Prompter().m_types.size());
        // MB_DEFBUTTON2 makes the second button of the Yes/No pair, No, the default.
        EXPECT_EQ(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, m_ui.Prompter().m_types[0]);
        EXPECT_EQ(nAnswer == IDYES, bModified != FALSE);
        // After Yes the value is gone but the key stays, hence "<no value>" and not "<no key>".
        EXPECT_EQ(nAnswer == IDYES ? "<no value>" : "test tag module", Stored(Module(1)));
    }
}

TEST_F(TagModulePageTest, ConfigureMarksTheSheetOnlyWhenTheModuleReportsAChange) {
    const struct {
        int nVariant;
        bool bChanged;
    } kCases[] = {{1, true}, {2, false}, {10, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nVariant);
        // Listed by hand: variant 10 would pass the probe as well.
        test_support::ScopedKey key;
        // The module of the previous case would otherwise still be listed, and row 0 might be the
        // wrong one.
        platform::DeleteRegistryTree(HKEY_LOCAL_MACHINE, TagDllsKey);
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, TagDllsKey, key.Out()));
        const std::string path = Module(c.nVariant);
        // The size 2 counts the letter and its terminating NUL. The description is a dummy, as
        // Configure goes by the path.
        RegSetValueExA(key, path.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
        const BOOL bModified = Run([](HeadlessWindow*, HeadlessWindow* pPage) {
            ASSERT_TRUE(pPage->SelectRow(IDC_TAG_MODULE_LIST, 0));
            pPage->Click(IDC_TAG_MODULE_CONFIGURE);
        });
        EXPECT_EQ(c.bChanged, bModified != FALSE);
    }
}

// The configuration function runs in a child and gets the window it is to open over.
TEST_F(TagModulePageTest, ConfigureHandsTheModuleTheWindowItOpensOver) {
    test_support::TempDirectory directory;
    const std::string file = directory.Path() + "/window";
    // The variable must be set before the helper starts, because a child process takes its
    // environment from the parent at launch.
    test_support::ScopedSetting setting([&] { setenv("TAG_MODULE_WINDOW_FILE", file.c_str(), 1); },
                                        [] { unsetenv("TAG_MODULE_WINDOW_FILE"); });
    admin::TagModuleHelper helper;
    helper.program = std::string(PORTOLAN_BINARY_DIR) + "/portolan";
    EXPECT_TRUE(admin::ConfigureTagModule(helper, Module(1).c_str(), 4242));
    // The file is read only after ConfigureTagModule has returned, so the module must have written
    // it by then. A missing file leaves the text empty and fails the comparison.
    std::ifstream in(file);
    std::string text;
    in >> text;
    EXPECT_EQ("4242", text);
}

}  // namespace
