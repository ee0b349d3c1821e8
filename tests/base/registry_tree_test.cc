// RegDeleteAllValues, RegDeleteKeyTree and RegCopyKeyTree on a real registry.
#include "base/registry_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/temp_registry.h"

namespace {

using test_support::DescribeRegistryTree;
using test_support::ScopedKey;

// The tests work below one key, Software\Tree, and mostly judge a call by comparing text dumps of
// a subtree. A dump holds key names, value names, types and bytes, so a change to a value or a
// subkey shows up as a different string.
class RegistryTreeTest : public test_support::TempRegistryTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree", m_root.Out()), ERROR_SUCCESS);
    }

    // The stored size is the size of the std::string, so callers that want a NUL in the registry
    // must put it into the string. A failed ASSERT in this helper returns from the helper only;
    // the calling test is marked as failed but runs on.
    static void Set(HKEY key, const char* name, DWORD type, const std::string& bytes) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }

    // Builds path below the root with one value of each kind in every key.
    void Build(const char* path) {
        ScopedKey key;
        ASSERT_EQ(RegCreateKeyA(m_root, path, key.Out()), ERROR_SUCCESS);
        // The explicit length 6 keeps the NUL in the string. Built from the bare literal, the
        // string would end after the five letters and the value would be stored without a
        // terminator.
        Set(key, "text", REG_SZ, std::string("hello\0", 6));
        Set(key, "", REG_SZ, std::string("default\0", 8));
        Set(key, "number", REG_DWORD, std::string("\x01\x02\x03\x04", 4));
        // Zero bytes at both ends show whether a function treats the data as text: one that
        // stopped at a NUL would lose all three bytes.
        Set(key, "raw", REG_BINARY, std::string("\0\xff\0", 3));
        Set(key, "empty", REG_BINARY, "");
        // Two strings, "a" and "b", each with its NUL, and one more NUL that ends the list: 61 00
        // 62 00 00.
        Set(key, "multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
        Set(key, "expand", REG_EXPAND_SZ, std::string("%X%", 3));  // no NUL: bytes as they are
    }

    std::string Describe(const char* path) { return DescribeRegistryTree(m_root, path); }

    // Makes this thread's snapshot stale, so that every write it tries fails (ERROR_BUSY).
    static void CommitElsewhere() {
        // The join matters: the other thread's write has to be complete before the caller tries
        // its own, or the caller's snapshot might still be current and the expected failure would
        // not come.
        std::thread([] {
            ScopedKey key;
            RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Elsewhere", key.Out());
            RegSetValueExA(key, "tick", 0, REG_BINARY, reinterpret_cast<const BYTE*>("x"), 1);
        }).join();
    }

    ScopedKey m_root;
};

// ---- RegDeleteAllValues ------------------------------------------------------------------------

TEST_F(RegistryTreeTest, DeleteAllValuesEmptiesTheKeyButNotItsSubkeys) {
    // Only the last key of the path receives the values, so Full starts without any and gets its
    // single value, "own", below.
    Build("Full\\Child");
    ScopedKey full;
    ASSERT_EQ(RegOpenKeyA(m_root, "Full", full.Out()), ERROR_SUCCESS);
    Set(full, "own", REG_SZ, std::string("x\0", 2));
    EXPECT_TRUE(RegDeleteAllValues(full));
    // Nothing stands between "[]", the key itself, and "[Child]", so "own" is gone, while the
    // child still has its seven values with type number and bytes.
    EXPECT_EQ(Describe("Full"),
              "[]\n[Child]\n"
              "\"text\" = 1: 68 65 6c 6c 6f 00\n"
              "\"\" = 1: 64 65 66 61 75 6c 74 00\n"
              "\"number\" = 4: 01 02 03 04\n"
              "\"raw\" = 3: 00 ff 00\n"
              "\"empty\" = 3:\n"
              "\"multi\" = 7: 61 00 62 00 00\n"
              "\"expand\" = 2: 25 58 25\n");
    EXPECT_TRUE(RegDeleteAllValues(full));  // an empty key
}

TEST_F(RegistryTreeTest, DeleteAllValuesStopsAtAValueItCannotDelete) {
    Build("Guarded");
    ScopedKey reader;
    // A handle opened with KEY_READ may enumerate values but not delete them, so the loop meets a
    // value that stays where it is.
    ASSERT_EQ(RegOpenKeyExA(m_root, "Guarded", 0, KEY_READ, reader.Out()), ERROR_SUCCESS);
    EXPECT_FALSE(RegDeleteAllValues(reader));  // returns: no endless retry of index 0
    const std::string before = Describe("Guarded");
    {
        // The snapshot has to exist before the other thread commits. Taken afterwards, it would
        // already contain that commit and the deletion would not fail. The braces end it before
        // the last Describe, which then reads the current state.
        platform::RegistrySnapshot snapshot;
        CommitElsewhere();
        ScopedKey writer;
        ASSERT_EQ(RegOpenKeyA(m_root, "Guarded", writer.Out()), ERROR_SUCCESS);
        // This handle is not limited to reading, so here the refusal comes from the stale snapshot
        // and not from missing rights.
        EXPECT_FALSE(RegDeleteAllValues(writer));
    }
    EXPECT_EQ(Describe("Guarded"), before);
}

TEST_F(RegistryTreeTest, DeleteAllValuesFailsOnAKeyItCannotEnumerate) {
    // A plain HKEY instead of a ScopedKey, because the test closes it by hand and a second close
    // must not follow. The false result keeps a failed enumeration apart from an empty key, for
    // which the function returns true.
    HKEY closed = nullptr;
    ASSERT_EQ(RegOpenKeyA(m_root, nullptr, &closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    EXPECT_FALSE(RegDeleteAllValues(closed));
}

// ---- RegDeleteKeyTree
// ----------------------------------------------------------------------------

TEST_F(RegistryTreeTest, DeleteKeyTreeRemovesNestedKeys) {
    // Doomed gets both depth and siblings: a holds b\c and d, and e stands beside a. A deletion
    // that followed only one branch would leave keys behind.
    Build("Doomed\\a\\b\\c");
    Build("Doomed\\a\\d");
    Build("Doomed\\e");
    Build("Neighbour");
    const std::string neighbour = Describe("Neighbour");
    // The name is given in lower case on purpose; registry key names are matched without regard to
    // case.
    EXPECT_TRUE(RegDeleteKeyTree(m_root, "doomed"));
    EXPECT_EQ(Describe("Doomed"), "<missing>");
    EXPECT_EQ(Describe("Neighbour"), neighbour);
}

TEST_F(RegistryTreeTest, DeleteKeyTreeOfAMissingKeyChangesNothing) {
    Build("Kept\\x");
    const std::string before = Describe("");
    EXPECT_FALSE(RegDeleteKeyTree(m_root, "Missing"));
    // Here the parent exists and only the last part is missing, so the failure must not cost Kept
    // or its subkey x.
    EXPECT_FALSE(RegDeleteKeyTree(m_root, "Kept\\Missing"));
    EXPECT_EQ(Describe(""), before);
}

TEST_F(RegistryTreeTest, DeleteKeyTreeStopsAtASubkeyItCannotRemove) {
    Build("Stuck\\a\\b");
    const std::string before = Describe("Stuck");
    {
        platform::RegistrySnapshot snapshot;
        CommitElsewhere();
        // The snapshot makes the first removal fail already. The function has to report that, and
        // the equal dumps show that no part of the tree was lost.
        EXPECT_FALSE(RegDeleteKeyTree(m_root, "Stuck"));
    }
    EXPECT_EQ(Describe("Stuck"), before);
}

// ---- RegCopyKeyTree
// ------------------------------------------------------------------------------

TEST_F(RegistryTreeTest, CopyKeyTreeCopiesEveryTypeByteForByte) {
    Build("Source\\x\\y");
    Build("Source\\z");
    // The calls above created Source only as a step on the way, so this one gives it values.
    // Source\x stays without any, which makes the copy recreate a key that holds nothing but a
    // subkey.
    Build("Source");
    // Neither Copy nor Copy\Of exists yet, so the whole destination path has to be created.
    RegCopyKeyTree(m_root, "Source", m_root, "Copy\\Of\\Source");
    EXPECT_EQ(Describe("Copy\\Of\\Source"), Describe("Source"));
}

TEST_F(RegistryTreeTest, CopyKeyTreeKeepsWhatTheDestinationHasBeyondTheSource) {
    Build("Source\\shared");
    ScopedKey extra, shared;
    ASSERT_EQ(RegCreateKeyA(m_root, "Target\\only here", extra.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyA(m_root, "Target\\shared", shared.Out()), ERROR_SUCCESS);
    // "own" exists only in the destination and must survive; "text" exists on both sides and must
    // change from "old" to the source's "hello".
    Set(shared, "own", REG_DWORD, std::string("\x07\0\0\0", 4));
    Set(shared, "text", REG_SZ, std::string("old\0", 4));
    RegCopyKeyTree(m_root, "Source", m_root, "Target");
    const std::string target = Describe("Target");
    EXPECT_NE(target.find("[only here]"), std::string::npos);
    EXPECT_NE(target.find("\"own\" = 4: 07 00 00 00"), std::string::npos);
    EXPECT_NE(target.find("\"text\" = 1: 68 65 6c 6c 6f 00"), std::string::npos);  // replaced
}

TEST_F(RegistryTreeTest, CopyKeyTreeOfAMissingSourceCreatesNothing) {
    RegCopyKeyTree(m_root, "Missing", m_root, "Target");
    EXPECT_EQ(Describe("Target"), "<missing>");
}

TEST_F(RegistryTreeTest, CopyKeyTreeRefusesADestinationInsideTheSource) {
    Build("Conf\\Sites\\one");
    const std::string before = Describe("");
    // A new child, a deeper path in other letter case, the source itself, and the source with a
    // trailing backslash. Copying into the source could go on finding keys that the copy has just
    // made.
    const struct {
        const char* dst;
    } refused[] = {{"Conf\\Backup"}, {"conf\\SITES\\one\\copy"}, {"Conf"}, {"CONF\\"}};
    for (const auto& c : refused) {
        RegCopyKeyTree(m_root, "Conf", m_root, c.dst);  // returns, copying nothing
        EXPECT_EQ(Describe(""), before) << c.dst;
    }
    // From a handle below, too.
    ScopedKey sites;
    ASSERT_EQ(RegOpenKeyA(m_root, "Conf\\Sites", sites.Out()), ERROR_SUCCESS);
    // The path "inner" says nothing about Conf; only together with the handle does it mean
    // Conf\Sites\inner. Comparing the two path strings alone would miss this case.
    RegCopyKeyTree(m_root, "Conf", sites, "inner");
    EXPECT_EQ(Describe(""), before);

    // A name that merely starts alike is another key.
    RegCopyKeyTree(m_root, "Conf", m_root, "Conf2");
    EXPECT_EQ(Describe("Conf2"), Describe("Conf"));
}

TEST_F(RegistryTreeTest, BackupRotationKeepsTheTwoPreviousStates) {
    auto save = [this](const char* text) {
        // A copy merges into an existing destination, so the old backup has to go first or its
        // extra values would survive. The result is ignored because there is nothing to delete in
        // the first rounds.
        RegDeleteKeyTree(m_root, "Backup2");
        RegCopyKeyTree(m_root, "Backup1", m_root, "Backup2");
        RegDeleteKeyTree(m_root, "Backup1");
        RegCopyKeyTree(m_root, "Config", m_root, "Backup1");
        ScopedKey config;
        ASSERT_EQ(RegCreateKeyA(m_root, "Config\\Part", config.Out()), ERROR_SUCCESS);
        Set(config, "state", REG_SZ, std::string(text) + '\0');
    };
    save("first");
    EXPECT_EQ(Describe("Backup2"), "<missing>");  // no Backup1 to copy yet
    save("second");
    // By now Config holds "third", Backup1 the state before it, "second", and Backup2 the one
    // before that, "first", since Config is saved before it is changed.
    save("third");
    const std::string afterFirst = "[]\n[Part]\n\"state\" = 1: 66 69 72 73 74 00\n";
    const std::string afterSecond = "[]\n[Part]\n\"state\" = 1: 73 65 63 6f 6e 64 00\n";
    EXPECT_EQ(Describe("Backup1"), afterSecond);
    EXPECT_EQ(Describe("Backup2"), afterFirst);
}

TEST_F(RegistryTreeTest, TreesOfAConnectedRootAreTheLocalOnes) {
    Build("Local");
    ScopedKey remote;
    // A null machine name connects to the local machine. The handle stands for HKEY_LOCAL_MACHINE
    // and not for m_root, so the paths below start at Software.
    ASSERT_EQ(RegConnectRegistryA(nullptr, HKEY_LOCAL_MACHINE, remote.Out()), ERROR_SUCCESS);
    RegCopyKeyTree(remote, "Software\\Tree\\Local", remote, "Software\\Tree\\Remote");
    EXPECT_EQ(Describe("Remote"), Describe("Local"));
    EXPECT_TRUE(RegDeleteKeyTree(remote, "Software\\Tree\\Remote"));
    EXPECT_EQ(Describe("Remote"), "<missing>");
}

}  // namespace
