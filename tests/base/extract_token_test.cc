/*
 * Runs ExtractToken over a table of texts, delimiter sets and indexes counted from 0, and compares
 * the token it returns.
 */
#include "base/extract_token.h"

#include <gtest/gtest.h>

namespace {

TEST(ExtractTokenTest, TokensByIndex) {
    struct Case {
        const char* text;
        const char* delimiters;
        int nIndex;
        const char* token;
    } const kCases[] = {
        {"text/html level=1", " ", 0, "text/html"},
        {"text/html level=1", " ", 1, "level=1"},
        {"text/html level=1", " ", 2, ""},
        {"   a   b ", " ", 1, "b"},
        {"a,, ;b", ", ;", 1, "b"},
        {"", " ", 0, ""},
        {"   ", " ", 0, ""},
        {"abc", "", 0, "abc"},
        {"abc", " ", -1, ""},
    };
    // A run of delimiters counts as one, so "a,, ;b" has "b" at index 1. A negative or too large
    // index gives empty text.
    for (const Case& c : kCases) {
        EXPECT_EQ(c.token, ExtractToken(c.text, c.delimiters, c.nIndex).Str())
            << c.text << " #" << c.nIndex;
    }
}

}  // namespace
