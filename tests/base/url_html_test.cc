/*
 * Pins down, case by case, what the URL and HTML helpers return: percent coding, escaping, tag
 * filtering, visible length and the lowering of shouted text. Plain helpers are checked by tables
 * walked in a loop, while the sanitiser's default lists are driven by parameterised suites that
 * share one test body. Helpers that fill a CString replace its contents; HtmlEscape, SanitizeHtml
 * and CopyHtmlBlockingTag append to a CTextBuffer, so their tests put a prefix there first.
 */
#include "base/url_html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

// Runs each case through convert into a string that held "old" (which it replaces), then a
// NULL text, which leaves the string empty.
template <size_t N>
void ExpectConversions(void (*convert)(CString&, LPCSTR), const TextCase (&cases)[N]) {
    for (const TextCase& c : cases) {
        CString out("old");
        convert(out, c.input.c_str());
        EXPECT_EQ(out.Str(), c.expected) << c.input;
    }
    CString out("old");
    convert(out, nullptr);
    EXPECT_TRUE(out.IsEmpty());
}

// ---- URL encoding ------------------------------------------------------------------------------

TEST(UrlHtmlTest, UrlEncode) {
    // Only ASCII letters and digits pass unchanged; even '-', '_', '.' and '~' become %XX. A blank
    // becomes '+', so a real '+' must be written %2B or decoding would make it a blank.
    const TextCase cases[] = {
        {"a b/c", "a+b%2Fc"},
        {"\xE9", "%E9"},
        {"AZaz09", "AZaz09"},
        {"-_.~", "%2D%5F%2E%7E"},
        {"100%", "100%25"},
        {"a+b", "a%2Bb"},
        {"\r\n", "%0D%0A"},
        {"\x7F\x80\xFF", "%7F%80%FF"},
        {"", ""},
    };
    ExpectConversions(UrlEncode, cases);
}

TEST(UrlHtmlTest, UrlDecode) {
    // A '%' without two hex digits after it is copied as text and the scan goes on at the next
    // character, so "%%41" gives '%' and then 'A'. Bare CR and LF each become a blank.
    const TextCase cases[] = {
        {"%41", "A"},       {"%4", "%4"},
        {"%", "%"},         {"%2b", "+"},
        {"%2B", "+"},       {"+", " "},
        {"a\r\nb", "a  b"}, {"a%0D%0Ab", "a\r\nb"},  // encoded line ends are kept as bytes
        {"%414", "A4"},                              // only two digits are taken
        {"%G1", "%G1"},     {"%%41", "%A"},
        {"%e9", "\xE9"},    {"%00x", std::string("\0x", 2)},  // a NUL stays inside and is counted
        {"plain", "plain"}, {"", ""},
    };
    ExpectConversions(UrlDecode, cases);
}

TEST(UrlHtmlTest, UrlEncodeThenDecodeGivesTheText) {
    std::string all;
    // Starts at 1 because the text is passed as a C string, which a 0 byte would end. The other
    // 255 byte values must all come back.
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    CString encoded;
    UrlEncode(encoded, all.c_str());
    CString decoded;
    UrlDecode(decoded, encoded);
    EXPECT_EQ(decoded.Str(), all);
}

TEST(UrlHtmlTest, UrlDecodeStringHasNoSpareCapacity) {
    const CString s = UrlDecodeString("a%20b%2Fc+d");
    EXPECT_EQ(s, "a b/c d");
    // The 11 characters of input decode to 7, so a buffer sized for the input would keep 4 spare;
    // the returned string must be cut to its length.
    EXPECT_EQ(s.GetAllocLength(), s.GetLength());
    EXPECT_TRUE(UrlDecodeString("").IsEmpty());
}

// ---- HTML escaping -----------------------------------------------------------------------------

TEST(UrlHtmlTest, HtmlEscapeAppends) {
    // Text that is already escaped is escaped again ("&amp;" gives "&amp;amp;"), unlike in
    // SanitizeHtml, so a text must go through HtmlEscape just once. Apostrophes and line ends
    // stay.
    const TextCase cases[] = {
        {"a\"b&c<d>e", "a&quot;b&amp;c&lt;d&gt;e"},
        {"plain 'text'", "plain 'text'"},
        {"a\r\nb", "a\r\nb"},
        {"&amp;", "&amp;amp;"},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        CTextBuffer out(0);
        out.Append("pre:");
        HtmlEscape(out, c.input.c_str());
        EXPECT_EQ(out.Str(), "pre:" + c.expected) << c.input;
    }
    CTextBuffer out(0);
    HtmlEscape(out, nullptr);
    EXPECT_EQ(out.GetCapacity(), 0);
}

TEST(UrlHtmlTest, HtmlEscapeMultiline) {
    // CR LF is one line end, and a lone CR or LF is one too. So "\r\r\n" gives two breaks, the
    // lone CR and then the pair. A lone CR is written as CR LF, but a lone LF stays LF.
    const TextCase cases[] = {
        {"a\r\nb", "a<BR>\r\nb"},
        {"a\nb", "a<BR>\nb"},
        {"a\rb", "a<BR>\r\nb"},
        {"\r\r\n", "<BR>\r\n<BR>\r\n"},
        {"\n\r", "<BR>\n<BR>\r\n"},
        {"x<y>\n", "x&lt;y&gt;<BR>\n"},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        CTextBuffer out;
        HtmlEscapeMultiline(out, c.input.c_str());
        EXPECT_EQ(out.Str(), c.expected) << c.input;
    }
}

// ---- SanitizeHtml
// --------------------------------------------------------------------------------

struct SanitizeCase {
    std::string input;
    // Decides what becomes of a tag that is not allowed: true writes it as escaped text, false
    // drops it. An unfinished tag goes the same way, so "a<b" gives "a&lt;b" or just "a".
    bool bEscapeOthers;
    std::string expected;
};

class SanitizeHtmlTest : public testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeHtmlTest, DefaultLists) {
    const SanitizeCase& c = GetParam();
    CTextBuffer out;
    SanitizeHtml(out, c.input.c_str(), c.bEscapeOthers ? TRUE : FALSE, nullptr, nullptr);
    EXPECT_EQ(out.Str(), c.expected);
}

// An '&' is kept if a ';' follows near enough with no tab between, and becomes "&amp;" otherwise.
// The name between them need not be a known entity, as the 16 letters of "&abcdefghijklmnop;"
// show.
INSTANTIATE_TEST_SUITE_P(
    TextAndEntities, SanitizeHtmlTest,
    testing::Values(SanitizeCase{"plain text", true, "plain text"},
                    SanitizeCase{"say \"hi\"", true, "say &quot;hi&quot;"},
                    SanitizeCase{"a > b", true, "a &gt; b"},
                    SanitizeCase{"&amp; &copy; & x", true, "&amp; &copy; &amp; x"},
                    SanitizeCase{"AT&T", true, "AT&amp;T"},
                    // A ';' among the next 17 characters keeps the '&'; the 18th is too far.
                    SanitizeCase{"&abcdefghijklmnop;", true, "&abcdefghijklmnop;"},
                    SanitizeCase{"&abcdefghijklmnopq;", true, "&amp;abcdefghijklmnopq;"},
                    SanitizeCase{"&a\tb;", true, "&amp;a\tb;"}, SanitizeCase{"", true, ""}));

// Paired tags still open at the end of the text are closed under the list's upper-case name, once
// for each open one. The order is the list's, not the nesting's. A tag name must follow '<'
// directly, and a '/' joined to it spoils the match, so "< b>" and "<b/onclick=x>" are not allowed
// tags. An hr always loses its attributes.
INSTANTIATE_TEST_SUITE_P(
    TagsAndBalance, SanitizeHtmlTest,
    testing::Values(
        SanitizeCase{"<b>bold</b>", true, "<b>bold</b>"}, SanitizeCase{"<B>x", true, "<B>x</B>"},
        SanitizeCase{"<b><i>x", true, "<b><i>x</B></I>"},  // closed in list order
        SanitizeCase{"<b><b>x", true, "<b><b>x</B></B>"}, SanitizeCase{"</b>x", true, "</b>x"},
        SanitizeCase{"</b></b><b>x", true, "</b></b><b>x</B>"},  // no counter below zero
        SanitizeCase{"<br>line<BR>", true, "<br>line<BR>"},
        SanitizeCase{"<p>para</p>", true, "<p>para</p>"},
        SanitizeCase{"<hr size=100 onclick=x>", true, "<HR>"},
        SanitizeCase{"<script>alert(1)</script>", true, "&lt;script&gt;alert(1)&lt;/script&gt;"},
        SanitizeCase{"a<script>x</script>b", false, "axb"},
        SanitizeCase{"a<blink style=x>b", false, "ab"}, SanitizeCase{"a<b", true, "a&lt;b"},
        SanitizeCase{"a<b", false, "a"},
        SanitizeCase{"<b>a<b", false, "<b>a</B>"},  // the rest dropped, the open tag closed
        SanitizeCase{"< b>", true, "&lt; b&gt;"},
        SanitizeCase{"<b/onclick=x>", true, "&lt;b/onclick=x&gt;"},
        SanitizeCase{"<br/>", true, "&lt;br/&gt;"}, SanitizeCase{"<br />", true, "<br>"}));

// An allowed tag is built anew: values get double quotes, with any quote, '<' or stray '&' inside
// escaped, and a name without a value stays bare. Event handlers, style and names that hold a
// quote are dropped. A leading '=' is skipped, so "=x" reads as the name x. Closing tags lose
// their attributes.
INSTANTIATE_TEST_SUITE_P(
    Attributes, SanitizeHtmlTest,
    testing::Values(
        SanitizeCase{"<b onclick=\"alert(1)\">x</b>", true, "<b>x</b>"},
        SanitizeCase{"<b OnMouseOver=alert(1)>x</b>", true, "<b>x</b>"},
        SanitizeCase{"<font color=red style=\"x:expression(alert(1))\">x</font>", true,
                     "<font color=\"red\">x</font>"},
        SanitizeCase{"<BR clear=all>", true, "<BR clear=\"all\">"},
        SanitizeCase{"<font face='a\"b'>x</font>", true, "<font face=\"a&quot;b\">x</font>"},
        SanitizeCase{"<a title='a<b'>x</a>", true, "<a title=\"a&lt;b\">x</a>"},
        SanitizeCase{"<font size = 3 color=\"#ff0000\">x</font>", true,
                     "<font size=\"3\" color=\"#ff0000\">x</font>"},
        SanitizeCase{"<a title=\"x&amp;y & z\">t</a>", true, "<a title=\"x&amp;y &amp; z\">t</a>"},
        SanitizeCase{"<b x\"y=1 ok>x</b>", true, "<b ok>x</b>"},
        SanitizeCase{"<b =x>y</b>", true, "<b x>y</b>"},
        SanitizeCase{"</b onclick=x>", true, "</b>"},
        SanitizeCase{"<b title=\"x\"onclick=\"y\">z</b>", true, "<b title=\"x\">z</b>"},
        SanitizeCase{"<b title='it\"s'/onclick=y>z</b>", true, "<b title=\"it&quot;s\">z</b>"},
        SanitizeCase{"<ul><li class=x>a</li></ul>", true, "<ul><li class=\"x\">a</li></ul>"}));

// A refused address costs the tag only that attribute. The scheme is recognised in either case,
// with blanks or control characters in it, and through character references: &#106; and &#x6A; are
// both 'j' (6 * 16 + 10 = 106), and &#58; is ':'. Relative addresses pass.
INSTANTIATE_TEST_SUITE_P(
    Links, SanitizeHtmlTest,
    testing::Values(
        SanitizeCase{"<a href=\"javascript:alert(1)\">x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href=javascript:alert(1) title=ok>x</a>", true, "<a title=\"ok\">x</a>"},
        SanitizeCase{"<a href=\"JaVaScRiPt:alert(1)\">x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href='javascript:alert(1)'>x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href=\"&#106;avascript:alert(1)\">x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href=\"&#x6A;avascript:alert(1)\">x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href=\"&#0000106avascript:alert(1)\">x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href=\"javascript&#58;alert(1)\">x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href=\"javascript&colon;alert(1)\">x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href=\"java&#9;script:alert(1)\">x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href=\"java\tscript:alert(1)\">x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href=\"java\nscript:alert(1)\">x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href=\" javascript:alert(1)\">x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href=\"jav\x01"
                     "ascript:alert(1)\">x</a>",
                     true, "<a>x</a>"},
        SanitizeCase{"<a href=\"vbscript:msgbox\">x</a>", true, "<a>x</a>"},
        SanitizeCase{"<a href=\"data:text/html,<script>\">x</a>", true,
                     "<a>&quot;&gt;x</a>"},  // the tag ends at the first '>'
        SanitizeCase{"<a href=\"mailto:me@example.com\">m</a>", true,
                     "<a href=\"mailto:me@example.com\">m</a>"},
        SanitizeCase{"<a href=\"/docs/page.html\">d</a>", true,
                     "<a href=\"/docs/page.html\">d</a>"},
        SanitizeCase{"<a href=page.html#top>d</a>", true, "<a href=\"page.html#top\">d</a>"},
        SanitizeCase{"<a href=\"page.html?a=1&b=2\">d</a>", true,
                     "<a href=\"page.html?a=1&amp;b=2\">d</a>"},
        SanitizeCase{"<a HREF=\"HTTP://example.com/\">e</a>", true,
                     "<a href=\"HTTP://example.com/\">e</a>"},
        SanitizeCase{"<a href=https://example.com/x?y=\"z\">e</a>", true,
                     "<a href=\"https://example.com/x?y=&quot;z&quot;\">e</a>"},
        SanitizeCase{"<a href=\"http://x/\" href=\"javascript:x\">e</a>", true,
                     "<a href=\"http://x/\">e</a>"}));

TEST(SanitizeHtmlListsTest, CustomAllowedListRebuildsItsTags) {
    // Each list ends at its nullptr entry, the only mark of its length. The upper-case names match
    // tags in either case.
    LPCSTR allowed[] = {"IMG", nullptr};
    LPCSTR paired[] = {nullptr};
    // The address check covers src as well as href. Attribute names come out in lower case, while
    // the tag name keeps the case it came with. hr is in neither list, yet is still written as
    // <HR>.
    const TextCase cases[] = {
        {"<img src=\"javascript:alert(1)\" alt=\"a\">", "<img alt=\"a\">"},
        {"<img src=x.png onerror=alert(1)>", "<img src=\"x.png\">"},
        {"<IMG SRC=\"http://host/p.gif\">", "<IMG src=\"http://host/p.gif\">"},
        {"<img src=\"&#x6a;avascript:x\">", "<img>"},
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},  // an empty paired list is not the default
        {"<hr>", "<HR>"},
    };
    for (const TextCase& c : cases) {
        CTextBuffer out;
        SanitizeHtml(out, c.input.c_str(), TRUE, allowed, paired);
        EXPECT_EQ(out.Str(), c.expected) << c.input;
    }
}

TEST(SanitizeHtmlListsTest, AllowedClosingTagNeedsItsSlashForm) {
    // Entries are matched with their slash, so each form needs its own: "/X" lets only the closing
    // tag through and "Y" only the opening one. The other two tags become text.
    LPCSTR allowed[] = {"/X", "Y", nullptr};
    LPCSTR paired[] = {nullptr};
    CTextBuffer out;
    SanitizeHtml(out, "<x>a</x><y>b</y>", TRUE, allowed, paired);
    EXPECT_EQ(out.Str(), "&lt;x&gt;a</x><y>b&lt;/y&gt;");
}

TEST(SanitizeHtmlListsTest, PairedListKeepsAtMost128Entries) {
    std::vector<std::string> names;
    for (int i = 0; i < 130; ++i) {
        names.push_back("T" + std::to_string(i));
    }
    // The pointers are taken only once names has stopped growing: a push_back that reallocates
    // would leave earlier c_str() pointers dangling.
    std::vector<LPCSTR> paired;
    for (const std::string& n : names) {
        paired.push_back(n.c_str());
    }
    paired.push_back(nullptr);
    LPCSTR allowed[] = {nullptr};
    CTextBuffer out;
    // The names run from T0 to T129 and the first 128 count, so T127 is the last one known and
    // T128 becomes text. T0 is closed before T127, though opened later, because closing follows
    // the list.
    SanitizeHtml(out, "<t127>a<t128>b<t0>", TRUE, allowed, paired.data());
    EXPECT_EQ(out.Str(), "<t127>a&lt;t128&gt;b<t0></T0></T127>");
}

TEST(SanitizeHtmlListsTest, AppendsToTheBufferAndIgnoresNullText) {
    CTextBuffer out;
    out.Append("kept:");
    SanitizeHtml(out, nullptr, TRUE, nullptr, nullptr);
    EXPECT_EQ(out.Str(), "kept:");
    SanitizeHtml(out, "<i>x", TRUE, nullptr, nullptr);
    EXPECT_EQ(out.Str(), "kept:<i>x</I>");
}

TEST(SanitizeHtmlListsTest, OutputOfTheDefaultsIsStable) {
    // What the sanitiser writes passes through it again unchanged (chat names are cleaned once
    // and shown many times; nothing must shift on a second pass).
    const char* inputs[] = {
        "<b onclick=x>bold</b> & <a href='http://x/?a=1&b=2' title=\"q\">l</a>",
        "<font color=red face='a\"b'>t</font><hr size=3><script>",
        "<a href=\"javascript:x\">x</a> &amp; <li class=c>i",
    };
    // For example, the first pass turns the stray '&' into "&amp;"; the second finds the ';' close
    // by and keeps the '&', so it does not grow to "&amp;amp;".
    for (const char* input : inputs) {
        CTextBuffer once;
        SanitizeHtml(once, input, TRUE, nullptr, nullptr);
        CTextBuffer twice;
        SanitizeHtml(twice, once, TRUE, nullptr, nullptr);
        EXPECT_EQ(twice.Str(), once.Str()) << input;
    }
}

// ---- CopyHtmlBlockingTag -----------------------------------------------------------------------

TEST(UrlHtmlTest, CopyHtmlBlockingTag) {
    // Of an opening a tag, in either case, just the '<' is replaced; its '>' and "</a>" stay. The
    // name must end after the a, so "<ab>" passes. A '<' that no '>' follows is replaced too.
    const TextCase cases[] = {
        {"<b>x</b>", "<b>x</b>"},
        {"<a href=\"x\">y</a>", "&lt;a href=\"x\">y</a>"},
        {"<A>", "&lt;A>"},
        {"<a\thref=x>", "&lt;a\thref=x>"},
        {"<ab>", "<ab>"},
        {"a<b", "a&lt;b"},
        {"x > y & z \"q\"", "x > y & z \"q\""},
        {"<i>1</i><a>2", "<i>1</i>&lt;a>2"},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        CTextBuffer out;
        out.Append("[");
        CopyHtmlBlockingTag(out, c.input.c_str());
        EXPECT_EQ(out.Str(), "[" + c.expected) << c.input;
    }
    CTextBuffer out;
    CopyHtmlBlockingTag(out, nullptr);
    EXPECT_TRUE(out.IsEmpty());
}

// ---- VisibleTextLength -------------------------------------------------------------------------

TEST(UrlHtmlTest, VisibleTextLength) {
    const struct {
        const char* text;
        // A finished tag counts 0 and a character reference 1. The ';' must be within 10
        // characters after the '&': nine letters and ';' count 1, but ten letters and ';' count in
        // full, 1 + 10 + 1 = 12. An unfinished tag adds nothing, so "a<b" counts 1.
        int nLength;
    } cases[] = {
        {"<b>Hi</b>", 2},
        {"&amp;", 1},
        {"&abcdefghijk;", 13},  // the ';' is too far for a reference
        {"&abcdefghi;", 1},     // ';' as the 10th character after '&'
        {"&abcdefghij;", 12},   // ';' as the 11th
        {"a & b", 5},
        {"a<b", 1},
        {"x>y", 3},
        {"<b>x</b>", 1},
        {"&", 1},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VisibleTextLength(c.text), c.nLength) << (c.text ? c.text : "(null)");
    }
}

// ---- LowerCaseShouting -------------------------------------------------------------------------

TEST(UrlHtmlTest, LowerCaseShouting) {
    // Text is lowered if it has more than 10 letters and capitals * 10 / letters, in whole
    // numbers, is at least 4. "STOP Shouting NOW" has 8 capitals in 15 letters, 80 / 15 = 5, and
    // is lowered; "Stop Shouting NOW" has 5, 50 / 15 = 3, and is not. Digits and blanks do not
    // count as letters.
    const TextCase cases[] = {
        {"ABCDEFGHIJ", "ABCDEFGHIJ"},            // 10 letters are not more than 10
        {"ABCDEFGHIJK", "abcdefghijk"},          // 11 capitals
        {"ABCDabcdefghij", "ABCDabcdefghij"},    // 40 / 14 = 2
        {"ABCDEFabcdefghi", "abcdefabcdefghi"},  // 60 / 15 = 4
        {"HELLO 12345 WORLD", "HELLO 12345 WORLD"},
        {"<B>HELLO WORLD!</B>", "<B>HELLO WORLD!</B>"},  // tags are not counted
        {"<B>HELLO WORLDS</B>", "<B>hello worlds</B>"},  // nor changed
        {"<FONT COLOR=RED>STOP Shouting NOW</FONT>", "<FONT COLOR=RED>stop shouting now</FONT>"},
        {"<FONT COLOR=RED>Stop Shouting NOW</FONT>", "<FONT COLOR=RED>Stop Shouting NOW</FONT>"},
        {"ABCDEFGHIJK<B", "abcdefghijk<B"},
        {"", ""},
    };
    for (const TextCase& c : cases) {
        std::string text = c.input;
        LowerCaseShouting(text.data());
        EXPECT_EQ(text, c.expected) << c.input;
    }
    // Nothing to compare here: the call only has to return.
    LowerCaseShouting(nullptr);
}

}  // namespace
