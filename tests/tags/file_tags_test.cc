/*
 * Runs the file tags against real files in a temporary directory and checks both the expanded text
 * and what is left on disk. Templates are written with a "D/" prefix that the fixture's helper
 * turns into the directory's path before expansion. The listing tests build on the same fixture
 * with a fixed set of names, and the sort order behind them is also checked directly on the list
 * class. One test skips templates and calls the append function from many threads at once.
 */
#include "tags/file_tags.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "templates/text_values.h"
#include "tests/support/temp_directory.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::TempDirectory;
using test_support::TemplateFixture;

// Each test gets a new directory and template environment, so files and values bound in one test
// do not reach the next.
class FileTagsTest : public ::testing::Test {
  protected:
    // The template with every "D/" replaced by the temporary directory's path.
    std::string Run(std::string text) {
        // The search goes on behind the inserted path, so a temporary path that itself contains
        // "D/" is not replaced again, which could otherwise loop for ever. With the path /tmp/q,
        // "D/a" becomes "/tmp/q/a" and the position moves on by 7, to the "a".
        for (size_t at = text.find("D/"); at != std::string::npos; at = text.find("D/", at)) {
            text.replace(at, 2, dir.Path() + "/");
            at += dir.Path().size() + 1;
        }
        return t.Expand(text);
    }

    TempDirectory dir;
    TemplateFixture t;
};

TEST_F(FileTagsTest, IncludeCopiesRegularFilesVerbatimAndNothingElse) {
    dir.Write("tags.txt", "a %product% b");
    dir.Write("empty.txt", "");
    dir.Write(".rules", "GET deny *");
    dir.Write("page.html.rules", "GET deny *");
    dir.Write(".rules.old", "GET deny *");
    // A plain open of a fifo for reading blocks until a writer comes, and none ever does here, so
    // an include that tried it would hang the test instead of failing it.
    ASSERT_EQ(0, mkfifo(dir.File("fifo").c_str(), 0600));
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"tags.txt", "a %product% b"},  // never expanded
        {"empty.txt", ""},
        {"missing.txt", ""},
        {"fifo", ""},  // no wait for a writer
        {".rules", ""},
        {"page.html.rules", ""},
        {".rules.old", ""},
        {"", ""},  // the directory itself
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, Run(std::string("%include(D/") + c.name + ")")) << c.name;
    }
}

TEST_F(FileTagsTest, IncludeChargesTheFileToTheOutputBudget) {
    dir.Write("big.txt", std::string(5000, 'x'));
    // The file alone, at 5000 bytes, is over this limit. The output must then be empty, not the
    // first 4096 bytes.
    t.Settings().maxOutputBytes = 4096;
    const auto result = t.Run("%include(" + dir.File("big.txt") + ")");
    EXPECT_EQ(TemplateFixture::Outcome::kBudgetExceeded, result.outcome);
    EXPECT_EQ("", result.output);
}

TEST_F(FileTagsTest, AppendTagsWriteWholeRecordsThatAFieldCannotSplit) {
    // The line ends and the tab come in as bound values, so they reach the append tags as field
    // content and not as template text.
    t.SetValue("crlf", new CTextValue("one\r\ntwo"));
    t.SetValue("tabbed", new CTextValue("a\tb\nc"));
    // After the C++ escapes the template holds a\,b and say \"hi\", so the comma and the quotes
    // belong to their fields. The CSV record then quotes each field that holds a comma, quote or
    // line end and doubles inner quotes, while plain stays bare.
    Run("%appendcsv(D/d.csv,plain,a\\,b,say \\\"hi\\\",%crlf%)");
    Run("%appendcsv(D/d.csv)");  // no field: nothing written, the file stays
    Run("%appendtabbed(D/d.tab,x,%tabbed%,y)");
    Run("%appendtext(D/d.txt,no line end)");
    Run("%appendtext(D/d.txt,\\, more)");
    EXPECT_EQ("plain,\"a,b\",\"say \"\"hi\"\"\",\"one\r\ntwo\"\r\n", dir.Read("d.csv"));
    // A tabbed record has no quoting, so a tab or line end inside a field turns into a blank: a,
    // tab, b, newline, c is stored as "a b c".
    EXPECT_EQ("x\ta b c\ty\r\n", dir.Read("d.tab"));
    // appendtext adds no line end of its own, so the two calls join up in one line.
    EXPECT_EQ("no line end, more", dir.Read("d.txt"));
    // Without fields there is no record to write, yet a file that did not exist is still created,
    // empty.
    Run("%appendcsv(D/new.csv)");
    EXPECT_TRUE(dir.Exists("new.csv"));
    Run("%appendtext(D/.rules,GET allow *)");
    EXPECT_FALSE(dir.Exists(".rules"));
}

TEST_F(FileTagsTest, ConcurrentAppendsKeepEveryRecordWhole) {
    constexpr int kThreads = 16;
    constexpr int kRecords = 500;
    const std::string path = dir.File("log.csv");
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Letter and length both identify the thread: thread 0 writes 100 times "a", thread 15
            // writes 115 times "p". A reader can thus work out the right length from the first
            // letter alone.
            const std::string field(100 + i, static_cast<char>('a' + i));
            for (int n = 0; n < kRecords; ++n) {
                // Field and line end go in one call; with two calls another thread's record could
                // land between them. A failed ASSERT here only leaves the lambda, so it ends this
                // thread's loop and not the test.
                ASSERT_EQ(1, AppendTextToFile(path.c_str(), (field + "\r\n").c_str()));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::string content = dir.Read("log.csv");
    int lines = 0;
    for (size_t at = 0; at < content.size();) {
        const size_t end = content.find("\r\n", at);
        ASSERT_NE(std::string::npos, end);
        const std::string line = content.substr(at, end - at);
        // Checked before the first letter is used, since an empty line has none to derive a length
        // from.
        ASSERT_GE(line.size(), 100u);
        // Mixed letters mean that two records ran into each other; a wrong length for the letter
        // means that a part was lost or that two records of one thread were joined.
        EXPECT_EQ(std::string(line.size(), line[0]), line);
        EXPECT_EQ(100u + static_cast<size_t>(line[0] - 'a'), line.size());
        ++lines;
        at = end + 2;
    }
    // 16 threads with 500 records each give 8000 lines, so a record lost as a whole shows up too.
    EXPECT_EQ(kThreads * kRecords, lines);
}

// The steps build on each other: each call works on the files the calls before it left, so their
// order matters.
TEST_F(FileTagsTest, MoveCopyDeleteAndDirectoriesKeepTheirResults) {
    dir.Write("a.txt", "A");
    dir.Write("b.txt", "B");
    // Bound to empty text so that the third argument of copyfile can be present and empty, which
    // differs from leaving it out.
    t.SetText("nothing", "");
    Run("%movefile(D/a.txt,D/b.txt)");  // onto an existing file: fails
    EXPECT_EQ("A", dir.Read("a.txt"));
    EXPECT_EQ("B", dir.Read("b.txt"));
    Run("%copyfile(D/a.txt,D/b.txt)");  // without the flag: the target stays
    EXPECT_EQ("B", dir.Read("b.txt"));
    Run("%copyfile(D/a.txt,D/b.txt,%nothing%)");  // with it, even empty: overwritten
    EXPECT_EQ("A", dir.Read("b.txt"));
    Run("%renamefile(D/a.txt,D/c.txt)");
    EXPECT_FALSE(dir.Exists("a.txt"));
    EXPECT_EQ("A", dir.Read("c.txt"));
    Run("%makedir(D/sub)%appendtext(D/sub/x,1)%removedir(D/sub)");
    EXPECT_TRUE(dir.Exists("sub/x"));  // not empty: stays
    Run("%deletefile(D/sub/x)%removedir(D/sub)");
    EXPECT_FALSE(dir.Exists("sub"));
    dir.Write(".rules", "GET deny *");
    // The rule file is tried as copy target, as file to delete and as source of a move, then below
    // as source of a copy. It must keep its text and its content must not turn up under another
    // name.
    Run("%copyfile(D/c.txt,D/.rules,x)%deletefile(D/.rules)%movefile(D/.rules,D/r.txt)");
    Run("%copyfile(D/.rules,D/r2.txt)");
    EXPECT_EQ("GET deny *", dir.Read(".rules"));
    EXPECT_FALSE(dir.Exists("r.txt"));
    EXPECT_FALSE(dir.Exists("r2.txt"));
}

// The last period counts even when it stands in a directory name: the template text dir.d\\file is
// the path dir.d\file after unescaping, and gives "d\file".
TEST_F(FileTagsTest, FileExtTakesTheTextAfterTheLastPeriod) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"archive.tar.gz", "gz"}, {"README", ""}, {"dir.d\\\\file", "d\\file"}, {"trailing.", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, t.Expand(std::string("%fileext(") + c.text + ")")) << c.text;
    }
}

class ListDirTest : public FileTagsTest {
  protected:
    void SetUp() override {
        // Names that differ only in case test the tie-break of the order and need a file system
        // that tells them apart. The three names with .rules in them must not show up in a
        // listing, whatever the exclusion letters. The five bytes of content are the 5 that
        // %filesize% gives.
        for (const char* name : {"b.txt", "A.txt", "a.txt", "C.html", ".hidden", ".rules",
                                 "x.html.rules", ".rules.old"}) {
            dir.Write(name, "12345");
        }
        std::filesystem::create_directory(dir.File("sub"));
    }
};

// A third argument replaces the default exclusion of directories instead of adding to it: "-"
// excludes nothing and brings in sub, "h" drops .hidden but also brings in sub, and "dH" drops
// both.
TEST_F(ListDirTest, EntriesComeInCaseInsensitiveOrderWithTheirExclusions) {
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        // Directories (and so . and ..) are left out without exclusion letters.
        {"%listdir(D/*,[%filename%])", "[.hidden][A.txt][a.txt][b.txt][C.html]"},
        {"%listdir(D/*.*,[%filename%])", "[.hidden][A.txt][a.txt][b.txt][C.html]"},
        {"%listdir(D/*.TXT,[%filename%])", "[A.txt][a.txt][b.txt]"},
        {"%listdir(D/*,[%filename%],-)", "[.hidden][A.txt][a.txt][b.txt][C.html][sub]"},
        {"%listdir(D/*,[%filename%],h)", "[A.txt][a.txt][b.txt][C.html][sub]"},
        {"%listdir(D/*,[%filename%%isdir%],dH)", "[A.txt][a.txt][b.txt][C.html]"},
        {"%listdir(D/s*,[%filename%:%isdir%:%fileattributes%],-)", "[sub:T:16]"},
        {"%listdir(D/b.txt,%filesize%/%shortname%/%fileattributes%)", "5//128"},
        {"%listdir(D/nothing*,x)", ""},
        {"%listdir(D/missing/*,x)", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, Run(c.call)) << c.call;
    }
}

TEST_F(ListDirTest, PathsAndTimesAreBound) {
    // dirpath ends with a slash, so dirpath followed by filename gives fullpath.
    EXPECT_EQ(dir.Path() + "/|" + dir.Path() + "/b.txt",
              Run("%listdir(D/b.txt,%dirpath%|%fullpath%)"));
    const std::string modified = Run("%listdir(D/b.txt,%modified%)");
    struct stat st;
    ASSERT_EQ(0, stat(dir.File("b.txt").c_str(), &st));
    EXPECT_EQ(std::to_string(st.st_mtime), modified);
    EXPECT_FALSE(Run("%listdir(D/b.txt,%created%)").empty());
    // A pattern without a directory part lists the current directory: dirpath is empty and
    // fullpath is the name.
    const auto previous = std::filesystem::current_path();
    // The current directory belongs to the whole process and has to be put back below. The check
    // in between is an EXPECT for that reason: a failed ASSERT would return before the restoring
    // line.
    std::filesystem::current_path(dir.Path());
    EXPECT_EQ("|b.txt|b.txt", t.Expand("%listdir(b.txt,%dirpath%|%filename%|%fullpath%)"));
    std::filesystem::current_path(previous);
}

// Each entry's body runs in a scope of its own: what one entry's body defines or replaces there
// is gone for the next one, which sees its own entry.
TEST_F(ListDirTest, WhatABodyDefinesStaysWithItsEntry) {
    // In the first row the body replaces filename after printing it, and the next entry still
    // prints its own name. In the second, %first% is undefined when it is reached and stays as
    // written; a definition that leaked would make the second entry print A.txt there.
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"%listdir(D/*.txt,[%filename%%var(filename,X)%filename%])", "[A.txtX][a.txtX][b.txtX]"},
        {"%listdir(D/*.txt,[%first% %var(first,%filename%)])", "[%first% ][%first% ][%first% ]"},
        {"%listdir(D/*.txt,[%filesize%:%isdir%:%filename%])", "[5::A.txt][5::a.txt][5::b.txt]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, Run(c.call)) << c.call;
    }
}

TEST_F(ListDirTest, EachEntryIsALoopPassOfTheBudget) {
    // Five files match, as sub and the rule files are left out, so one step for each pass is
    // already more than the four allowed.
    t.Settings().maxSteps = 4;
    const auto result = t.Run("%listdir(" + dir.File("*") + ",x)");
    EXPECT_EQ(TemplateFixture::Outcome::kBudgetExceeded, result.outcome);
}

// The names in the order SortByName leaves them, each followed by a blank.
std::string SortedNames(std::initializer_list<const char*> names) {
    CFindDataList list;
    for (const char* name : names) {
        platform::DirectoryEntry entry;
        entry.strName = name;
        list.Add(entry);
    }
    list.SortByName();
    std::string order;
    for (const auto& entry : list.Entries()) {
        order += entry.strName + " ";
    }
    return order;
}

// Names equal without case in byte order; bytes past ASCII as unsigned, after every ASCII
// letter; a name that another one starts comes first.
TEST(FindDataListTest, SortsWithoutCaseThenByBytes) {
    // The underscore (0x5F) comes before "a" (0x61) but after "A" (0x41), so "_x" in front shows
    // that letters are compared in lower case.
    EXPECT_EQ("_x A a ab B b ", SortedNames({"b", "B", "a", "_x", "A", "ab"}));
    // ZED comes before Zed because "E" is the smaller byte where they first differ. Compared as
    // signed chars, the bytes from 0x80 up would be negative and put the last name first.
    EXPECT_EQ("ze ZED Zed zed.txt \x7F \xC3\xA9t\xC3\xA9 ",
              SortedNames({"\xC3\xA9t\xC3\xA9", "Zed", "zed.txt", "ze", "\x7F", "ZED"}));
}

}  // namespace
