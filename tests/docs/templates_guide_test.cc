// The page authors' guide, docs/templates.md, against the expander: every example block of the
// guide (a ```template block followed by its ```output block) is expanded and its output
// compared with the one the guide shows, so the guide cannot drift from the code.
//
// The examples of a section run in order in one page scope, as the parts of one page would
// (a %set in one example is seen by the next). File examples use relative paths: they run in a
// temporary current directory. The database examples query the example site's data source,
// "portolan-example" (examples/data/harbours.sql), made here in that directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_directory.h"
#include "tests/support/template_fixture.h"

namespace {

struct Example {
    int nLine;  // of the template block in the guide
    std::string section;
    std::string text;
    std::string output;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The guide's example pairs; a template block without its output block right after it is a
// fault of the guide (reported with the line).
std::vector<Example> ParseGuide(const std::string& text, std::vector<std::string>& faults) {
    std::vector<Example> examples;
    std::istringstream in(text);
    std::string line;
    std::string section;
    int nLine = 0;
    Example* pPending = nullptr;
    auto block = [&](std::string* pBody) {
        std::string body;
        while (std::getline(in, line)) {
            ++nLine;
            if (line == "```") {
                break;
            }
            body += line + "\n";
        }
        if (!body.empty()) {
            body.pop_back();  // the last line's end belongs to the block, not to the text
        }
        *pBody = body;
    };
    while (std::getline(in, line)) {
        ++nLine;
        if (line.rfind("#", 0) == 0) {
            section = line;
        }
        if (line == "```template") {
            if (pPending != nullptr) {
                faults.push_back("line " + std::to_string(pPending->nLine) + ": no output block");
            }
            examples.push_back({nLine, section, "", ""});
            pPending = &examples.back();
            block(&pPending->text);
        } else if (line == "```output") {
            if (pPending == nullptr) {
                faults.push_back("line " + std::to_string(nLine) + ": output without template");
                continue;
            }
            block(&pPending->output);
            pPending = nullptr;
        } else if (pPending != nullptr && !line.empty()) {
            faults.push_back("line " + std::to_string(pPending->nLine) + ": no output block");
            pPending = nullptr;
        }
    }
    return examples;
}

class TemplatesGuideTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char szDirectory[4096];
        ASSERT_NE(nullptr, getcwd(szDirectory, sizeof szDirectory));
        m_strOldDirectory = szDirectory;
        ASSERT_EQ(0, chdir(m_directory.Path().c_str()));
        // The example site's data source, as app/example_setup.sh makes it.
        const std::string sql = std::string(PORTOLAN_SOURCE_DIR) + "/examples/data/harbours.sql";
        ASSERT_EQ(0, std::system(("sqlite3 example.db < '" + sql + "'").c_str()));
        std::ofstream("odbc.ini") << "[portolan-example]\n"
                                     "Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
                                     "Database="
                                  << m_directory.Path() << "/example.db\n";
        setenv("ODBCINI", (m_directory.Path() + "/odbc.ini").c_str(), 1);
        setenv("PORTOLAN_GUIDE", "yes", 1);  // for the guide's %getenv example
    }
    void TearDown() override { EXPECT_EQ(0, chdir(m_strOldDirectory.c_str())); }

    test_support::TempDirectory m_directory;
    std::string m_strOldDirectory;
};

TEST_F(TemplatesGuideTest, EveryExampleShowsWhatTheExpanderMakesOfIt) {
    const std::string guide = ReadFile(std::string(PORTOLAN_SOURCE_DIR) + "/docs/templates.md");
    ASSERT_FALSE(guide.empty());
    std::vector<std::string> faults;
    const std::vector<Example> examples = ParseGuide(guide, faults);
    for (const std::string& fault : faults) {
        ADD_FAILURE() << "docs/templates.md " << fault;
    }
    ASSERT_GT(examples.size(), 100u);
    std::unique_ptr<test_support::TemplateFixture> pFixture;
    std::string section;
    for (const Example& example : examples) {
        if (pFixture == nullptr || example.section != section) {
            pFixture.reset();
            pFixture = std::make_unique<test_support::TemplateFixture>();
            section = example.section;
        }
        const test_support::TemplateFixture::Result result = pFixture->Run(example.text);
        EXPECT_EQ(example.output, result.output)
            << "docs/templates.md line " << example.nLine << " (" << example.section << "):\n"
            << example.text;
    }
}

// Every built-in tag of the library has its place in the guide.
TEST_F(TemplatesGuideTest, NamesEveryTagOfTheLibrary) {
    const std::string guide = ReadFile(std::string(PORTOLAN_SOURCE_DIR) + "/docs/templates.md");
    const std::string names = ReadFile(std::string(PORTOLAN_SOURCE_DIR) + "/templates/tag_names.h");
    const size_t nStart = names.find("kHandlerScopeNames[] = {");
    const size_t nEnd = names.find("};", nStart);
    ASSERT_NE(std::string::npos, nStart);
    std::istringstream in(names.substr(nStart, nEnd - nStart));
    int nChecked = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t nOpen = line.find("{k");
        if (nOpen == std::string::npos || line.find("Mode,") != std::string::npos) {
            continue;
        }
        const std::string constant = line.substr(nOpen + 1, line.find(',') - nOpen - 1);
        const size_t nDefinition = names.find("char " + constant + "[] = \"");
        ASSERT_NE(std::string::npos, nDefinition) << constant;
        const size_t nQuote = names.find('"', nDefinition) + 1;
        const std::string name = names.substr(nQuote, names.find('"', nQuote) - nQuote);
        EXPECT_NE(std::string::npos, guide.find("`%" + name))
            << "docs/templates.md does not describe %" << name;
        ++nChecked;
    }
    EXPECT_GT(nChecked, 120);
}

}  // namespace
