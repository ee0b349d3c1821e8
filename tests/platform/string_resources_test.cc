/*
 * Checks the table of numbered texts: finding one by id, formatting it with inserts, copying it
 * into a caller's buffer and adding further tables. HTTP reason phrases sit in the same table
 * under their status codes. An unknown id gives null, an empty string or length 0, depending on
 * the function.
 */
#include "platform/string_resources.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StringResourcesTest, ProgramTextsExist) {
    const UINT ids[] = {0xE000, 2048, 2055, 2057, 2065, 2098};
    for (UINT id : ids) {
        LPCSTR pszText = platform::FindStringResource(id);
        ASSERT_NE(pszText, nullptr) << id;
        EXPECT_NE(pszText[0], '\0') << id;
    }
    EXPECT_EQ(platform::FindStringResource(9999), nullptr);
}

TEST(StringResourcesTest, ReasonPhrasesByStatusCode) {
    struct Case {
        UINT nStatus;
        const char* pszPhrase;
    };
    const Case cases[] = {{200, "OK"},
                          {302, "Moved Temporarily"},
                          {304, "Not Modified"},
                          {400, "Bad Request"},
                          {401, "Unauthorized"},
                          {404, "Not Found"},
                          {500, "Internal Server Error"},
                          {501, "Not Implemented"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(platform::FindStringResource(c.nStatus), c.pszPhrase) << c.nStatus;
    }
}

TEST(StringResourcesTest, FormattingTakesInserts) {
    const char* inserts[] = {"3"};
    std::string text = platform::FormatStringResource(2057, inserts, 1);
    // The digit shows that the insert went in, and the missing "%1" that its placeholder was
    // replaced and not kept beside it.
    EXPECT_NE(text.find('3'), std::string::npos);
    EXPECT_EQ(text.find("%1"), std::string::npos);
    EXPECT_EQ(platform::FormatStringResource(2057, nullptr, 0), "");  // the insert is missing
    EXPECT_EQ(platform::FormatStringResource(9999, inserts, 1), "");
}

TEST(StringResourcesTest, LoadCopiesAndCuts) {
    char buffer[4];
    // Four bytes hold three characters and the terminator, so "Not Found" is cut to "Not", and the
    // result counts the characters without the terminator.
    EXPECT_EQ(platform::LoadStringResource(404, buffer, sizeof(buffer)), 3);
    EXPECT_STREQ(buffer, "Not");
    // The buffer still holds "Not" here; a missing text has to clear it so that the caller does
    // not use old contents.
    EXPECT_EQ(platform::LoadStringResource(9999, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(platform::LoadStringResource(200, nullptr, 0), 0);
}

TEST(StringResourcesTest, RegisteredTablesAddTexts) {
    // Static, so the entries and their texts live on after the test has registered them.
    static const platform::StringResource kTable[] = {
        {40001, "first registered"},
        {200, "not the compiled-in phrase"},
    };
    static const platform::StringResource kLater[] = {{40001, "registered later"}};
    ASSERT_TRUE(platform::RegisterStringResources(kTable, 2));
    ASSERT_TRUE(platform::RegisterStringResources(kLater, 1));
    // Earlier tables win: the compiled-in texts come before the registered ones, and among those
    // the first registration counts. Both lookups have a later rival that must lose.
    EXPECT_STREQ(platform::FindStringResource(40001), "first registered");
    EXPECT_STREQ(platform::FindStringResource(200), "OK");
    EXPECT_FALSE(platform::RegisterStringResources(nullptr, 0));
}

}  // namespace
