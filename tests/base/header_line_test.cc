#include "base/header_line.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* line;
    const char* name;
    const char* value;
};

class SplitHeaderLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitHeaderLineTest, SplitsNameAndValue) {
    const SplitCase& c = GetParam();
    CString name("stale name");
    CString value("stale value");
    SplitHeaderLine(name, value, c.line);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitHeaderLineTest,
    testing::Values(
        SplitCase{"Content-Length: 42", "Content-Length", "42"},
        SplitCase{"Name:  text\r\n", "Name", "text"}, SplitCase{"Name:text", "Name", "text"},
        SplitCase{"Host: a b c\r\nNext: x", "Host", "a b c"},
        SplitCase{"Name: value\nrest", "Name", "value"},
        // Only the first colon splits; the value keeps the later ones.
        SplitCase{"Referer: http://host:8080/", "Referer", "http://host:8080/"},
        // No colon: the whole line (up to a line end) is the name.
        SplitCase{"no colon here", "no colon here", ""}, SplitCase{"no colon\r\n", "no colon", ""},
        // The line ends after the colon, or only blanks follow it.
        SplitCase{"Empty:", "Empty", ""}, SplitCase{"Blanks:   ", "Blanks", ""},
        SplitCase{"Blanks:  \r\n", "Blanks", ""},
        // Only spaces are skipped after the colon.
        SplitCase{"Tab:\tx", "Tab", "\tx"},
        // Blanks belong to the name (access-rule lines have two words before the colon).
        SplitCase{"ALLOW GROUP: GET ANY 10.1.*", "ALLOW GROUP", "GET ANY 10.1.*"},
        SplitCase{"Name : v", "Name ", "v"}, SplitCase{": value", "", "value"},
        SplitCase{"", "", ""}, SplitCase{"\r\n", "", ""}));

TEST(SplitHeaderLineExtraTest, NullLineEmptiesBoth) {
    CString name("x");
    CString value("y");
    SplitHeaderLine(name, value, nullptr);
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_TRUE(value.IsEmpty());
}

TEST(SplitHeaderLineExtraTest, LineMayLiveInTheResultStrings) {
    CString name("Accept: text/html");
    CString value;
    SplitHeaderLine(name, value, name);
    EXPECT_EQ(name, "Accept");
    EXPECT_EQ(value, "text/html");

    CString value2("X-Test: yes");
    CString name2;
    SplitHeaderLine(name2, value2, value2);
    EXPECT_EQ(name2, "X-Test");
    EXPECT_EQ(value2, "yes");
}

}  // namespace
