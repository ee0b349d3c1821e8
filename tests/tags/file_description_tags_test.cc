#include "tags/file_description_tags.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/http_server.h"
#include "tests/support/temp_directory.h"
#include "tests/support/template_fixture.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::HttpClient;
using test_support::ServerModel;
using test_support::TempDirectory;
using test_support::TemplateFixture;

class FileDescriptionTagsTest : public ::testing::Test {
  protected:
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
    dir.Write("edge.html", std::string(4000 - 7, ' ') + "<title>At the edge<");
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

// A listing reads each description file once, and its body may describe files of another
// directory between its own: each path gets its own directory's entry, and one changed during
// the listing shows from the next entry on.
TEST_F(FileDescriptionTagsTest, AListingDescribesFilesOfSeveralDirectories) {
    TempDirectory other;
    dir.Write(".descriptions", "[Descriptions]\na.txt=First A\nb.txt=First B\n");
    dir.Write("a.txt", "");
    dir.Write("b.txt", "");
    other.Write(".descriptions", "[Descriptions]\nx.txt=Other X\n");
    const std::string x = other.File("x.txt");
    EXPECT_EQ("[First A/Other X][First B/a.txt]",
              t.Expand("%listdir(" + dir.File("*.txt") + ",[%filedescription(%fullpath%)/" +
                       "%filedescription(" + x + ")%setfiledescription(" + x + ",%filename%)])"));
}

TEST(FileDescriptionTest, APathWithoutDirectoryUsesTheCurrentOne) {
    TempDirectory dir;
    test_support::TemplateFixture t;  // its own registry, set up before changing directory
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    SetFileDescription("page.htm", "Here");
    char out[256];
    GetFileDescription("page.htm", out, sizeof out);
    std::filesystem::current_path(previous);
    EXPECT_STREQ("Here", out);
    EXPECT_EQ("[Descriptions]\npage.htm=Here\n", dir.Read(".descriptions"));
}

// A description file locked by another holder: the page waits for the lock with its fiber
// parked, and the other connections of the one port thread are answered meanwhile.
class FileDescriptionServerTest : public test_support::HttpServerTest {
  protected:
    FileDescriptionServerTest() { SetPortThreads(1); }  // every connection fiber on one thread
};

TEST_P(FileDescriptionServerTest, OtherConnectionsAreAnsweredWhileTheFileIsLocked) {
    const std::string page = DocumentRoot() + "/page.html";
    const std::string descriptions = DocumentRoot() + "/.descriptions";
    const std::string marker = Directory() + "/reached.txt";
    WriteFile(".descriptions", "[Descriptions]\npage.html=Old\n");
    WriteFile("describe.html", "%SCRIPT%%appendtext(" + marker + ",x)%setfiledescription(" + page +
                                   ",New)%filedescription(" + page + ")");
    WriteFile("plain.txt", "plain");
    Start();
    // A descriptor of its own, so the lock conflicts with the server's as another process's does.
    const int fd = ::open(descriptions.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::flock(fd, LOCK_EX));
    HttpClient waiting;
    ASSERT_TRUE(waiting.Connect(Port()));
    ASSERT_TRUE(waiting.Send("GET /describe.html HTTP/1.0\r\n\r\n"));
    // Nothing parks between the marker and the lock, so once the marker is there the page
    // waits for the lock whenever the port thread answers someone else.
    ASSERT_TRUE(test_support::WaitUntil([&] { return std::filesystem::exists(marker); }));
    EXPECT_EQ("plain", Get("GET /plain.txt HTTP/1.0\r\n\r\n").strBody);
    ::close(fd);  // releases the lock
    EXPECT_EQ("New", waiting.Read().strBody);
    std::ifstream in(descriptions);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("[Descriptions]\npage.html=New\n", text);
}

INSTANTIATE_TEST_SUITE_P(Models, FileDescriptionServerTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
