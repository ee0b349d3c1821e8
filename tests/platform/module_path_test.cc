/*
 * Checks which module paths are accepted and which reason text each refusal gives. A fixture makes
 * one regular file in a temporary directory, and the tests vary the path, the permission bits and
 * the owner around it. The reason argument may be null when the caller wants only the answer.
 */
#include "platform/module_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/temp_directory.h"

namespace {

class ModulePathTest : public testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(m_file) << "x";
        ::chmod(m_file.c_str(), 0644);
    }
    // Must stay declared before the two strings below, since members are initialised in
    // declaration order and both are built from it.
    const test_support::TempDirectory m_temp;
    const std::string m_directory = m_temp.Path();
    const std::string m_file = m_temp.File("module.so");
};

TEST_F(ModulePathTest, OnlyAbsolutePathsOfSafeRegularFilesPass) {
    EXPECT_TRUE(platform::IsTrustedModulePath(m_file.c_str(), nullptr));
    ASSERT_EQ(0, ::symlink(m_file.c_str(), (m_directory + "/link.so").c_str()));
    EXPECT_TRUE(platform::IsTrustedModulePath((m_directory + "/link.so").c_str(), nullptr));
    // The reasons are compared word for word, so rewording a message means changing this table
    // too.
    const struct {
        std::string path;
        const char* reason;
    } refused[] = {
        {"module.so", "the path is not absolute"},
        {"", "the path is not absolute"},
        {m_directory + "/./module.so", "the path holds a . or .. component"},
        {m_directory + "/../" + m_directory.substr(5) + "/module.so",
         "the path holds a . or .. component"},
        {m_directory + "/missing.so", "the file cannot be found"},
        {m_directory, "the path does not name a regular file"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        CString reason;
        EXPECT_FALSE(platform::IsTrustedModulePath(c.path.c_str(), &reason));
        EXPECT_STREQ(static_cast<LPCSTR>(reason), c.reason);
    }
    EXPECT_FALSE(platform::IsTrustedModulePath(nullptr, nullptr));
    // Group write alone, write by others alone, and both together: either bit is enough for a
    // refusal.
    for (const mode_t mode : {0664, 0646, 0666}) {
        ::chmod(m_file.c_str(), mode);
        CString reason;
        EXPECT_FALSE(platform::IsTrustedModulePath(m_file.c_str(), &reason)) << mode;
        EXPECT_STREQ(static_cast<LPCSTR>(reason), "the file is writable by its group or by others");
    }
}

TEST_F(ModulePathTest, FilesOfOtherAccountsAreRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing a file's owner needs root";
    }
    // The mode is still 0644 from SetUp, so the owner is the only thing left to refuse.
    ASSERT_EQ(0, ::chown(m_file.c_str(), 65534, 65534));
    CString reason;
    EXPECT_FALSE(platform::IsTrustedModulePath(m_file.c_str(), &reason));
    EXPECT_STREQ(static_cast<LPCSTR>(reason),
                 "the file is owned by neither root nor the server's account");
}

}  // namespace
