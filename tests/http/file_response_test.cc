// Content negotiation and the conditional test of file responses.
#include "http/file_response.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "platform/handles.h"
#include "tests/support/temp_registry.h"

namespace {

TEST(AcceptMatchesTest, MatchesTypesAgainstTheList) {
    struct {
        const char* type;
        const char* list;
        BOOL bExpected;
    } const cases[] = {
        {"image/gif", "", TRUE},
        {"image/gif", "text/html,", FALSE},
        {"image/gif", "image/*,", TRUE},
        {"image/gif", "*/*,", TRUE},
        {"image/gif", "text/html,image/gif,", TRUE},
        {"Image/GIF", "image/gif,", TRUE},
        {"image/png", "image/gif,", FALSE},
        {"text/html", "image/gif,", TRUE},   // always acceptable
        {"text/plain", "image/gif,", TRUE},  // always acceptable
        {"application/pdf", "application/*,", TRUE},
        {"application/pdf", "*/pdf,", TRUE},
        {"application/pdf", "image,", FALSE},
        {"", "image/gif,", FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " in " + c.list);
        EXPECT_EQ(c.bExpected, AcceptMatches(c.type, c.list));
    }
}

class ModifiedSinceTest : public test_support::TempRegistryTest {};

TEST_F(ModifiedSinceTest, ComparesTheLastWriteTime) {
    const std::string path = RegistryDirectory() + "/file.txt";
    {
        std::ofstream file(path);
        file << "x";
    }
    // 1 January 2020, 00:00:00 GMT.
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::from_sys(
                  std::chrono::sys_seconds(std::chrono::seconds(1577836800))));
    HANDLE hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    EXPECT_FALSE(IsModifiedSince(hFile, "Wed, 01 Jan 2020 00:00:00 GMT"));
    EXPECT_FALSE(IsModifiedSince(hFile, "Thu, 02 Jan 2020 00:00:00 GMT"));
    EXPECT_TRUE(IsModifiedSince(hFile, "Tue, 31 Dec 2019 23:59:59 GMT"));
    EXPECT_TRUE(IsModifiedSince(hFile, "not a date"));
    // A date after the server's clock is ignored: the file counts as modified.
    EXPECT_TRUE(IsModifiedSince(hFile, "Fri, 31 Dec 2100 00:00:00 GMT"));
    // The other two forms a server must read.
    EXPECT_FALSE(IsModifiedSince(hFile, "Wednesday, 01-Jan-20 00:00:00 GMT"));
    EXPECT_FALSE(IsModifiedSince(hFile, "Wed Jan  1 00:00:00 2020"));
    EXPECT_TRUE(IsModifiedSince(hFile, "Tue Dec 31 23:59:59 2019"));
    CloseHandle(hFile);
    EXPECT_TRUE(IsModifiedSince(hFile, "Wed, 01 Jan 2020 00:00:00 GMT"));
}

}  // namespace
