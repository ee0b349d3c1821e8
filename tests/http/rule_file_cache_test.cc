// Rule files: names, loading through the cache, untrusted files and writing.
#include "http/rule_file_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "http/access_rules.h"
#include "tests/support/temp_registry.h"
#include "tests/support/wait_until.h"

namespace {

// Tests rule files on disk through the process-wide rule cache. A test writes files into a
// directory below the temporary registry, loads them into a CRuleList with LoadRuleFile and
// compares the lines. The cache is shared state: the fixture sets it up before each test and frees
// it afterwards. A directory that has been read is answered from memory, so a test that changes
// files afterwards has to call InitRuleFileCache or ForgetRuleFiles before the new content shows.
class RuleFileCacheTest : public test_support::TempRegistryTest {
  protected:
    RuleFileCacheTest() { InitRuleFileCache(); }
    ~RuleFileCacheTest() override { FreeRuleFileCache(); }

    // The result ends in a slash because callers append file names directly to it, and because
    // LoadRuleFile takes such a path as a request for the directory's own rules.
    std::string Dir(const std::string& name) {
        const std::string dir = RegistryDirectory() + "/" + name + "/";
        std::filesystem::create_directories(dir);
        return dir;
    }
    static void Write(const std::string& path, const std::string& text) {
        // Binary mode keeps the line ends and NUL bytes of the test data exactly as given.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
    }
    static std::vector<std::string> Lines(const CRuleList& list) {
        std::vector<std::string> lines;
        // GetNext returns the element at pos and moves pos on; it becomes null after the last
        // element, which ends the loop.
        for (POSITION pos = list.m_Lines.GetHeadPosition(); pos != nullptr;) {
            lines.push_back(list.m_Lines.GetNext(pos).Str());
        }
        return lines;
    }
};

TEST(RuleFileNameTest, RecognisesRuleFilesAndBackups) {
    struct {
        const char* name;
        BOOL bRuleFile;
        BOOL bHidden;
    } const cases[] = {
        {".rules", TRUE, TRUE},          {"page.html.rules", TRUE, TRUE},
        {"PAGE.HTML.RULES", TRUE, TRUE}, {"rules", FALSE, FALSE},
        {".rules.old", FALSE, TRUE},     {"x.rules.OLD", FALSE, TRUE},
        {"page.html", FALSE, FALSE},     {".rulesx", FALSE, FALSE},
    };
    // The ending ".rules" matches in any case and must close the name, so "rules" and ".rulesx"
    // fail. Backups such as ".rules.old" are hidden but are not rule files themselves.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bRuleFile, IsRuleFileName(c.name));
        EXPECT_EQ(c.bHidden, IsRuleFileOrBackupName(c.name));
    }
}

TEST_F(RuleFileCacheTest, ReadsTrimmedLinesWithoutComments) {
    const std::string dir = Dir("a");
    // Of these five lines two survive: blanks, tabs and the carriage return are trimmed from both
    // ends, and the two comment styles and the empty line are dropped.
    Write(dir + RULE_FILE_NAME,
          "  ALLOW-USER: GET, *, *  \r\n# comment\n; other\n\n\tDENY-USER: *, *, *\n");
    CRuleList list;
    LoadRuleFile(&list, (dir).c_str());
    EXPECT_EQ((std::vector<std::string>{"ALLOW-USER: GET, *, *", "DENY-USER: *, *, *"}),
              Lines(list));
}

TEST_F(RuleFileCacheTest, MissingOrCommentOnlyFilesGiveEmptyLists) {
    const std::string dir = Dir("b");
    CRuleList list;
    LoadRuleFile(&list, dir.c_str());
    EXPECT_TRUE(list.m_Lines.IsEmpty());
    const std::string other = Dir("c");
    Write(other + RULE_FILE_NAME, "# nothing\n\n   \n");
    LoadRuleFile(&list, other.c_str());
    EXPECT_TRUE(list.m_Lines.IsEmpty());
}

TEST_F(RuleFileCacheTest, CacheServesTheFirstReadUntilItIsEmptied) {
    const std::string dir = Dir("d");
    CRuleList list;
    LoadRuleFile(&list, dir.c_str());  // absent: an empty list is cached
    Write(dir + RULE_FILE_NAME, "DENY-USER: *, *, *\n");
    // The file exists by now, but the cached absence still answers.
    LoadRuleFile(&list, dir.c_str());
    EXPECT_TRUE(list.m_Lines.IsEmpty());
    // Initialising a cache that is already in use empties it, so the next load reads the disk.
    InitRuleFileCache();
    LoadRuleFile(&list, dir.c_str());
    EXPECT_EQ(1, list.m_Lines.GetCount());
}

TEST_F(RuleFileCacheTest, UntrustedFilesDenyEverything) {
    const std::string unreadable = Dir("e");
    // A directory under the rule file's name exists but cannot be read as a file. That must not be
    // taken for a missing file, which would give an empty list.
    std::filesystem::create_directories(unreadable + RULE_FILE_NAME);  // not a readable file
    const std::string longLine = Dir("f");
    // The first line is a valid ALLOW rule and the second is one character over the limit. The
    // whole file is given up for the single deny rule, so the good line must not survive.
    Write(longLine + RULE_FILE_NAME,
          "ALLOW-USER: *, *, *\n" + std::string(http::kMaxRuleLineLength + 1, 'x') + "\n");
    const std::string nul = Dir("g");
    // The explicit length keeps the NUL: 20 characters for the rule and its newline, plus one.
    // Without it the string would end before the NUL.
    Write(nul + RULE_FILE_NAME, std::string("ALLOW-USER: *, *, *\n\0", 21));
    for (const std::string& dir : {unreadable, longLine, nul}) {
        SCOPED_TRACE(dir);
        CRuleList list;
        LoadRuleFile(&list, dir.c_str());
        EXPECT_EQ((std::vector<std::string>{http::kDenyEverythingRule}), Lines(list));
        EXPECT_FALSE(list.IsAllowed("GET", "", "127.0.0.1", nullptr, nullptr));
    }
}

TEST_F(RuleFileCacheTest, WriteReplacesDeletesAndFails) {
    const std::string dir = Dir("h");
    CRuleList list;
    list.m_Lines.AddTail(CString("ALLOW-USER: GET, *, *"));
    list.m_Lines.AddTail(CString("DENY-USER: *, *, *"));
    ASSERT_TRUE(WriteRuleFile(&list, dir.c_str()));
    // Emptied so that the comparison below uses what is on disk and not a cached list.
    InitRuleFileCache();
    CRuleList loaded;
    LoadRuleFile(&loaded, dir.c_str());
    EXPECT_EQ(Lines(list), Lines(loaded));
    EXPECT_FALSE(std::filesystem::exists(dir + RULE_FILE_NAME + RULE_FILE_BACKUP_SUFFIX));

    CRuleList empty;
    // Writing an empty list removes the rule file instead of leaving an empty one.
    ASSERT_TRUE(WriteRuleFile(&empty, dir.c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir + RULE_FILE_NAME));

    EXPECT_FALSE(WriteRuleFile(&list, (RegistryDirectory() + "/missing/dir/").c_str()));
}

TEST_F(RuleFileCacheTest, AReaderNeverFindsTheRuleFileMissingWhileItIsRewritten) {
    const std::string dir = Dir("busy");
    CRuleList list;
    list.m_Lines.AddTail(CString("DENY-USER: *, *, *"));
    ASSERT_TRUE(WriteRuleFile(&list, dir.c_str()));
    std::atomic<bool> bDone{false};
    std::atomic<int> nMissing{0};
    std::atomic<int> nReads{0};
    // The reader opens the file over and over during the rewrites and counts every failed open.
    // The count stays zero only if the name refers to a complete old or new file at each moment,
    // so a rewrite must not delete first and create later.
    std::thread reader([&]() {
        while (!bDone) {
            std::FILE* pFile = std::fopen((dir + RULE_FILE_NAME).c_str(), "r");
            if (pFile == nullptr) {
                ++nMissing;
            } else {
                std::fclose(pFile);
            }
            ++nReads;
        }
    });
    for (int i = 0; i < 300; ++i) {
        // The list grows by one rule in each pass, so every rewrite stores different content; the
        // last one holds 301 lines.
        list.m_Lines.AddTail(CString("ALLOW-USER: GET, user") + CString(std::to_string(i).c_str()) +
                             ", *");
        ASSERT_TRUE(WriteRuleFile(&list, dir.c_str()));
    }
    // The rewrites may finish before the reader thread has run at all, and a missing count of zero
    // would then prove nothing.
    test_support::WaitUntil([&]() { return nReads > 0; });
    bDone = true;
    reader.join();
    EXPECT_EQ(0, nMissing.load());
    InitRuleFileCache();
    CRuleList loaded;
    LoadRuleFile(&loaded, dir.c_str());
    EXPECT_EQ(Lines(list), Lines(loaded));
    EXPECT_FALSE(std::filesystem::exists(dir + RULE_FILE_NAME + RULE_FILE_BACKUP_SUFFIX));
}

TEST_F(RuleFileCacheTest, DocumentRulesComeFromOneReadingOfTheirDirectory) {
    const std::string dir = Dir("docs");
    Write(dir + "a.html.rules", "DENY-USER: *, *, *\n");
    Write(dir + RULE_FILE_NAME, "ALLOW-USER: GET, *, *\n");
    CRuleList list;
    // The rules of a document are in a file named after it plus ".rules". They come alone, without
    // the rules of the directory.
    LoadRuleFile(&list, (dir + "a.html").c_str());
    EXPECT_EQ((std::vector<std::string>{"DENY-USER: *, *, *"}), Lines(list));
    LoadRuleFile(&list, (dir + "b.html").c_str());
    // A document without its own rule file gets an empty list here; this call does not fall back
    // to the directory's rules.
    EXPECT_TRUE(list.m_Lines.IsEmpty());
    LoadRuleFile(&list, dir.c_str());
    EXPECT_EQ((std::vector<std::string>{"ALLOW-USER: GET, *, *"}), Lines(list));
    // Three loads for two documents and the directory itself share one entry, because entries are
    // kept per directory.
    EXPECT_EQ(1u, RuleCacheDirectoryCount());
    // The directory is not read again until the cache forgets it.
    Write(dir + "b.html.rules", "DENY-USER: GET, *, *\n");
    LoadRuleFile(&list, (dir + "b.html").c_str());
    EXPECT_TRUE(list.m_Lines.IsEmpty());
    ForgetRuleFiles();
    LoadRuleFile(&list, (dir + "b.html").c_str());
    EXPECT_EQ((std::vector<std::string>{"DENY-USER: GET, *, *"}), Lines(list));
}

TEST_F(RuleFileCacheTest, SizeStaysBoundedHoweverManyPathsAreAsked) {
    // Distinct documents, missing ones included, of one directory: one entry.
    const std::string dir = Dir("many");
    CRuleList list;
    for (int i = 0; i < 20000; ++i) {
        LoadRuleFile(&list, (dir + "missing" + std::to_string(i) + ".html").c_str());
    }
    EXPECT_EQ(1u, RuleCacheDirectoryCount());
    // Distinct directories (missing ones too): the least recently used leave.
    for (size_t i = 0; i < http::kMaxRuleDirectories + 500; ++i) {
        LoadRuleFile(&list, (dir + "d" + std::to_string(i) + "/x.html").c_str());
    }
    // With the entry of the first loop, 501 more directories were asked for than fit, yet the
    // count stands exactly at the limit.
    EXPECT_EQ(http::kMaxRuleDirectories, RuleCacheDirectoryCount());
    FreeRuleFileCache();
    EXPECT_EQ(0u, RuleCacheDirectoryCount());
}

}  // namespace
