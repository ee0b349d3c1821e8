#include "platform/module.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_directory.h"

namespace {

// A file that is no shared library: the loader's own message, which names the file, reaches the
// caller, and the last error says the module was not found.
TEST(ModuleTest, AFailedLoadGivesTheLoadersMessage) {
    test_support::TempDirectory directory;
    directory.Write("not-a-library.so", "plain text\n");
    const std::string path = directory.File("not-a-library.so");
    std::string message;
    EXPECT_EQ(platform::LoadModule(path.c_str(), &message), nullptr);
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    message.clear();
    EXPECT_EQ(platform::LoadModule("", &message), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(message.empty());
}

}  // namespace
