// The registry calls on a real database file: names, order, enumeration, buffers, deleted
// keys, types, threads, processes, transactions, snapshots, the read cache and the file mode.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_heap.h"
#include "platform/heap.h"
#include "platform/registry/registry_transaction.h"
#include "tests/support/ssh_server.h"
#include "tests/support/temp_registry.h"

// POSIX leaves it to the program to declare this; StartChild copies the environment from it.
extern char** environ;

namespace {

using test_support::ScopedKey;

class RegistryTest : public test_support::TempRegistryTest {
  protected:
    // Creates the key that nearly all tests work below. It is the same path as kTestKey, which
    // child processes and other threads use to reach it by name.
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\RegistryTest", m_root.Out()),
                  ERROR_SUCCESS);
    }

    // As a member of the derived fixture it is destroyed before the base fixture is.
    ScopedKey m_root;
};

// Stores the terminating NUL as part of the data, as REG_SZ values usually have it: "abc" becomes
// 4 bytes. GetString takes that last byte off again.
LONG SetString(HKEY key, LPCSTR name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

// The data is the number's own four bytes in memory, so a reader has to pass a DWORD of the same
// size.
LONG SetDword(HKEY key, LPCSTR name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

// The value's text without its NUL, or "<error N>".
std::string GetString(HKEY key, LPCSTR name) {
    // Errors come back as text so that one string comparison covers both outcomes: a missing value
    // reads "<error 2>". A value of more than 1024 bytes would also come back as an error, not cut
    // short.
    char buffer[1024];
    DWORD size = sizeof buffer;
    const LONG rc =
        RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
    if (rc != ERROR_SUCCESS) {
        return "<error " + std::to_string(rc) + ">";
    }
    // The size counts the NUL, so 4 stored bytes give 3 characters. An empty value is handled
    // apart because 0 - 1 would wrap to a huge unsigned length.
    return std::string(buffer, size > 0 ? size - 1 : 0);
}

std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    char name[300];
    // Any result but success ends the list, so an error looks like the end of the keys. The 300
    // bytes have room for the longest name of 255 characters and its NUL.
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
        names.push_back(name);
    }
    return names;
}

// Lists the names by rising index until a call does not succeed, in the order the registry gives
// them.
std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    char name[300];
    // Goes in as the buffer size and comes out as the name's length, so the loop sets it back each
    // time. Otherwise, after the name "a", the next call would be offered a single byte and the
    // list would end early.
    DWORD length = sizeof name;
    for (DWORD i = 0;
         RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, length = sizeof name) {
        names.push_back(name);
    }
    return names;
}

// Runs body in a forked child that exits with 0 when body returns true. The parent must not be
// inside a registry transaction or snapshot (see platform/registry/registry.h on fork).
int RunInForkedChild(const std::function<bool()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit skips the exit handlers and the flushing of output buffers that the child copied
        // from its parent, which would otherwise run or print twice.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that was killed by a signal has no exit code; 128 makes it count as failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A second process that shares nothing with this one: the test executable started again to run
// the disabled helper test RegistryChildProcess.DISABLED_Act, which does one action below
// HKEY_LOCAL_MACHINE on the registry named by PORTOLAN_REGISTRY and fails when it does not hold.
struct ChildAction {
    // Chooses the branch in DISABLED_Act; a word that it does not know fails the child.
    std::string op;  // set, setdword, expect, absent, delete, many
    std::string key;
    // For "many" this is only a prefix, to which the numbers 0 to 29 are added.
    std::string name;
    // The text to store or to expect, or a decimal number for "setdword"; "absent", "delete" and
    // "many" do not use it.
    std::string value;
};

// Starts the helper without waiting, so several can run at once. The caller has to pass the result
// to WaitChild, which collects the process.
pid_t StartChild(const std::string& registry, const ChildAction& action) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Inherited settings are left out, since getenv would find an old entry before the new one
        // added below. rfind with position 0 tests only the start of the text.
        if (text.rfind("PORTOLAN_REGISTRY=", 0) != 0 && text.rfind("PORTOLAN_CHILD_", 0) != 0) {
            environment.push_back(text);
        }
    }
    environment.push_back("PORTOLAN_REGISTRY=" + registry);
    environment.push_back("PORTOLAN_CHILD_OP=" + action.op);
    environment.push_back("PORTOLAN_CHILD_KEY=" + action.key);
    environment.push_back("PORTOLAN_CHILD_NAME=" + action.name);
    environment.push_back("PORTOLAN_CHILD_VALUE=" + action.value);
    std::vector<char*> envp;
    for (std::string& text : environment) {
        // These pointers lead into the strings of environment, so they are taken after its last
        // push_back; a later one could move the strings.
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    // On Linux this names the running executable, wherever it lies and whatever it was started as.
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=RegistryChildProcess.DISABLED_Act";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string brief = "--gtest_brief=1";
    // argv wants writable characters, which is why the arguments are held in std::string objects
    // and not given as literals.
    char* argv[] = {self.data(), filter.data(), disabled.data(), brief.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        return -1;
    }
    return pid;
}

int WaitChild(pid_t pid) {
    if (pid < 0) {
        // The process never started. Like the 128 below, this differs from the 0 that the tests
        // expect, so a lost child cannot pass for a good one.
        return 127;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int RunChild(const std::string& registry, const ChildAction& action) {
    return WaitChild(StartChild(registry, action));
}

// An unset variable and an empty one give the same result, and DISABLED_Act relies on that to
// notice that it was not started as a helper.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The DISABLED_ prefix keeps it out of normal runs; StartChild asks for it by name and allows
// disabled tests. A failed assertion here makes the process exit with a code other than 0, which
// is all the parent sees.
TEST(RegistryChildProcess, DISABLED_Act) {
    const std::string op = Environment("PORTOLAN_CHILD_OP");
    if (op.empty()) {
        GTEST_SKIP() << "only run as a helper process";
    }
    const std::string keyPath = Environment("PORTOLAN_CHILD_KEY");
    const std::string name = Environment("PORTOLAN_CHILD_NAME");
    const std::string value = Environment("PORTOLAN_CHILD_VALUE");
    // Checked before the first registry call, so that a child with a wrong path stops before it
    // touches another registry.
    ASSERT_EQ(platform::GetRegistryPath(), Environment("PORTOLAN_REGISTRY"));
    // Handled before the key is opened, because the RegCreateKeyA below would make the very key
    // that is to be deleted.
    if (op == "delete") {
        ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str()), ERROR_SUCCESS);
        return;
    }
    ScopedKey key;
    // Opens the key or makes it if it is missing, so "expect" and "absent" test the value and not
    // whether the key was there.
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str(), key.Out()), ERROR_SUCCESS);
    if (op == "set") {
        ASSERT_EQ(SetString(key, name.c_str(), value), ERROR_SUCCESS);
    } else if (op == "setdword") {
        ASSERT_EQ(SetDword(key, name.c_str(), static_cast<DWORD>(std::stoul(value))),
                  ERROR_SUCCESS);
    } else if (op == "expect") {
        ASSERT_EQ(GetString(key, name.c_str()), value);
    } else if (op == "absent") {
        ASSERT_EQ(GetString(key, name.c_str()), "<error 2>");
    } else if (op == "many") {
        // 30 values for each child; OtherProcessesSeeCommitsAndWriteAtOnce counts on this number.
        for (int i = 0; i < 30; ++i) {
            ASSERT_EQ(SetDword(key, (name + std::to_string(i)).c_str(), i), ERROR_SUCCESS);
        }
    } else {
        FAIL() << "unknown child action " << op;
    }
}

const char* const kTestKey = "Software\\RegistryTest";

// ---- names -------------------------------------------------------------------------------------

struct NameCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char* label;
    std::string name;
    LONG createResult;  // RegCreateKeyA(root, name)
    LONG setResult;     // RegSetValueExA(root, name)
};

class RegistryNameTest : public RegistryTest, public ::testing::WithParamInterface<NameCase> {};

// Gives the same name to both calls, because the rules differ: a backslash separates keys in a
// path but is not allowed in a value name.
TEST_P(RegistryNameTest, KeyAndValueNamesFollowTheRules) {
    const NameCase& c = GetParam();
    ScopedKey key;
    EXPECT_EQ(RegCreateKeyA(m_root, c.name.c_str(), key.Out()), c.createResult);
    // The handle must be there exactly when the call succeeded, so a failed creation may not leave
    // one behind.
    EXPECT_EQ(key.Get() != nullptr, c.createResult == ERROR_SUCCESS);
    EXPECT_EQ(SetString(m_root, c.name.c_str(), "x"), c.setResult);
    if (c.setResult == ERROR_SUCCESS) {
        EXPECT_EQ(GetString(m_root, c.name.c_str()), "x");
    }
}

// The limit of 255 characters holds for each part of a path, so "ok" followed by a part of 256
// fails. One backslash at the end is accepted for a key, but a leading or doubled one leaves an
// empty part and gives ERROR_BAD_PATHNAME.
INSTANTIATE_TEST_SUITE_P(
    Names, RegistryNameTest,
    ::testing::Values(
        NameCase{"Plain", "plain", ERROR_SUCCESS, ERROR_SUCCESS},
        NameCase{"Longest", std::string(255, 'n'), ERROR_SUCCESS, ERROR_SUCCESS},
        NameCase{"TooLong", std::string(256, 'n'), ERROR_INVALID_PARAMETER,
                 ERROR_INVALID_PARAMETER},
        NameCase{"PathOfTwo", "outer\\inner", ERROR_SUCCESS, ERROR_INVALID_PARAMETER},
        NameCase{"TrailingBackslash", "trail\\", ERROR_SUCCESS, ERROR_INVALID_PARAMETER},
        NameCase{"LeadingBackslash", "\\lead", ERROR_BAD_PATHNAME, ERROR_INVALID_PARAMETER},
        NameCase{"EmptyBetween", "a\\\\b", ERROR_BAD_PATHNAME, ERROR_INVALID_PARAMETER},
        NameCase{"TooLongInPath", "ok\\" + std::string(256, 'n'), ERROR_INVALID_PARAMETER,
                 ERROR_INVALID_PARAMETER},
        NameCase{"EmptyIsTheKeyAndTheDefaultValue", "", ERROR_SUCCESS, ERROR_SUCCESS},
        NameCase{"Punctuation", "a b.c-d_e[f]=\"g\"", ERROR_SUCCESS, ERROR_SUCCESS}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, NamesCompareWithoutAsciiCaseAndKeepTheirCase) {
    ScopedKey created;
    ASSERT_EQ(RegCreateKeyA(m_root, "MixedCase\\Inner", created.Out()), ERROR_SUCCESS);
    ASSERT_EQ(SetString(created, "ValueName", "one"), ERROR_SUCCESS);

    // Both parts of the path change their case, so folding has to work for the inner key as well
    // as for the first.
    for (const char* spelling : {"mixedcase\\inner", "MIXEDCASE\\INNER", "mIxEdCaSe\\InNeR"}) {
        ScopedKey opened;
        ASSERT_EQ(RegOpenKeyA(m_root, spelling, opened.Out()), ERROR_SUCCESS) << spelling;
        EXPECT_EQ(GetString(opened, "VALUENAME"), "one") << spelling;
        EXPECT_EQ(GetString(opened, "valuename"), "one") << spelling;
    }
    // Creating again under another spelling opens the same key and keeps the first case.
    DWORD disposition = 0;
    ScopedKey again;
    ASSERT_EQ(RegCreateKeyExA(m_root, "MIXEDCASE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              again.Out(), &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // A rewrite under another spelling keeps the value's first name.
    ASSERT_EQ(SetString(created, "VALUENAME", "two"), ERROR_SUCCESS);
    // One entry in each list shows that the other spellings made neither a second key nor a second
    // value.
    EXPECT_EQ(SubkeyNames(m_root), std::vector<std::string>{"MixedCase"});
    EXPECT_EQ(ValueNames(created), std::vector<std::string>{"ValueName"});
    EXPECT_EQ(GetString(created, "valueNAME"), "two");
}

// 0xC4 and 0xE4 differ by 0x20, just as "A" and "a" do, and are one letter in two cases in
// Latin-1. They still have to stay two keys, because bytes outside ASCII are compared as they are.
TEST_F(RegistryTest, OnlyAsciiLettersFold) {
    ScopedKey upper, lower;
    ASSERT_EQ(RegCreateKeyA(m_root, "\xC4", upper.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyA(m_root, "\xE4", lower.Out()), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(m_root).size(), 2u);
}

// ---- order and enumeration
// ------------------------------------------------------------------------

TEST_F(RegistryTest, SubkeysEnumerateInCaseInsensitiveNameOrder) {
    // Created out of order on purpose. The underscore tells the direction of the folding: 0x5F
    // comes after the capitals but before the small letters, so it is last only when names are
    // folded to upper case.
    for (const char* name : {"b", "A", "c", "_x", "B2", "a1"}) {
        ScopedKey key;
        ASSERT_EQ(RegCreateKeyA(m_root, name, key.Out()), ERROR_SUCCESS);
    }
    // Folded to upper case: A, A1, B, B2, C, _X.
    EXPECT_EQ(SubkeyNames(m_root), (std::vector<std::string>{"A", "a1", "b", "B2", "c", "_x"}));
}

TEST_F(RegistryTest, ValuesEnumerateInCreationOrderAndARewriteKeepsItsPlace) {
    // Neither alphabetical nor reverse order, so only the order of creation can give the expected
    // list. The default value takes its place in that order like the others.
    for (const char* name : {"zeta", "alpha", "Mid", ""}) {
        ASSERT_EQ(SetString(m_root, name, name), ERROR_SUCCESS);
    }
    ASSERT_EQ(SetDword(m_root, "ALPHA", 7), ERROR_SUCCESS);  // rewrite with another type
    EXPECT_EQ(ValueNames(m_root), (std::vector<std::string>{"zeta", "alpha", "Mid", ""}));
    // Deleting gives up the place for good, unlike the rewrite above, which kept it.
    ASSERT_EQ(RegDeleteValueA(m_root, "alpha"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(m_root, "alpha", "back"), ERROR_SUCCESS);  // a new value goes last
    EXPECT_EQ(ValueNames(m_root), (std::vector<std::string>{"zeta", "Mid", "", "alpha"}));
}

// Keys and values get the same four names, so both kinds of enumeration can be checked with the
// same indexes.
TEST_F(RegistryTest, IndexEnumerationIsStableAndDeletingMovesLaterOnesDown) {
    for (const char* name : {"k0", "k1", "k2", "k3"}) {
        ScopedKey key;
        ASSERT_EQ(RegCreateKeyA(m_root, name, key.Out()), ERROR_SUCCESS);
        ASSERT_EQ(SetString(m_root, name, "v"), ERROR_SUCCESS);
    }
    char name[16];
    for (int pass = 0; pass < 2; ++pass) {  // nothing changes: the same answers
        ASSERT_EQ(RegEnumKeyA(m_root, 2, name, sizeof name), ERROR_SUCCESS);
        EXPECT_STREQ(name, "k2");
    }
    // Leaves k0, k2 and k3 at indexes 0, 1 and 2, so index 3, which was valid before, is now past
    // the end.
    ASSERT_EQ(RegDeleteKeyA(m_root, "k1"), ERROR_SUCCESS);
    ASSERT_EQ(RegEnumKeyA(m_root, 1, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "k2");
    ASSERT_EQ(RegEnumKeyA(m_root, 2, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "k3");
    EXPECT_EQ(RegEnumKeyA(m_root, 3, name, sizeof name), ERROR_NO_MORE_ITEMS);

    ASSERT_EQ(RegDeleteValueA(m_root, "k1"), ERROR_SUCCESS);
    // In goes the buffer size of 16 and out comes 2, the length of "k2" without its NUL. It must
    // be set again before the next call.
    DWORD length = sizeof name;
    ASSERT_EQ(RegEnumValueA(m_root, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "k2");
    EXPECT_EQ(length, 2u);
    length = sizeof name;
    EXPECT_EQ(RegEnumValueA(m_root, 3, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, DeletingIndexZeroEmptiesAKey) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(SetDword(m_root, ("v" + std::to_string(i)).c_str(), i), ERROR_SUCCESS);
    }
    int deleted = 0;
    char name[16];
    DWORD length = sizeof name;
    // The index stays 0 because each deletion moves the rest down. Counting up instead would skip
    // values: of v0 to v4 it would delete v0, v2 and v4 and leave v1 and v3.
    while (RegEnumValueA(m_root, 0, name, &length, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS) {
        ASSERT_EQ(RegDeleteValueA(m_root, name), ERROR_SUCCESS);
        ++deleted;
        // The call replaced the buffer size with the length of the name, 2, which would be too
        // small for the next name and its NUL.
        length = sizeof name;
    }
    EXPECT_EQ(deleted, 5);
}

TEST_F(RegistryTest, AnEmptyKeyHasNoItems) {
    char name[16];
    DWORD length = sizeof name;
    EXPECT_EQ(RegEnumKeyA(m_root, 0, name, sizeof name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumValueA(m_root, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

// ---- buffers
// -------------------------------------------------------------------------------------

struct BufferCase {
    const char* label;
    // Runs the call with a buffer of `offered` units; returns its result and sets reported.
    std::function<LONG(HKEY root, DWORD offered, DWORD& reported)> call;
    // The test offers one unit less than this and then exactly this, so it pins the limit from
    // both sides.
    DWORD fits;      // the smallest buffer that succeeds
    DWORD needed;    // what ERROR_MORE_DATA reports
    // For names this is one less than needed, since success does not count the NUL: "ValueName"
    // needs 10 and reports 9. For data the NUL is part of the value, so both are 13.
    DWORD returned;  // what success reports
};

class RegistryBufferTest : public RegistryTest, public ::testing::WithParamInterface<BufferCase> {
  protected:
    void SetUp() override {
        // Has to come first, because it opens the m_root that the next lines write to.
        RegistryTest::SetUp();
        ScopedKey sub;
        ASSERT_EQ(RegCreateKeyA(m_root, "SubkeyName", sub.Out()), ERROR_SUCCESS);  // 10 chars
        ASSERT_EQ(SetString(m_root, "ValueName", "twelve chars"), ERROR_SUCCESS);  // 13 bytes
    }
};

TEST_P(RegistryBufferTest, SmallBuffersGiveMoreDataWithTheSizeNeeded) {
    // `reported` carries the offered size into each call and the answer out of it, so the first
    // call's answer does not affect the second.
    const BufferCase& c = GetParam();
    DWORD reported = 0;
    EXPECT_EQ(c.call(m_root, c.fits - 1, reported), ERROR_MORE_DATA);
    EXPECT_EQ(reported, c.needed);
    EXPECT_EQ(c.call(m_root, c.fits, reported), ERROR_SUCCESS);
    EXPECT_EQ(reported, c.returned);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, RegistryBufferTest,
    ::testing::Values(BufferCase{"QueryValueData",
                                 [](HKEY root, DWORD offered, DWORD& reported) {
                                     // The vector holds one unit more than the call is told about,
                                     // so writing a NUL just past the offered size would still
                                     // stay inside it.
                                     std::vector<BYTE> data(offered + 1);
                                     reported = offered;
                                     return RegQueryValueExA(root, "ValueName", nullptr, nullptr,
                                                             data.data(), &reported);
                                 },
                                 13, 13, 13},
                      BufferCase{"EnumValueName",
                                 [](HKEY root, DWORD offered, DWORD& reported) {
                                     std::vector<char> name(offered + 1);
                                     reported = offered;
                                     return RegEnumValueA(root, 0, name.data(), &reported, nullptr,
                                                          nullptr, nullptr, nullptr);
                                 },
                                 10, 10, 9},
                      BufferCase{"EnumValueData",
                                 [](HKEY root, DWORD offered, DWORD& reported) {
                                     char name[64];
                                     // The name gets ample room, so ERROR_MORE_DATA can come only
                                     // from the data buffer.
                                     DWORD length = sizeof name;
                                     std::vector<BYTE> data(offered + 1);
                                     reported = offered;
                                     return RegEnumValueA(root, 0, name, &length, nullptr, nullptr,
                                                          data.data(), &reported);
                                 },
                                 13, 13, 13},
                      BufferCase{"EnumKeyExName",
                                 [](HKEY root, DWORD offered, DWORD& reported) {
                                     std::vector<char> name(offered + 1);
                                     reported = offered;
                                     return RegEnumKeyExA(root, 0, name.data(), &reported, nullptr,
                                                          nullptr, nullptr, nullptr);
                                 },
                                 11, 11, 10}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, SizeQueriesNeedNoBuffer) {
    ASSERT_EQ(SetString(m_root, "v", "abc"), ERROR_SUCCESS);
    DWORD size = 0, type = 0;
    // With no data buffer the call succeeds and only reports the size: three letters and the NUL
    // make 4.
    ASSERT_EQ(RegQueryValueExA(m_root, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, REG_SZ);
    char name[8];
    DWORD length = sizeof name;
    // Cleared so that the 4 expected below cannot be left over from the query above.
    size = 0;
    ASSERT_EQ(RegEnumValueA(m_root, 0, name, &length, nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    char small[2];
    // With no subkey yet, the end of the list is reported however small the buffer is. Once "long"
    // exists, its 5 bytes with the NUL do not fit in 2.
    EXPECT_EQ(RegEnumKeyA(m_root, 0, small, sizeof small), ERROR_NO_MORE_ITEMS);
    ScopedKey sub;
    ASSERT_EQ(RegCreateKeyA(m_root, "long", sub.Out()), ERROR_SUCCESS);
    EXPECT_EQ(RegEnumKeyA(m_root, 0, small, sizeof small), ERROR_MORE_DATA);
    // A buffer without a size is refused, as the call could not know how much it may write.
    EXPECT_EQ(
        RegQueryValueExA(m_root, "v", nullptr, nullptr, reinterpret_cast<LPBYTE>(small), nullptr),
        ERROR_INVALID_PARAMETER);
}

// ---- deleted keys
// --------------------------------------------------------------------------------

struct DeletedCase {
    const char* label;
    // Receives the handle of the deleted key, and runs a second time after a key of the same name
    // has been made.
    std::function<LONG(HKEY)> call;
};

class RegistryDeletedKeyTest : public RegistryTest,
                               public ::testing::WithParamInterface<DeletedCase> {};

// A handle belongs to the key it was opened on, not to the key's path. If it were looked up by
// path again, old handles would start to read and write the new key.
TEST_P(RegistryDeletedKeyTest, EveryCallOnAHandleOfADeletedKeyFails) {
    ScopedKey doomed;
    ASSERT_EQ(RegCreateKeyA(m_root, "Doomed", doomed.Out()), ERROR_SUCCESS);
    ASSERT_EQ(SetString(doomed, "v", "x"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(m_root, "Doomed"), ERROR_SUCCESS);
    EXPECT_EQ(GetParam().call(doomed), ERROR_KEY_DELETED);
    // A new key of the same name is another key: the old handle still names the deleted one.
    ScopedKey reborn;
    ASSERT_EQ(RegCreateKeyA(m_root, "Doomed", reborn.Out()), ERROR_SUCCESS);
    ASSERT_EQ(SetString(reborn, "v", "y"), ERROR_SUCCESS);
    EXPECT_EQ(GetParam().call(doomed), ERROR_KEY_DELETED);
    // Closed by hand because its result is checked: a handle of a deleted key can still be closed.
    // Clearing the pointer then leaves the ScopedKey nothing to close again.
    EXPECT_EQ(RegCloseKey(doomed.Get()), ERROR_SUCCESS);
    *doomed.Out() = nullptr;
}

// Each entry becomes a test of its own, so a call that forgets the check is named in the result.
// Reads, writes, enumeration, opening, creating, deleting, flushing and the path lookup are all
// included.
INSTANTIATE_TEST_SUITE_P(
    Calls, RegistryDeletedKeyTest,
    ::testing::Values(DeletedCase{"QueryValue",
                                  [](HKEY key) {
                                      // Asks only for the size, which shows that even a query
                                      // without a buffer checks the key first.
                                      DWORD size = 0;
                                      return RegQueryValueExA(key, "v", nullptr, nullptr, nullptr,
                                                              &size);
                                  }},
                      DeletedCase{"SetValue", [](HKEY key) { return SetString(key, "v", "z"); }},
                      DeletedCase{"DeleteValue",
                                  [](HKEY key) { return RegDeleteValueA(key, "v"); }},
                      DeletedCase{"EnumValue",
                                  [](HKEY key) {
                                      char name[8];
                                      DWORD length = sizeof name;
                                      return RegEnumValueA(key, 0, name, &length, nullptr, nullptr,
                                                           nullptr, nullptr);
                                  }},
                      DeletedCase{"EnumKey",
                                  [](HKEY key) {
                                      char name[8];
                                      return RegEnumKeyA(key, 0, name, sizeof name);
                                  }},
                      DeletedCase{"OpenItself",
                                  [](HKEY key) {
                                      // Takes the handle if the open should succeed against
                                      // expectation. With no subkey name the call means the key
                                      // itself, so the check must not depend on looking up a
                                      // child.
                                      ScopedKey out;
                                      return RegOpenKeyExA(key, nullptr, 0, KEY_READ, out.Out());
                                  }},
                      DeletedCase{"OpenChild",
                                  [](HKEY key) {
                                      ScopedKey out;
                                      return RegOpenKeyA(key, "child", out.Out());
                                  }},
                      DeletedCase{"CreateChild",
                                  [](HKEY key) {
                                      ScopedKey out;
                                      return RegCreateKeyA(key, "child", out.Out());
                                  }},
                      DeletedCase{"DeleteItself", [](HKEY key) { return RegDeleteKeyA(key, ""); }},
                      DeletedCase{"QueryInfo",
                                  [](HKEY key) {
                                      DWORD values = 0;
                                      return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr,
                                                              nullptr, nullptr, nullptr, &values,
                                                              nullptr, nullptr, nullptr, nullptr);
                                  }},
                      DeletedCase{"Flush", [](HKEY key) { return RegFlushKey(key); }},
                      DeletedCase{"KeyPath",
                                  [](HKEY key) {
                                      std::string path;
                                      return platform::GetRegistryKeyPath(key, path);
                                  }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, KeysWithSubkeysAndHivesCannotBeDeleted) {
    ScopedKey parent;
    // Despite its name, the variable holds the inner key, as creation hands back the last part of
    // the path. That handle is still open below, and the key can be deleted all the same.
    ASSERT_EQ(RegCreateKeyA(m_root, "Parent\\Child", parent.Out()), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(m_root, "Parent"), ERROR_ACCESS_DENIED);
    // With an empty name the call means the key itself, here a hive, and that is refused.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(m_root, "Missing"), ERROR_FILE_NOT_FOUND);
    // The child has to go first; after that the parent has no subkeys and the same call that
    // failed above succeeds.
    EXPECT_EQ(RegDeleteKeyA(m_root, "Parent\\Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(m_root, "Parent"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(m_root, "missing"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelow) {
    ScopedKey deep;
    ASSERT_EQ(RegCreateKeyA(m_root, "Tree\\a\\b\\c", deep.Out()), ERROR_SUCCESS);
    ASSERT_EQ(SetString(deep, "v", "x"), ERROR_SUCCESS);
    ASSERT_EQ(platform::DeleteRegistryTree(m_root, "Tree"), ERROR_SUCCESS);
    // This handle lies three levels below the deleted key, so the deletion has to reach all the
    // way down and not only remove the top.
    EXPECT_EQ(SetString(deep, "v", "y"), ERROR_KEY_DELETED);
    EXPECT_TRUE(SubkeyNames(m_root).empty());
    // The tree is already gone, and a missing key is reported as an error. A hive is refused here
    // just as it is by RegDeleteKeyA.
    EXPECT_EQ(platform::DeleteRegistryTree(m_root, "Tree"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::DeleteRegistryTree(HKEY_USERS, ""), ERROR_ACCESS_DENIED);
}

// ---- handles
// -------------------------------------------------------------------------------------

TEST_F(RegistryTest, HandlesAreCheckedAndCarryTheirAccess) {
    ScopedKey reader;
    // A second handle on the same key with fewer rights. The rights belong to the handle, so
    // m_root can still write while this one may only read.
    ASSERT_EQ(RegOpenKeyExA(m_root, nullptr, 0, KEY_READ, reader.Out()), ERROR_SUCCESS);
    EXPECT_NE(reader.Get(), m_root.Get());
    EXPECT_EQ(SetString(reader, "v", "x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(reader, "v"), ERROR_ACCESS_DENIED);
    ScopedKey created;
    // The right to create is checked on the parent's handle; asking for KEY_ALL_ACCESS on the new
    // key does not help.
    EXPECT_EQ(RegCreateKeyExA(reader, "new", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, created.Out(),
                              nullptr),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(SetString(m_root, "v", "x"), ERROR_SUCCESS);
    EXPECT_EQ(GetString(reader, "v"), "x");

    HKEY closed = nullptr;
    ASSERT_EQ(RegOpenKeyA(m_root, nullptr, &closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // A closed handle is recognised as closed, both by a second close and by a write through it.
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetString(closed, "v", "x"), ERROR_INVALID_HANDLE);
    // A predefined key was never opened, so closing it succeeds and changes nothing: the tests go
    // on using it.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, OpeningAMissingKeyFailsAndCreatesNothing) {
    ScopedKey key;
    EXPECT_EQ(RegOpenKeyA(m_root, "no\\such\\key", key.Out()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.Get(), nullptr);
    // Not even the first part of the path may be left behind by the failed open.
    EXPECT_TRUE(SubkeyNames(m_root).empty());
    DWORD disposition = 0;
    // One call makes all three levels, and the disposition tells of the last one.
    ASSERT_EQ(RegCreateKeyExA(m_root, "no\\such\\key", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.Out(), &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    std::string path;
    ASSERT_EQ(platform::GetRegistryKeyPath(key, path), ERROR_SUCCESS);
    EXPECT_EQ(path, "HKEY_LOCAL_MACHINE\\Software\\RegistryTest\\no\\such\\key");
}

TEST_F(RegistryTest, ConnectKeepsThisMachineLocalAndSendsOthersToSsh) {
    const test_support::FakeSshOnPath ssh;  // fails like an ssh that reaches nobody
    // Zeroed, with one byte held back in the call, so the name ends in a NUL even if gethostname
    // has to cut it.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string local = host;
    const std::string withSlashes = "\\\\" + local;
    struct {
        const char* machine;
        // The names of this machine, with or without leading backslashes, succeed and must not
        // start ssh. Any other name has to start it, and here that fails with ERROR_BAD_NETPATH.
        LONG expected;
    } cases[] = {
        {nullptr, ERROR_SUCCESS},       {"", ERROR_SUCCESS},
        {local.c_str(), ERROR_SUCCESS}, {withSlashes.c_str(), ERROR_SUCCESS},
        {"localhost", ERROR_SUCCESS},   {"\\\\some-other-machine.example", ERROR_BAD_NETPATH},
        {"another", ERROR_BAD_NETPATH},
    };
    for (const auto& c : cases) {
        ScopedKey remote;
        // Clears the record of earlier runs, so that Ran() below speaks of this case alone.
        ssh.Forget();
        EXPECT_EQ(RegConnectRegistryA(c.machine, HKEY_LOCAL_MACHINE, remote.Out()), c.expected)
            << (c.machine ? c.machine : "(null)");
        EXPECT_EQ(ssh.Ran(), c.expected != ERROR_SUCCESS) << (c.machine ? c.machine : "(null)");
        if (c.expected == ERROR_SUCCESS) {
            ScopedKey key;
            // The connected handle has to lead to the same data as the local hive, so it finds the
            // key made in SetUp.
            ASSERT_EQ(RegOpenKeyA(remote, "Software\\RegistryTest", key.Out()), ERROR_SUCCESS);
        }
    }
    ScopedKey user;
    EXPECT_EQ(RegConnectRegistryA(nullptr, HKEY_CURRENT_USER, user.Out()), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, InfoCountsAndMeasures) {
    ScopedKey sub;
    ASSERT_EQ(RegCreateKeyA(m_root, "abcdef", sub.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyA(m_root, "ab", sub.Out()), ERROR_SUCCESS);
    ASSERT_EQ(SetString(m_root, "name", "0123456789"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(m_root, "longer_name", 1), ERROR_SUCCESS);
    DWORD subkeys = 0, maxSubkey = 0, values = 0, maxName = 0, maxData = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyA(m_root, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr,
                               &values, &maxName, &maxData, nullptr, &written),
              ERROR_SUCCESS);
    // Names are measured without a NUL: "abcdef" has 6 characters and "longer_name" has 11. The
    // longest data is also 11, but from ten digits and their NUL, against 4 bytes for the DWORD.
    EXPECT_EQ(subkeys, 2u);
    EXPECT_EQ(maxSubkey, 6u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 11u);
    EXPECT_EQ(maxData, 11u);
    // A FILETIME counts steps of 100 ns from 1601, so the high half is not zero for any present
    // date. The low half wraps about every seven minutes and could be zero by chance.
    EXPECT_NE(written.dwHighDateTime, 0u);
}

// ---- types
// ---------------------------------------------------------------------------------------

struct TypeCase {
    const char* label;
    DWORD type;
    std::string bytes;
};

class RegistryTypeTest : public RegistryTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(RegistryTypeTest, ValuesRoundTripAsBytesWithTheirType) {
    const TypeCase& c = GetParam();
    ASSERT_EQ(
        RegSetValueExA(m_root, "value", 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                       static_cast<DWORD>(c.bytes.size())),
        ERROR_SUCCESS);
    for (int pass = 0; pass < 2; ++pass) {  // from the database, then from the cache
        // Eight bytes more than the value and filled with 0xEE, so there is a known byte right
        // after the data, even for an empty value.
        std::vector<BYTE> data(c.bytes.size() + 8, 0xEE);
        DWORD size = static_cast<DWORD>(data.size());
        // Starts as a type that no case uses, so a call that does not set it cannot pass. Starting
        // from 0 would hide that for REG_NONE.
        DWORD type = 0xFFFF;
        ASSERT_EQ(RegQueryValueExA(m_root, "value", nullptr, &type, data.data(), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data()), size), c.bytes);
        EXPECT_EQ(data[size], 0xEE);  // nothing written past the value
    }
}

// The type is only a label that is kept with the bytes: a string without a NUL gets none added,
// %PATH% is not expanded, and the unknown type 0x1234 comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistryTypeTest,
    ::testing::Values(TypeCase{"Sz", REG_SZ, std::string("text\0", 5)},
                      TypeCase{"SzWithoutNul", REG_SZ, "text"},
                      TypeCase{"SzEmpty", REG_SZ, std::string("\0", 1)},
                      TypeCase{"ExpandSz", REG_EXPAND_SZ, std::string("%PATH%\\bin\0", 11)},
                      TypeCase{"Binary", REG_BINARY, std::string("\0\x01\xFF\0\x7F", 5)},
                      TypeCase{"BinaryEmpty", REG_BINARY, ""},
                      TypeCase{"Dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
                      TypeCase{"MultiSz", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
                      TypeCase{"None", REG_NONE, "raw"}, TypeCase{"OtherType", 0x1234, "x"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, TheDefaultValueIsTheEmptyName) {
    // A null name and an empty one mean the same value, so writing through one and reading through
    // the other must agree, and the list holds a single entry.
    ASSERT_EQ(SetString(m_root, nullptr, "default"), ERROR_SUCCESS);
    EXPECT_EQ(GetString(m_root, ""), "default");
    ASSERT_EQ(SetString(m_root, "", "changed"), ERROR_SUCCESS);
    EXPECT_EQ(GetString(m_root, nullptr), "changed");
    EXPECT_EQ(ValueNames(m_root), std::vector<std::string>{""});
    ASSERT_EQ(RegDeleteValueA(m_root, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(GetString(m_root, ""), "<error 2>");
}

// ---- threads and processes
// -------------------------------------------------------------------------

TEST_F(RegistryTest, ManyThreadsWriteAndReadAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kValues = 40;
    // The threads only count their failures and the test's own thread checks the sum, since an
    // ASSERT in a thread would leave just that thread's function.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([t, &failures] {
            ScopedKey key;
            const std::string name = "Software\\RegistryTest\\thread" + std::to_string(t);
            if (RegCreateKeyA(HKEY_LOCAL_MACHINE, name.c_str(), key.Out()) != ERROR_SUCCESS) {
                ++failures;
                return;
            }
            for (int i = 0; i < kValues; ++i) {
                const std::string value = "v" + std::to_string(i);
                // Every value in the test is different: thread 3 writes 3007 for its v7. With i
                // below 40 no two threads overlap, so a read that reached the wrong key would
                // show.
                if (SetDword(key, value.c_str(), t * 1000 + i) != ERROR_SUCCESS) {
                    ++failures;
                }
                DWORD read = 0, size = sizeof read;
                if (RegQueryValueExA(key, value.c_str(), nullptr, nullptr,
                                     reinterpret_cast<LPBYTE>(&read), &size) != ERROR_SUCCESS ||
                    read != static_cast<DWORD>(t * 1000 + i)) {
                    ++failures;
                }
                // Read a neighbour's key too, whatever it holds by now.
                ScopedKey other;
                const std::string neighbour =
                    "Software\\RegistryTest\\thread" + std::to_string((t + 1) % kThreads);
                // The result is not checked, because the neighbour may not have made its key yet.
                // The open is there to mix reads of other keys with the writes.
                RegOpenKeyA(HKEY_LOCAL_MACHINE, neighbour.c_str(), other.Out());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ScopedKey key;
        ASSERT_EQ(RegOpenKeyA(m_root, ("thread" + std::to_string(t)).c_str(), key.Out()),
                  ERROR_SUCCESS);
        // Counted after all threads have ended: each key must hold its 40 values, so no write was
        // lost to another thread.
        EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(kValues));
    }
}

TEST_F(RegistryTest, OtherProcessesSeeCommitsAndWriteAtOnce) {
    ASSERT_EQ(SetString(m_root, "shared", "parent"), ERROR_SUCCESS);
    EXPECT_EQ(RunChild(RegistryPath(), {"expect", kTestKey, "shared", "parent"}), 0);
    EXPECT_EQ(RunChild(RegistryPath(), {"set", kTestKey, "shared", "child"}), 0);
    // This connection wrote "shared" itself, and must still notice that another process has
    // replaced it.
    EXPECT_EQ(GetString(m_root, "shared"), "child");

    // Three writers in three processes at once: every write lands.
    std::vector<pid_t> children;
    // All three are started before the first is waited for, so that their writes can overlap.
    for (const char* prefix : {"p0_", "p1_", "p2_"}) {
        children.push_back(
            StartChild(RegistryPath(), {"many", "Software\\RegistryTest\\procs", prefix, ""}));
    }
    for (const pid_t pid : children) {
        EXPECT_EQ(WaitChild(pid), 0);
    }
    ScopedKey procs;
    ASSERT_EQ(RegOpenKeyA(m_root, "procs", procs.Out()), ERROR_SUCCESS);
    // 3 * 30 = 90, as the prefixes keep the names apart; one lost write would make it fewer.
    EXPECT_EQ(ValueNames(procs).size(), 90u);
}

TEST_F(RegistryTest, AForkedChildOpensItsOwnConnection) {
    ASSERT_EQ(SetString(m_root, "v", "parent"), ERROR_SUCCESS);
    EXPECT_EQ(GetString(m_root, "v"), "parent");  // this thread's connection is open
    // The child goes on with the parent's handle and reports through its exit code, because a
    // failed EXPECT in it would be lost with the process.
    EXPECT_EQ(RunInForkedChild([this] {
                  return GetString(m_root, "v") == "parent" &&
                         SetString(m_root, "v", "child") == ERROR_SUCCESS;
              }),
              0);
    EXPECT_EQ(GetString(m_root, "v"), "child");
}

TEST_F(RegistryTest, AWriterWaitsForAnotherProcessToCommit) {
    pid_t child = -1;
    {
        // The first write inside keeps the child's write waiting until the commit below.
        platform::RegistryTransaction transaction;
        ASSERT_EQ(SetString(m_root, "first", "parent"), ERROR_SUCCESS);
        child = StartChild(RegistryPath(), {"set", kTestKey, "second", "child"});
        // The result does not depend on this pause. If the child starts late it finds the commit
        // already made and the test still passes, only without having waited.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the child wait
        ASSERT_EQ(transaction.Commit(), ERROR_SUCCESS);
    }
    // Has to come after the commit: waiting for the child while the transaction is still open
    // would leave each side waiting for the other.
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_EQ(GetString(m_root, "first"), "parent");
    EXPECT_EQ(GetString(m_root, "second"), "child");
}

// ---- transactions and snapshots ----------------------------------------------------------------

// What another thread sees of two values: "a=...,b=...".
std::string SeenElsewhere() {
    std::string seen;
    // A transaction belongs to the thread that opened it, so a new thread shows what has been
    // committed. It is joined at once, which makes the reference to `seen` safe to use.
    std::thread([&seen] {
        ScopedKey key;
        const LONG rc = RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\RegistryTest", key.Out());
        seen = rc != ERROR_SUCCESS ? "<open error " + std::to_string(rc) + ">"
                                   : "a=" + GetString(key, "a") + ",b=" + GetString(key, "b");
    }).join();
    return seen;
}

TEST_F(RegistryTest, ATransactionIsSeenWholeOrNotAtAll) {
    const std::string nothing = "a=<error 2>,b=<error 2>";
    {
        platform::RegistryTransaction transaction;
        ASSERT_EQ(transaction.Status(), ERROR_SUCCESS);
        ASSERT_EQ(SetString(m_root, "a", "1"), ERROR_SUCCESS);
        ASSERT_EQ(SetString(m_root, "b", "1"), ERROR_SUCCESS);
        EXPECT_EQ(GetString(m_root, "a"), "1");  // this thread sees its own writes
        EXPECT_EQ(SeenElsewhere(), nothing);
        // The same question asked from another process, which has neither this thread's connection
        // nor its cache.
        EXPECT_EQ(RunChild(RegistryPath(), {"absent", kTestKey, "a", ""}), 0);
    }  // destroyed without a commit
    EXPECT_EQ(SeenElsewhere(), nothing);
    EXPECT_EQ(GetString(m_root, "a"), "<error 2>");

    {
        platform::RegistryTransaction transaction;
        ASSERT_EQ(SetString(m_root, "a", "2"), ERROR_SUCCESS);
        {
            // Ends without a commit, so only its own write of b is undone and the outer write of a
            // stays.
            platform::RegistryTransaction inner;
            ASSERT_EQ(SetString(m_root, "b", "dropped"), ERROR_SUCCESS);
        }
        {
            platform::RegistryTransaction inner;
            ASSERT_EQ(SetString(m_root, "b", "2"), ERROR_SUCCESS);
            // Committing an inner transaction hands its writes to the outer one. They are still
            // hidden from others, as the next check shows, until the outer one commits.
            EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
        }
        EXPECT_EQ(SeenElsewhere(), nothing);
        EXPECT_EQ(transaction.Commit(), ERROR_SUCCESS);
        // A transaction can be committed once; after that there is nothing left to commit.
        EXPECT_EQ(transaction.Commit(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(SeenElsewhere(), "a=2,b=2");
}

TEST_F(RegistryTest, ARolledBackCreationLeavesAHandleOfADeletedKey) {
    // Declared outside the block so that the handle outlives the transaction that made its key.
    ScopedKey key;
    {
        platform::RegistryTransaction transaction;
        ASSERT_EQ(RegCreateKeyA(m_root, "made\\inside", key.Out()), ERROR_SUCCESS);
        ASSERT_EQ(SetString(key, "v", "x"), ERROR_SUCCESS);
    }
    EXPECT_EQ(SetString(key, "v", "y"), ERROR_KEY_DELETED);
    // Both "made" and "inside" were created by the one call, and the rollback takes back both.
    EXPECT_TRUE(SubkeyNames(m_root).empty());
}

TEST_F(RegistryTest, ASnapshotSeesOneStateWhileAnotherWriterCommits) {
    ASSERT_EQ(SetString(m_root, "a", "before"), ERROR_SUCCESS);
    // Writes from a thread of its own, outside the snapshot, and returns the code so that the
    // check runs on the test's thread.
    auto writeElsewhere = [](const char* name, const char* text) {
        LONG rc = ERROR_SUCCESS;
        std::thread([&] {
            ScopedKey key;
            rc = RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\RegistryTest", key.Out());
            if (rc == ERROR_SUCCESS) {
                rc = SetString(key, name, text);
            }
        }).join();
        return rc;
    };
    {
        platform::RegistrySnapshot snapshot;
        ASSERT_EQ(snapshot.Status(), ERROR_SUCCESS);
        EXPECT_EQ(GetString(m_root, "a"), "before");
        // The open snapshot does not hold up a writer; this commit has to succeed while the old
        // state is still being read.
        ASSERT_EQ(writeElsewhere("a", "after"), ERROR_SUCCESS);
        ASSERT_EQ(writeElsewhere("b", "new"), ERROR_SUCCESS);
        EXPECT_EQ(GetString(m_root, "a"), "before");
        EXPECT_EQ(GetString(m_root, "b"), "<error 2>");
        // The enumeration has to keep to the old state as well, not only the lookup of single
        // values.
        EXPECT_EQ(ValueNames(m_root), std::vector<std::string>{"a"});
        // The snapshot is stale now, so it cannot become a write.
        EXPECT_EQ(SetString(m_root, "c", "x"), ERROR_BUSY);
    }
    // With the snapshot gone, the same handle sees both commits, and the refused write has left
    // nothing.
    EXPECT_EQ(GetString(m_root, "a"), "after");
    EXPECT_EQ(GetString(m_root, "b"), "new");
    EXPECT_EQ(GetString(m_root, "c"), "<error 2>");
}

TEST_F(RegistryTest, AWriteInsideAFreshSnapshotIsCommittedAtItsEnd) {
    {
        // No other writer has committed since it began, so it may turn into a write. Unlike a
        // RegistryTransaction it needs no call to Commit: leaving the block keeps the changes.
        platform::RegistrySnapshot snapshot;
        ScopedKey key;
        ASSERT_EQ(RegCreateKeyA(m_root, "bound", key.Out()), ERROR_SUCCESS);
        ASSERT_EQ(SetString(key, "v", "x"), ERROR_SUCCESS);
        EXPECT_EQ(GetString(key, "v"), "x");
    }
    // Asked from another process, so the answer comes from the file and not from anything this
    // thread still holds.
    EXPECT_EQ(RunChild(RegistryPath(), {"expect", "Software\\RegistryTest\\bound", "v", "x"}), 0);
}

// ---- the read cache
// ------------------------------------------------------------------------------

TEST_F(RegistryTest, AnUnchangedValueIsServedWithoutAQueryYetOtherCommitsAreSeen) {
    ASSERT_EQ(SetDword(m_root, "counter", 1), ERROR_SUCCESS);
    auto read = [this] {
        // Stays 0 when the read fails, which is none of the values expected below.
        DWORD value = 0, size = sizeof value;
        RegQueryValueExA(m_root, "counter", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value),
                         &size);
        return value;
    };
    EXPECT_EQ(read(), 1u);
    // Taken after the first read, which may still need the database. The 100 reads that follow
    // must not add a single statement.
    const unsigned long long before = platform::RegistryStatementCount();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(read(), 1u);
    }
    EXPECT_EQ(platform::RegistryStatementCount(), before);

    // Another process commits: the next read goes to the database and sees it.
    ASSERT_EQ(RunChild(RegistryPath(), {"setdword", kTestKey, "counter", "2"}), 0);
    EXPECT_EQ(read(), 2u);
    EXPECT_GT(platform::RegistryStatementCount(), before);

    // Another thread of this process commits: seen too.
    std::thread([] {
        ScopedKey key;
        RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\RegistryTest", key.Out());
        SetDword(key, "counter", 3);
    }).join();
    EXPECT_EQ(read(), 3u);
    // A missing value is cached as missing, and its creation is seen.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(m_root, "later", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    // Asked twice so that the missing value is in the cache before it is created. The write below
    // then has to replace that entry.
    EXPECT_EQ(RegQueryValueExA(m_root, "later", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(SetDword(m_root, "later", 4), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(m_root, "later", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ADeletedKeyIsSeenThroughTheCache) {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyA(m_root, "cached", key.Out()), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, "v", "x"), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, "v"), "x");
    // The second read can come from the cache, so the deletion that follows meets a value that is
    // already held there.
    EXPECT_EQ(GetString(key, "v"), "x");
    ASSERT_EQ(RunChild(RegistryPath(), {"delete", "Software\\RegistryTest\\cached", "", ""}), 0);
    // 1018 is ERROR_KEY_DELETED. A 2 would mean that only the value is missing, and "x" that the
    // cache had been believed without a check.
    EXPECT_EQ(GetString(key, "v"), "<error 1018>");
}

// ---- the file
// ------------------------------------------------------------------------------------

TEST_F(RegistryTest, TheDatabaseFilesArePrivateToTheUser) {
    // A write makes sure that the two files SQLite keeps beside the database, -wal and -shm, exist
    // when their modes are read.
    ASSERT_EQ(SetString(m_root, "v", "x"), ERROR_SUCCESS);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(stat((RegistryPath() + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
        EXPECT_EQ(st.st_uid, geteuid());
    }
}

TEST(RegistryLocationTest, TheFileAndItsDirectoriesAreMadeOnFirstUse) {
    test_support::TempRegistry temp;
    // Neither "deeper" nor "still" exists yet, so two levels of directories have to be made along
    // with the file.
    const std::string path = temp.Directory() + "/deeper/still/registry.db";
    platform::SetRegistryPath(path);
    EXPECT_EQ(platform::GetRegistryPath(), path);
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "x", key.Out()), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The handle belongs to the registry at this path, so it is closed before the path changes and
    // the files are removed.
    key.Reset();
    platform::SetRegistryPath(temp.DatabasePath());
    platform::RemoveRegistryFiles(path);
}

TEST(RegistryLocationTest, SwitchingThePathRetiresOldHandles) {
    test_support::TempRegistry first;
    // A plain handle and not a ScopedKey, because the test closes it itself and checks the result
    // of each close.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "x", &key), ERROR_SUCCESS);
    {
        // Creating it moves the registry to another file and the end of the block moves it back.
        // In between, the handle from the first file must not work on the second.
        test_support::TempRegistry second;
        EXPECT_EQ(RegFlushKey(key), ERROR_INVALID_HANDLE);
        ScopedKey other;
        EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "x", other.Out()), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(platform::GetRegistryPath(), first.DatabasePath());
    // The first path is in force again, but the handle stays retired: a switch ends it for good.
    EXPECT_EQ(RegFlushKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);  // closing still frees it
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST(RegistryLocationTest, TheEnvironmentAndTheDefaultApplyWithoutAnExplicitPath) {
    test_support::TempRegistry temp;
    const std::string fromEnvironment = temp.Directory() + "/env.db";
    const char* saved = std::getenv("PORTOLAN_REGISTRY");
    // A copy, because the text that getenv points to may not survive the setenv below. After this,
    // `saved` only tells whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    setenv("PORTOLAN_REGISTRY", fromEnvironment.c_str(), 1);
    // Takes back the explicit path, which would win over both the environment and the default.
    platform::SetRegistryPath("");
    EXPECT_EQ(platform::GetRegistryPath(), fromEnvironment);
    unsetenv("PORTOLAN_REGISTRY");
    EXPECT_EQ(platform::GetRegistryPath(), platform::DefaultRegistryPath());
    // The default depends on the user: one fixed place for root, otherwise below XDG_STATE_HOME
    // and, without that, below the home directory.
    if (geteuid() == 0) {
        EXPECT_EQ(platform::DefaultRegistryPath(), "/var/lib/portolan/registry.db");
    } else {
        setenv("XDG_STATE_HOME", "/state/home", 1);
        EXPECT_EQ(platform::DefaultRegistryPath(), "/state/home/portolan/registry.db");
        unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(platform::DefaultRegistryPath(),
                  std::string(std::getenv("HOME")) + "/.local/state/portolan/registry.db");
    }
    if (saved != nullptr) {
        setenv("PORTOLAN_REGISTRY", savedValue.c_str(), 1);
    }
    platform::SetRegistryPath(temp.DatabasePath());
}

TEST(RegistryLocationTest, TheRegistryOptionIsTakenFromTheArguments) {
    test_support::TempRegistry temp;
    struct {
        std::vector<std::string> args;
        bool ok;
        // Compared only when the call succeeds; the failing cases leave it empty and check for an
        // error text instead.
        std::vector<std::string> rest;
        std::string path;  // empty: unchanged
    } cases[] = {
        {{"prog", "--registry", "/tmp/a.db", "run"}, true, {"prog", "run"}, "/tmp/a.db"},
        {{"prog", "--registry=/tmp/b.db"}, true, {"prog"}, "/tmp/b.db"},
        {{"prog", "--registry-other", "x"}, true, {"prog", "--registry-other", "x"}, ""},
        {{"prog", "--registry"}, false, {}, ""},
        {{"prog", "--registry="}, false, {}, ""},
        {{"prog", "plain"}, true, {"prog", "plain"}, ""},
    };
    for (auto& c : cases) {
        // Set again for each case, so that "unchanged" can be told from a path left by the case
        // before.
        platform::SetRegistryPath(temp.DatabasePath());
        std::string error;
        // The call removes the option and its value from the list it is given, so each case works
        // on a copy.
        std::vector<std::string> args = c.args;
        EXPECT_EQ(platform::TakeRegistryOption(args, error), c.ok) << c.args[1];
        if (c.ok) {
            EXPECT_EQ(args, c.rest);
            EXPECT_EQ(platform::GetRegistryPath(), c.path.empty() ? temp.DatabasePath() : c.path);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // The cases leave paths behind that do not belong to this test's directory, so the temporary
    // one is put back before `temp` ends.
    platform::SetRegistryPath(temp.DatabasePath());
}

}  // namespace

namespace {

// A worker allocates from a private heap that it destroys before it ends; the thread's registry
// connection and its caches live on, so they must never come from that heap.
TEST_F(RegistryTest, AThreadWhosePrivateHeapGoesFirstStillEndsCleanly) {
    ASSERT_EQ(SetString(m_root, "shared", "text"), ERROR_SUCCESS);
    std::string seen;
    std::thread worker([&] {
        HANDLE hHeap = HeapCreate(0, 256 * 1024, 0);
        ASSERT_NE(hHeap, nullptr);
        // Set only for this thread. From here until it is cleared, the thread's allocations can
        // come from the private heap, so this stretch covers the opening of its registry
        // connection.
        g_hThreadHeap = hHeap;
        {
            // The inner block ends the snapshot and closes the key while the heap still exists.
            // The write inside also brings the commit at the snapshot's end into that stretch.
            platform::RegistrySnapshot snapshot;
            ScopedKey key;
            if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\RegistryTest", key.Out()) ==
                ERROR_SUCCESS) {
                seen = GetString(key, "shared");
                SetDword(key, "written", 1);
            }
        }
        // Cleared before the heap is destroyed, so that nothing the thread allocates later is
        // taken from it.
        g_hThreadHeap = 0;
        HeapDestroy(hHeap);
        // The thread's own clean-up (its registry connection) runs after this, on a heap that
        // no longer exists: it must not have taken anything from it.
    });
    // Returns only when the thread has ended, its own clean-up included, so a fault there would
    // show before the checks below.
    worker.join();
    EXPECT_EQ(seen, "text");
    // The registry has to go on working for this thread after the worker's connection is gone.
    EXPECT_EQ(GetString(m_root, "shared"), "text");
}

}  // namespace
