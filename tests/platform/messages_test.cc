/*
 * Checks the event message table and the two ways of formatting it: by event id, and directly from
 * a pattern with numbered inserts. The id tests pin the numbers behind the named constants and
 * require a text for each listed id. The pattern tests run one set of cases through both the
 * fixed-buffer form and the std::string form, which must agree. On failure the result is zero or
 * false, and the output is left empty.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MessagesTest, EveryEventIdHasAText) {
    const DWORD ids[] = {0x40004004, 0x40004005, 0x40004006, 0x40004007, 0x40004008, 0x40004009,
                         0x80004000, 0x8000400A, 0x8000400B, 0xC0004001, 0xC0004003};
    for (DWORD id : ids) {
        LPCSTR pszText = platform::FindMessageText(id);
        ASSERT_NE(pszText, nullptr) << std::hex << id;
        // Every event formats with one insert, which is how the callers log them.
        const char* inserts[] = {"name"};
        char buffer[128];
        EXPECT_GT(platform::FormatMessageText(id, inserts, 1, buffer, sizeof(buffer)), 0u)
            << std::hex << id;
    }
}

// The names the callers log by stand for the ids the message table has always had.
TEST(MessagesTest, NamedEventIdsKeepTheirNumbers) {
    const struct {
        DWORD dwNamed;
        DWORD dwId;
    } cases[] = {
        {platform::kEventHttpStarted, 0x40004004},
        {platform::kEventHttpStopped, 0x40004005},
        {platform::kEventChatStarted, 0x40004006},
        {platform::kEventChatStopped, 0x40004007},
        {platform::kEventProxyStarted, 0x40004008},
        {platform::kEventProxyStopped, 0x40004009},
        {platform::kEventWarning, 0x80004000},
        {platform::kEventAcceptThreadTerminated, 0x8000400A},
        {platform::kEventDatabaseWaitTimedOut, 0x8000400B},
        {platform::kEventFailure, 0xC0004001},
        {platform::kEventHandlerException, 0xC0004003},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.dwNamed, c.dwId) << std::hex << c.dwId;
    }
}

TEST(MessagesTest, UnknownIdGivesNoText) {
    EXPECT_EQ(platform::FindMessageText(0xC0004002), nullptr);
    // Starting from "junk" shows that a failed lookup itself writes the terminating NUL, rather
    // than leaving the buffer as it was.
    char buffer[16] = "junk";
    EXPECT_EQ(platform::FormatMessageText(0x12345678, nullptr, 0, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_STREQ(buffer, "");
}

TEST(MessagesTest, InsertsAndEscapes) {
    // Ten inserts are needed so that %10 can be told from %1 followed by a zero: the first gives
    // "ten", the second would give "one0".
    const char* inserts[] = {"one", "two", nullptr, "four", "5", "6", "7", "8", "9", "ten"};
    struct Case {
        const char* pszPattern;
        const char* pszExpected;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"%1 and %2", "one and two"},
        {"%2%1", "twoone"},
        {"[%3]", "[]"},  // a NULL insert is the empty text
        {"%1!s! done", "one done"},
        {"%10", "ten"},
        {"100%% sure", "100% sure"},
        {"a%nb%tc%rd%be", "a\nb\tc\rd e"},
        {"end%.%!", "end.!"},
        {"stop%0 here", "stop"},
        {"lone % sign", "lone % sign"},
        {"trailing %", "trailing %"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        DWORD n = platform::FormatInserts(c.pszPattern, inserts, 10, buffer, sizeof(buffer));
        // Building the string from the returned count checks the length together with the text; a
        // count that included the NUL would make the two differ.
        EXPECT_EQ(std::string(buffer, n), c.pszExpected) << c.pszPattern;
        std::string text;
        EXPECT_TRUE(platform::FormatInserts(c.pszPattern, inserts, 10, &text));
        EXPECT_EQ(text, c.pszExpected) << c.pszPattern;
    }
}

TEST(MessagesTest, MissingInsertFails) {
    const char* inserts[] = {"one"};
    char buffer[32] = "junk";
    // The first insert exists and the second does not, so the call must drop the part it could
    // already have expanded and give no partial text.
    EXPECT_EQ(platform::FormatInserts("%1 %2", inserts, 1, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_STREQ(buffer, "");
    std::string text = "junk";
    EXPECT_FALSE(platform::FormatInserts("%1 %2", inserts, 1, &text));
    EXPECT_EQ(text, "");
}

TEST(MessagesTest, ResultMustFitWithItsNul) {
    const char* inserts[] = {"0123456789"};
    // Ten characters and their NUL need exactly 11 bytes: size 11 succeeds and returns 10, size 10
    // fails. With "x" in front the text has 11 characters, so 11 bytes no longer suffice.
    char buffer[11];
    EXPECT_EQ(platform::FormatInserts("%1", inserts, 1, buffer, 11), 10u);
    EXPECT_STREQ(buffer, "0123456789");
    EXPECT_EQ(platform::FormatInserts("%1", inserts, 1, buffer, 10), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(platform::FormatInserts("x%1", inserts, 1, buffer, 11), 0u);
    EXPECT_EQ(platform::FormatInserts("x", inserts, 1, nullptr, 0), 0u);
}

}  // namespace
