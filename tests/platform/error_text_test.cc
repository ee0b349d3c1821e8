/*
 * Checks that DescribeError puts words and the number in parentheses for a known code, and only
 * the number for others.
 */
#include "platform/error_text.h"

#include <gtest/gtest.h>

#include "platform/socket.h"

namespace {

TEST(ErrorTextTest, KnownCodesAreDescribedWithTheirNumber) {
    struct Case {
        DWORD dwCode;
        const char* pszPart;
    };
    const Case cases[] = {
        {WSAECONNRESET, "reset"},
        {WSAETIMEDOUT, "timed out"},
        {ERROR_ACCESS_DENIED, "denied"},
        {WSAHOST_NOT_FOUND, "not found"},
    };
    // Only a fragment of the wording is compared, so the text may be reworded around it; the
    // number must appear exactly.
    for (const Case& c : cases) {
        std::string text = platform::DescribeError(c.dwCode);
        EXPECT_NE(text.find(c.pszPart), std::string::npos) << text;
        EXPECT_NE(text.find("(" + std::to_string(c.dwCode) + ")"), std::string::npos) << text;
    }
}

TEST(ErrorTextTest, UnknownCodeGivesItsNumber) {
    EXPECT_EQ(platform::DescribeError(123456), "error 123456");
}

}  // namespace
