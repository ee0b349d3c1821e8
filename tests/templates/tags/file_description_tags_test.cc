/*
 * Expands the file description tags against real files in a temporary directory. A description
 * comes from the directory's .descriptions file or, failing that, from the title near the start of
 * the page. The tests cover which source wins, the size limits, what storing writes to disk and
 * which requests leave the list unchanged.
 */
#include "templates/tags/file_description_tags.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_directory.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::TempDirectory;
using test_support::TemplateFixture;

class FileDescriptionTagsTest : public ::testing::Test {
  protected:
    // Goes through the tag as a page would, with the full path as its argument; an empty result
    // means that no description was found.
    std::string Describe(const std::string& name) {
        return t.Expand("%filedescription(" + dir.File(name) + ")");
    }

    TempDirectory dir;
    TemplateFixture t;
};

TEST_F(FileDescriptionTagsTest, DescriptionsComeFromTheFileOrTheMarkup) {
    dir.Write(".descriptions", "[Descriptions]\nlisted.html=From the list\n");
    dir.Write("listed.html", "<TITLE>From the page</TITLE>");
    dir.Write("welcome.html", "<html><head><TiTlE>Welcome page</title>");
    dir.Write("late.html", std::string(4001, ' ') + "<title>Too late<");
    // 3993 blanks and the 7 bytes of the marker make 4000, so the marker just fits and its text is
    // still read from beyond that point.
    dir.Write("edge.html", std::string(4000 - 7, ' ') + "<title>At the edge<");
    // No "<" ends this title, so the length limit does: 255 characters are kept of 300.
    dir.Write("long.html", "<title>" + std::string(300, 'x'));
    dir.Write("none.html", "no marker here");
    dir.Write("empty.html", "");
    dir.Write(".rules", "<title>Rules<");
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"listed.html", "From the list"},  // the entry wins over the marker
        {"welcome.html", "Welcome page"},  // marker in any letter case
        {"late.html", ""},                 // first after byte 4000
        {"edge.html", "At the edge"},      // ends exactly at the window's end
        {"long.html", std::string(255, 'x')},
        {"none.html", ""},
        {"empty.html", ""},
        {"missing.html", ""},
        {".rules", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, Describe(c.name)) << c.name;
    }
}

// The first store creates the list with its section header. The later comparison with the same
// contents shows that both refused calls wrote nothing.
TEST_F(FileDescriptionTagsTest, SetThenGetStoresUnderTheFileName) {
    t.Expand("%setfiledescription(" + dir.File("a.htm") + ",Start page)");
    EXPECT_EQ("Start page", Describe("a.htm"));
    EXPECT_EQ("[Descriptions]\na.htm=Start page\n", dir.Read(".descriptions"));
    // Refused: a rule file, and a text that would add a line of its own.
    t.Expand("%setfiledescription(" + dir.File(".rules") + ",x)");
    t.SetText("evil", "x\r\n[Other]\r\ny=z");
    t.Expand("%setfiledescription(" + dir.File("b.htm") + ",%evil%)");
    EXPECT_EQ("[Descriptions]\na.htm=Start page\n", dir.Read(".descriptions"));
}

TEST(FileDescriptionTest, APathWithoutDirectoryUsesTheCurrentOne) {
    TempDirectory dir;
    test_support::TemplateFixture t;  // its own registry, set up before changing directory
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    SetFileDescription("page.htm", "Here");
    char out[256];
    GetFileDescription("page.htm", out, sizeof out);
    // Changed back after both calls, which need the relative path, and before dir is destroyed:
    // Windows does not remove a directory that is a process's current one.
    std::filesystem::current_path(previous);
    EXPECT_STREQ("Here", out);
    EXPECT_EQ("[Descriptions]\npage.htm=Here\n", dir.Read(".descriptions"));
}

}  // namespace
