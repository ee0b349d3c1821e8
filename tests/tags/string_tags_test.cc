// The string tags, through the template language.
#include "tags/string_tags.h"

#include <gtest/gtest.h>

#include <string>

#include "templates/budget.h"
#include "templates/tag_names.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::TemplateFixture;

// The expected output is a std::string so that it can hold a zero byte, as in "a\0b" built with
// length 3; the template text ends at its first zero byte.
struct Case {
    const char* text;
    std::string output;
};

class StringTagsTest : public ::testing::Test {
  protected:
    // These values carry trailing blanks, backslashes, quotes and markup into the tags through
    // variables, so the rows need not quote them inside an argument list.
    void SetUp() override {
        t.SetText("t", "a  ");
        t.SetText("blanks", "   ");
        t.SetText("dir", "c:\\web\\");
        t.SetText("pct", "50%%");
        t.SetText("html", "<a href=\"x\">&");
    }

    // A mismatch does not stop the loop, so one run reports every wrong row, each traced by its
    // template text. All rows of a table share the same fixture.
    void ExpectTable(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(cases[i].text);
            EXPECT_EQ(cases[i].output, t.Expand(cases[i].text));
        }
    }

    TemplateFixture t;
};

TEST_F(StringTagsTest, CaseSubstringsLengthsAndTrimming) {
    // Positions count from 0: %mid(abcdef,2,3) starts at c. A negative start acts as 0, and a
    // count past the end takes the rest. %length() has no argument and gives nothing, while
    // %length(,) has an empty one and gives 0. On a value of blanks only, %trimright keeps one
    // blank but %trimleft removes them all.
    const Case cases[] = {
        {"%upper(abc Zz-9)", "ABC ZZ-9"},
        {"%lower(ABC zZ-9)", "abc zz-9"},
        // Bytes outside ASCII stay as they are (UTF-8 e-acute, a Latin-1 byte).
        {"%upper(\xc3\xa9t\xe9)", "\xc3\xa9T\xe9"},
        {"%lower(\xc3\x89T\xc9)", "\xc3\x89t\xc9"},
        {"%upper()", ""},
        // An unclosed argument list is plain text: the rest of the page is not upper-cased.
        {"a%upper(bc <p>de", "a%upper(bc <p>de"},
        {"%mid(abcdef,2,3)", "cde"},
        {"%mid(abcdef,4)", "ef"},
        {"%mid(abcdef,-3,2)", "ab"},
        {"%mid(abcdef,10)", ""},
        {"%mid(abcdef,1,-1)", ""},
        {"%mid(abcdef,1,99999999999)", "bcdef"},
        {"%mid(abcdef)", "abcdef"},
        {"%left(abcdef,2)", "ab"},
        {"%left(abcdef)", ""},
        {"%left(abcdef,-1)", ""},
        {"%right(abcdef,10)", "abcdef"},
        {"%right(abcdef,2)", "ef"},
        {"%right(abcdef)", ""},
        {"%length(<b>x</b>)", "8"},
        {"%textlength(<b>x</b>)", "1"},
        {"%textlength(a&amp;b)", "3"},
        {"%length()", ""},
        {"%length(,)", "0"},
        {"[%trimright(%t%)]", "[a]"},
        {"[%trimright(%blanks%)]", "[ ]"},
        {"[%trimleft(%blanks%)]", "[]"},
        {"[%trimleft(%tab%%crlf% x )]", "[x]"},
        {"[%trimright(\" x \r\n\t\")]", "[ x]"},
    };
    ExpectTable(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(StringTagsTest, EscapingAndSanitising) {
    // %htmllines puts <BR> before each CR LF, LF or CR and keeps the line break itself, with CR LF
    // counted once. %sanitizehtml takes the text, the mode, the allowed tags and the paired tags:
    // with "b /b" and i, <b> passes and stays open, <i> passes and gets </I> at the end, and <u>
    // is escaped.
    const Case cases[] = {
        {"%htmlescape(%html%)", "&lt;a href=&quot;x&quot;&gt;&amp;"},
        {"%htmllines(a%crlf%b%lf%c%cr%d)", "a<BR>\r\nb<BR>\nc<BR>\r\nd"},
        {"%escapepercent(50%)", "50%%"},
        {"%escapepercent(%pct%)", "50%%"},
        {"%eval(%escapepercent(%%x%%))", "%x%"},
        {"%escapepercent(%%%%)", "%%%%"},
        {"%urlencode(a b/c)", "a+b%2Fc"},
        {"%urldecode(a+b%2fc%41%)", "a b/cA%"},
        {"%urldecode(a%00b)", std::string("a\0b", 3)},
        // Only the text: escape others, default lists.
        {"%sanitizehtml(<p>x<script>)", "<p>x&lt;script&gt;"},
        // A non-empty mode drops other tags.
        {"%sanitizehtml(<p>x<script>y,drop)", "<p>xy"},
        // Given lists, split at commas, blanks and tabs, any case; the paired list closes.
        {"%sanitizehtml(<b>x<i>y<u>,,\"b /b\",i)", "<b>x<i>y&lt;u&gt;</I>"},
        // A given allowed list without a paired one: no paired tags (not the defaults).
        {"%sanitizehtml(<b>x<li>,,B)", "<b>x&lt;li&gt;"},
        {"%sanitizehtml()", ""},
    };
    ExpectTable(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(StringTagsTest, FillingAndCentring) {
    // The fill repeats from its first character and is cut to the missing width: ab to 7 with xyz
    // needs five, xyzxy. %center puts the odd character on the right, so width 9 has 3 on the left
    // and 4 on the right. %padleft counts the markup in <b>x</b> as 8 characters and adds nothing
    // at width 3, where %textpadleft counts 1 and adds two dots.
    const Case cases[] = {
        {"%padleft(7,3,0)", "007"},
        {"%padleft(abcd,2)", "abcd"},
        {"%padleft(ab,4)", "  ab"},
        {"%padright(ab,6,xy)", "abxyxy"},
        {"%padright(ab,5,xy)", "abxyx"},
        {"%padleft(ab,7,xyz)", "xyzxyab"},
        {"%center(ab,7,*)", "**ab***"},
        // The fill runs on where the first half stopped.
        {"%center(ab,9,123)", "123ab1231"},
        {"%center(ab,8,xy)", "xyxabyxy"},
        {"%center(ab,-3,xy)", "ab"},
        // An empty fill is the default blank.
        {"[%padleft(a,3,\"\")]", "[  a]"},
        {"%padleft(a)", ""},
        // The visible length counts tags as nothing and an entity as one.
        {"%textpadleft(<b>x</b>,3,.)", "..<b>x</b>"},
        {"%textpadright(&amp;,3,.)", "&amp;.."},
        {"%textcenter(<i>ab</i>,6,-)", "--<i>ab</i>--"},
        {"%padleft(<b>x</b>,3,.)", "<b>x</b>"},
    };
    ExpectTable(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(StringTagsTest, AHugeWidthIsABudgetOverrunNotAnAllocation) {
    // The last width is the largest 32-bit signed value, so adding to it in an int would overflow.
    // The output must stay empty: no part of the filling may be left behind.
    for (const char* text :
         {"%padleft(x,2000000000)", "%center(x,2000000000,ab)", "%textpadright(x,2147483647)"}) {
        SCOPED_TRACE(text);
        const TemplateFixture::Result result = t.Run(text);
        EXPECT_EQ(TemplateFixture::Outcome::kBudgetExceeded, result.outcome);
        EXPECT_EQ(templates::BudgetLimit::kOutput, result.limit);
        EXPECT_EQ("", result.output);
    }
    // Changing the one field in place keeps the other limits. A width of 101 then goes over the
    // 100 bytes allowed, while 90 fits.
    t.Settings().maxOutputBytes = 100;
    EXPECT_EQ(TemplateFixture::Outcome::kBudgetExceeded, t.Run("%padleft(x,101)").outcome);
    EXPECT_EQ(TemplateFixture::Outcome::kCompleted, t.Run("%padleft(x,90)").outcome);
}

TEST_F(StringTagsTest, ComparisonsAndMembership) {
    // True is T and false is empty output, so a row with too few arguments looks the same as a
    // failed comparison. %oneof compares its first argument with each of the others, and %matches
    // takes the text first and the pattern second.
    const Case cases[] = {
        {"%equals(a,A)", ""},
        {"%equals(a,a)", "T"},
        {"%equals(a)", ""},
        {"%equals(,)", ""},  // the second, empty argument is not counted
        {"%iequals(a,A)", "T"},
        {"%iequals(Straße,STRASSE)", ""},
        {"%iequals(\xc3\xa9,\xc3\x89)", ""},  // ASCII only
        {"%iequals(ab,abc)", ""},
        {"%oneof(b,a,b,c)", "T"},
        {"%oneof(B,a,b,c)", ""},
        {"%oneof(b)", ""},
        {"%ioneof(B,a,b,c)", "T"},
        {"%ioneof(d,a,b,c)", ""},
        {"%matches(index.html,*.html)", "T"},
        {"%matches(index.HTML,*.html)", ""},
        {"%matches(x)", ""},
    };
    ExpectTable(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(StringTagsTest, TokensAndTheTokenLoop) {
    // Tokens count from 0, and empty ones are skipped: in a;;b;c index 1 is b. The delimiters are
    // a set of single characters, and an empty set leaves the whole text as one token. The last
    // row shows that %set in the body changes the page's variable, which ends as b, while token is
    // no longer defined after the loop.
    const Case cases[] = {
        {"%gettoken(a;;b;c,;,1)", "b"},
        {"%gettoken(a;b,;,5)", ""},
        {"%gettoken(a;b,;)", "a"},
        {"%gettoken(;;a;b,;,-1)", ""},
        {"%gettoken(\"a b;c\",\"; \",2)", "c"},
        {"%gettoken(a;b,,0)", "a;b"},
        {"%gettoken(a)", ""},
        {"%foreachtoken(a;b;;c;,;,[%token%])", "[a][b][c]"},
        {"%foreachtoken(;;;,;,[%token%])", ""},
        {"%foreachtoken(a b,\"\",[%token%])", "[a b]"},
        // The text and the delimiters are expanded, the body runs once per token.
        {"%var(list,x-y)%var(sep,-)%foreachtoken(%list%,%sep%,<%upper(%token%)>)", "<X><Y>"},
        {"%foreachtoken(a;b,;)", ""},
        {"%var(last,0)%foreachtoken(a;b,;,%set(last,%token%))%last%|%defined(token)", "b|"},
    };
    ExpectTable(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(StringTagsTest, EachTokenIsALoopPass) {
    // The list has 2000 tokens and the body is a plain dot without tags, so it must be the passes
    // themselves that use up the 1000 steps.
    t.Settings().maxSteps = 1000;
    std::string list;
    for (int i = 0; i < 2000; ++i) {
        list += "x;";
    }
    t.SetText("list", list.c_str());
    const TemplateFixture::Result result = t.Run("%foreachtoken(%list%,;,.)");
    EXPECT_EQ(TemplateFixture::Outcome::kBudgetExceeded, result.outcome);
    // Checking which limit was hit matters, because an overrun of the output budget would give the
    // same outcome.
    EXPECT_EQ(templates::BudgetLimit::kSteps, result.limit);
}

TEST_F(StringTagsTest, CharactersPathsAndConstants) {
    // %char keeps the low 8 bits of its number: 321 is 256 + 65, -191 + 256 is 65 and 4294967361
    // is 2^32 + 65, so all give A. An empty argument counts as 0 and yields a zero byte, but no
    // argument yields nothing. %pathjoin drops one slash or backslash from each side of the join
    // and always puts in a forward slash.
    const Case cases[] = {
        {"%char(65)", "A"},
        {"%char(321)", "A"},
        {"%char(-191)", "A"},
        {"%char(4294967361)", "A"},
        {"%char(0)", std::string(1, '\0')},
        {"[%char(,)]", std::string("[") + '\0' + "]"},
        {"%char()", ""},
        {"%pathjoin(/docs/,/index.html)", "/docs/index.html"},
        {"%pathjoin(%dir%,file)", "c:\\web/file"},
        {"%pathjoin(,file)", "/file"},
        {"%pathjoin(a//,//b)", "a///b"},  // one slash taken from each side
        {"%pathjoin(a,\\b)", "a/b"},
        {"%pathjoin(a)", ""},
        {"%crlf%%cr%%lf%%tab%", "\r\n\r\n\t"},
    };
    ExpectTable(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
