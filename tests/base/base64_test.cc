#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DecodeCase {
    std::string text;
    std::string bytes;
};

TEST(Base64Test, DecodeBase64) {
    const DecodeCase cases[] = {
        {"QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Aladdin:open sesame"},
        {"dXNlcjpwYXNz", "user:pass"},  // 4n characters: 3n bytes
        {"YWJjZA==", "abcd"},           // two '=': 3n - 2
        {"YWJjZGU=", "abcde"},          // one '=': 3n - 1
        {"YWJjZA", "abcd"},             // short last group without '='
        {"YWJjZGU", "abcde"},
        {"Y", "`"},  // a single character: its value x 4
        {"+/+/", "\xFB\xFF\xBF"},
        {"AAAA", std::string("\0\0\0", 3)},  // NULs stay and are counted
        {"YW=j", "a\x23"},                   // '=' third: no byte, reading goes on
        {"", ""},
    };
    for (const DecodeCase& c : cases) {
        CString out("old");
        DecodeBase64(out, c.text.c_str());
        EXPECT_EQ(out.Str(), c.bytes) << c.text;
    }
}

TEST(Base64Test, EveryCharacterCountsAsData) {
    // A blank has the value 32 like any character outside the alphabet, so it shifts the
    // groups instead of being skipped.
    CString out;
    DecodeBase64(out, "YW Jj");
    ASSERT_EQ(out.GetLength(), 4);
    EXPECT_EQ(out.Str().substr(0, 1), "a");
    // Line ends are data too: "YWJj", "\r\nZA" and "==" are three groups of 3, 3 and 1 bytes.
    DecodeBase64(out, "YWJj\r\nZA==");
    EXPECT_EQ(out.GetLength(), 7);
}

TEST(Base64Test, LengthsFollowThePadding) {
    for (int groups = 1; groups <= 5; ++groups) {
        const std::string body(static_cast<size_t>(4 * groups), 'Q');
        CString out;
        DecodeBase64(out, body.c_str());
        EXPECT_EQ(out.GetLength(), 3 * groups);
        DecodeBase64(out, (body.substr(0, body.size() - 1) + "=").c_str());
        EXPECT_EQ(out.GetLength(), 3 * groups - 1);
        DecodeBase64(out, (body.substr(0, body.size() - 2) + "==").c_str());
        EXPECT_EQ(out.GetLength(), 3 * groups - 2);
    }
}

TEST(Base64Test, NullTextGivesEmpty) {
    CString out("old");
    DecodeBase64(out, nullptr);
    EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
