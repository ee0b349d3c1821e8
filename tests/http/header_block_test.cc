// Walking the header block and reading Content-Length values.
#include "http/header_block.h"

#include <gtest/gtest.h>

namespace {

constexpr char kBlock[] =
    "Accept: text/html\r\nHost: a\r\naccept:   image/*\r\nNoColon\r\n\r\nContent-Length: 12\r\n";

TEST(HeaderBlockTest, FindsTheNthValueOfAName) {
    struct {
        const char* name;
        int nIndex;
        const char* expected;
    } const cases[] = {
        {"accept", 0, "text/html"}, {"Accept", 1, "image/*"}, {"ACCEPT", 2, ""},
        {"host", 0, "a"},           {"NoColon", 0, ""},       {"content-length", 0, "12"},
        {"missing", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CString value("stale");
        GetHeaderValue(value, c.name, kBlock, c.nIndex);
        EXPECT_STREQ(c.expected, value);
    }
}

TEST(HeaderBlockTest, WalksEveryLineInOrder) {
    std::string walked;
    http::ForEachHeaderLine(kBlock, [&](const CString& name, const CString& value) {
        walked += name.Str() + "=" + value.Str() + ";";
        return true;
    });
    EXPECT_EQ("Accept=text/html;Host=a;accept=image/*;NoColon=;Content-Length=12;", walked);
}

TEST(HeaderBlockTest, ParsesContentLengths) {
    struct {
        const char* text;
        BOOL bOk;
        ULONGLONG nLength;
    } const cases[] = {
        {"12", TRUE, 12},  {" 7 ", TRUE, 7},
        {"0", TRUE, 0},    {"", FALSE, 0},
        {"-1", FALSE, 0},  {"12abc", FALSE, 0},
        {"1 2", FALSE, 0}, {"99999999999999999999", FALSE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ULONGLONG n = 0;
        EXPECT_EQ(c.bOk, http::ParseContentLength(c.text, &n));
        if (c.bOk) {
            EXPECT_EQ(c.nLength, n);
        }
    }
}

}  // namespace
