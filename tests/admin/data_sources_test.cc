// The data-source page on the headless windows, over real unixODBC files in a temporary
// directory (ODBCINI and ODBCSYSINI point there): the copy of a user source into the system
// sources, which a new process then opens by name; the replacement, the removal, the password
// rule and the message for a target that cannot be written.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "admin/config_sheet.h"
#include "admin/user_entries_page.h"
#include "platform/profile.h"
#include "tests/admin/single_page_sheet.h"
#include "tests/support/temp_directory.h"

namespace {

using test_support::HeadlessWindow;

constexpr char kSqliteDriver[] = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets an environment variable for the test's life and puts back what was there.
class ScopedVariable {
  public:
    ScopedVariable(const char* pszName, const std::string& value) : m_name(pszName) {
        if (const char* pszOld = getenv(pszName)) {
            m_old = pszOld;
            m_bHad = true;
        }
        setenv(pszName, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (m_bHad) {
            setenv(m_name.c_str(), m_old.c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }

  private:
    std::string m_name;
    std::string m_old;
    bool m_bHad = false;
};

class DataSourcePageTest : public ::testing::Test {
  protected:
    DataSourcePageTest()
        : m_system(m_directory.Path() + "/system"),
          m_userVariable("ODBCINI", m_directory.Path() + "/user.ini"),
          m_systemVariable("ODBCSYSINI", m_system) {
        std::filesystem::create_directory(m_system);
        WriteText(m_system + "/odbcinst.ini",
                  std::string("[SQLite3 test]\nDriver=") + kSqliteDriver + "\n");
        WriteText(UserFile(),
                  "[ODBC Data Sources]\nmine=SQLite3 test\n\n[mine]\nDriver=SQLite3 "
                  "test\nDatabase=" +
                      m_directory.Path() +
                      "/mine.db\n\n[secret]\nDriver=SQLite3 "
                      "test\nDatabase=/nowhere.db\nPWD=hunter2\n");
    }

    std::string UserFile() const { return m_directory.Path() + "/user.ini"; }
    std::string SystemFile() const { return m_system + "/odbc.ini"; }

    // Runs a sheet holding the page alone; the script runs on the sheet and the page.
    void Run(const std::function<void(HeadlessWindow* pSheet, HeadlessWindow* pPage)>& script) {
        CUserEntriesPage page;
        admin_test::RunSinglePageSheet(m_ui, &page, script);
    }

    // Copies the user source of row nRow through the add dialog.
    void Copy(int nRow) {
        Run([&](HeadlessWindow*, HeadlessWindow* pPage) {
            m_ui.Later([&]() {
                auto* pDialog =
                    static_cast<HeadlessWindow*>(m_ui.Windows().FindWindow("Copy a Data Source"));
                ASSERT_NE(nullptr, pDialog);
                // OK without a selection keeps the dialog open.
                pDialog->Click(IDOK);
                EXPECT_TRUE(pDialog->IsWindowVisible());
                ASSERT_TRUE(pDialog->SelectRow(IDC_USER_ENTRY_SOURCES, nRow));
                pDialog->Click(IDOK);
                EXPECT_FALSE(pDialog->IsWindowVisible());
            });
            pPage->Click(IDC_USER_ENTRY_ADD);
        });
    }

    // Row texts of the page's list.
    std::vector<std::string> PageRows() {
        std::vector<std::string> rows;
        Run([&](HeadlessWindow*, HeadlessWindow* pPage) {
            for (int i = 0; i < pPage->GetCount(IDC_USER_ENTRY_LIST); ++i) {
                rows.emplace_back(pPage->GetItemText(IDC_USER_ENTRY_LIST, i));
            }
        });
        return rows;
    }

    // Opens the source by name in a process of its own: its output ("1") or the failure.
    std::string OpenInChild(const std::string& name) {
        const std::string command =
            std::string(PORTOLAN_BINARY_DIR) + "/tests/odbc_connect_child " + name + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[256];
        while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        const int status = pipe != nullptr ? pclose(pipe) : -1;
        return status == 0 ? output : "failed: " + output;
    }

    test_support::TempDirectory m_directory;
    std::string m_system;
    ScopedVariable m_userVariable;
    ScopedVariable m_systemVariable;
    admin_test::HeadlessBackend m_ui;
};

TEST_F(DataSourcePageTest, ACopiedSourceOpensByNameInANewProcess) {
    // With the person's file out of sight only the system file can answer.
    const std::string aside = UserFile() + ".aside";
    std::filesystem::rename(UserFile(), aside);
    EXPECT_EQ("failed: ", OpenInChild("mine").substr(0, 8));
    std::filesystem::rename(aside, UserFile());
    Copy(0);
    EXPECT_TRUE(m_ui.Prompter().m_questions.empty());
    struct stat info {};
    ASSERT_EQ(0, stat(SystemFile().c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"mine\tSQLite3 test"}, PageRows());
    std::filesystem::rename(UserFile(), aside);
    EXPECT_EQ("1\n", OpenInChild("mine"));
}

TEST_F(DataSourcePageTest, AReplacedSourceKeepsNoneOfItsOldKeysAndTheFileKeepsItsMode) {
    WriteText(SystemFile(),
              "[ODBC Data Sources]\nmine=old\nother=SQLite3 test\n\n[mine]\nDriver=old\n"
              "Stale=yes\n\n[other]\nDriver=SQLite3 test\n");
    ASSERT_EQ(0, chmod(SystemFile().c_str(), 0600));
    Copy(0);
    char value[64];
    GetPrivateProfileStringA("mine", "Stale", "<none>", value, sizeof value, SystemFile().c_str());
    EXPECT_STREQ("<none>", value);
    GetPrivateProfileStringA("mine", "Driver", "", value, sizeof value, SystemFile().c_str());
    EXPECT_STREQ("SQLite3 test", value);
    GetPrivateProfileStringA("ODBC Data Sources", "mine", "", value, sizeof value,
                             SystemFile().c_str());
    EXPECT_STREQ("SQLite3 test", value);
    struct stat info {};
    ASSERT_EQ(0, stat(SystemFile().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    // The new section is written at the end.
    EXPECT_EQ((std::vector<std::string>{"other\tSQLite3 test", "mine\tSQLite3 test"}), PageRows());
}

TEST_F(DataSourcePageTest, SectionsWrittenByTheInstallerAreListed) {
    const std::string templ = m_directory.Path() + "/template.ini";
    WriteText(templ, "[installed]\nDriver=SQLite3 test\nDatabase=/tmp/x.db\n");
    WriteText(SystemFile(), "");  // the installer writes only into a file that exists
    ASSERT_EQ(0, system(("odbcinst -i -s -l -f " + templ + " >/dev/null 2>&1").c_str()));
    EXPECT_EQ(std::vector<std::string>{"installed\tSQLite3 test"}, PageRows());
}

TEST_F(DataSourcePageTest, RemoveAsksWithNoAsDefaultAndTakesTheListEntryAlong) {
    WriteText(SystemFile(), "[ODBC Data Sources]\nmine=x\n\n[mine]\nDriver=x\n");
    for (const int nAnswer : {IDNO, IDYES}) {
        m_ui.Prompter().Clear();
        m_ui.Prompter().m_answers = {nAnswer};
        Run([](HeadlessWindow*, HeadlessWindow* pPage) {
            EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_USER_ENTRY_REMOVE));
            ASSERT_TRUE(pPage->SelectRow(IDC_USER_ENTRY_LIST, 0));
            pPage->Click(IDC_USER_ENTRY_REMOVE);
        });
        ASSERT_EQ(1u, m_ui.Prompter().m_types.size());
        EXPECT_EQ(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, m_ui.Prompter().m_types[0]);
        EXPECT_EQ(nAnswer == IDYES, ReadText(SystemFile()).find("mine") == std::string::npos)
            << ReadText(SystemFile());
    }
}

TEST_F(DataSourcePageTest, APasswordIsNotCopiedIntoAFileOthersCanRead) {
    for (const mode_t mode : {0644, 0600}) {
        SCOPED_TRACE(mode);
        WriteText(SystemFile(), "[other]\nDriver=x\n");
        ASSERT_EQ(0, chmod(SystemFile().c_str(), mode));
        m_ui.Prompter().Clear();
        Copy(1);
        const bool bCopied = ReadText(SystemFile()).find("hunter2") != std::string::npos;
        EXPECT_EQ(mode == 0600, bCopied);
        ASSERT_EQ(mode == 0600 ? 0u : 1u, m_ui.Prompter().m_questions.size());
        if (mode != 0600) {
            EXPECT_NE(std::string::npos, m_ui.Prompter().m_questions[0].find("password"));
        }
    }
}

TEST_F(DataSourcePageTest, ATargetThatCannotBeWrittenGivesAMessageNamingIt) {
    // The system "directory" is a file: nothing can be made inside it.
    const std::string notADirectory = m_directory.Path() + "/plain";
    WriteText(notADirectory, "");
    ScopedVariable system("ODBCSYSINI", notADirectory);
    Copy(0);
    ASSERT_EQ(1u, m_ui.Prompter().m_questions.size());
    EXPECT_NE(std::string::npos, m_ui.Prompter().m_questions[0].find(notADirectory + "/odbc.ini"));
}

}  // namespace
