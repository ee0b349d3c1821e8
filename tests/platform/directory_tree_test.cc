// ListDirectoryTree on a temporary tree: the order of the entries, symbolic links listed and
// never entered (a loop is one entry and the walk ends), the filter, the bound.
#include "platform/directory_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_directory.h"

namespace {

using Strings = std::vector<std::string>;

class DirectoryTreeTest : public ::testing::Test {
  protected:
    void MakeDirectory(const std::string& name) {
        ASSERT_EQ(0, ::mkdir(m_dir.File(name).c_str(), 0755)) << name;
    }
    void MakeLink(const std::string& target, const std::string& name) {
        ASSERT_EQ(0, ::symlink(target.c_str(), m_dir.File(name).c_str())) << name;
    }
    platform::DirectoryTreeListing List(const std::string& root, size_t nMax = 1000) {
        return platform::ListDirectoryTree(root.c_str(), nMax, [](const char* pszName) {
            return std::string(pszName).find("skip") == std::string::npos;
        });
    }

    test_support::TempDirectory m_dir;
};

TEST_F(DirectoryTreeTest, ADirectoryComesAfterWhatItHoldsAndNamesInByteOrder) {
    m_dir.Write("f", "");
    MakeDirectory("a");
    MakeDirectory("a/b");
    m_dir.Write("a/b/skip.txt", "");
    m_dir.Write("a/B", "");
    MakeDirectory("empty");
    const Strings kExpected = {"/a/B", "/a/b/", "/a/", "/empty/", "/f"};
    for (const std::string& root : {m_dir.Path(), m_dir.Path() + "/"}) {
        SCOPED_TRACE(root);
        const platform::DirectoryTreeListing listing = List(root);
        EXPECT_EQ(kExpected, listing.entries);
        EXPECT_TRUE(listing.bComplete);
    }
    EXPECT_EQ(Strings{}, List(m_dir.File("missing")).entries);
    EXPECT_EQ(Strings{}, List("").entries);
}

TEST_F(DirectoryTreeTest, LinksAreListedOnceAndNeverEntered) {
    MakeDirectory("a");
    m_dir.Write("a/page", "");
    MakeLink("..", "a/up");         // a loop back to the root
    MakeLink(".", "a/self");        // a loop onto itself
    MakeLink("page", "a/to-page");  // a link to a file
    MakeLink("missing", "a/broken");
    const platform::DirectoryTreeListing listing = List(m_dir.Path());
    EXPECT_EQ((Strings{"/a/broken", "/a/page", "/a/self", "/a/to-page", "/a/up", "/a/"}),
              listing.entries);
    EXPECT_TRUE(listing.bComplete);
    // A root that is itself a link is read: the administrator named it.
    test_support::TempDirectory other;
    ASSERT_EQ(0, ::symlink(m_dir.File("a").c_str(), other.File("root").c_str()));
    EXPECT_EQ((Strings{"/broken", "/page", "/self", "/to-page", "/up"}),
              List(other.File("root")).entries);
}

TEST_F(DirectoryTreeTest, TheWalkStopsAtTheBoundAndSaysSo) {
    MakeDirectory("d");
    for (const char* pszName : {"d/1", "d/2", "d/3", "e", "skip"}) {
        m_dir.Write(pszName, "");
    }
    const struct {
        size_t nMax;
        Strings expected;
        bool bComplete;
    } kCases[] = {
        {5, {"/d/1", "/d/2", "/d/3", "/d/", "/e"}, true},  // the filtered name does not count
        {4, {"/d/1", "/d/2", "/d/3", "/d/"}, false},
        {3, {"/d/1", "/d/2", "/d/3"}, false},  // not the directory whose names were cut
        {0, {}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nMax);
        const platform::DirectoryTreeListing listing = List(m_dir.Path(), c.nMax);
        EXPECT_EQ(c.expected, listing.entries);
        EXPECT_EQ(c.bComplete, listing.bComplete);
    }
}

}  // namespace
