/*
 * Checks how HTML tags and attribute values are filtered. IsSafeUrlValue judges a link by its
 * scheme, StartsCharacterReference and AppendEscapedAttributeValue deal with '&' and quoting, and
 * AppendFilteredTag is tried with whole tags whose expected texts show such rules together. The
 * table rows are independent, and output goes to a fresh CTextBuffer.
 */
#include "base/html_attributes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
    std::string value;
    bool bSafe;
};

class SafeUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(SafeUrlTest, JudgesTheScheme) {
    EXPECT_EQ(core::IsSafeUrlValue(GetParam().value), GetParam().bSafe) << GetParam().value;
}

// A value passes when no colon comes before the first '/', '?' or '#', so "a/b:c" is a path, or
// when the scheme is http, https or mailto in upper or lower case. References are decoded first:
// "&#47;path:x" reads as "/path:x".
INSTANTIATE_TEST_SUITE_P(
    Kept, SafeUrlTest,
    testing::Values(UrlCase{"", true}, UrlCase{"page.html", true}, UrlCase{"/a/b", true},
                    UrlCase{"../up", true}, UrlCase{"?q=1", true}, UrlCase{"#top", true},
                    UrlCase{"//host/x", true}, UrlCase{"a/b:c", true},
                    UrlCase{"page.html?x=a:b", true}, UrlCase{"http://example.com/", true},
                    UrlCase{"HTTPS://example.com/", true}, UrlCase{"mailto:me@example.com", true},
                    UrlCase{"MailTo:me@example.com", true}, UrlCase{" http://x/ ", true},
                    UrlCase{"http&#58;//x/", true}, UrlCase{"&#47;path:x", true},
                    UrlCase{"page?a=1&b=2", true}, UrlCase{"a&amp;b/c", true}));

// The scheme must be a known one, so "foo:bar" is refused too. "&#106;" and "&#x6A;" both give
// 'j', and blanks or control characters inside do not hide the word. "jav\x7F" is a literal of its
// own because the 'a' after it would be read as a further hex digit.
INSTANTIATE_TEST_SUITE_P(
    Refused, SafeUrlTest,
    testing::Values(UrlCase{"javascript:alert(1)", false}, UrlCase{"JavaScript:x", false},
                    UrlCase{"&#106;avascript:x", false}, UrlCase{"&#x6A;avascript:x", false},
                    UrlCase{"&#X6a;avascript:x", false}, UrlCase{"&#0000106;avascript:x", false},
                    UrlCase{"&#106avascript:x", false}, UrlCase{"java&#9;script:x", false},
                    UrlCase{"java&#x0A;script:x", false}, UrlCase{"java&Tab;script:x", false},
                    UrlCase{"java\tscript:x", false}, UrlCase{"java script:x", false},
                    UrlCase{" javascript:x", false}, UrlCase{"\x01javascript:x", false},
                    UrlCase{"jav\x7F"
                            "ascript:x",
                            false},
                    UrlCase{"javascript&colon;x", false}, UrlCase{"javascript&#58;x", false},
                    UrlCase{"javascript&#x3a;x", false}, UrlCase{"vbscript:x", false},
                    UrlCase{"data:text/html;base64,PHNjcmlwdD4=", false},
                    UrlCase{"java&unknown;script:x", false}, UrlCase{"javascript&colon", false},
                    UrlCase{"java&#0;script:x", false},
                    UrlCase{"java&#x10FFFFFFFF;script:x", false}, UrlCase{"foo:bar", false},
                    UrlCase{"http\xC2\xA0:x", false}));

// A reference needs a ';' with no blank before it and at most 16 characters between: a name of 17
// is no longer taken as one.
TEST(HtmlAttributesTest, CharacterReferenceStart) {
    const struct {
        std::string text;
        bool bReference;
    } cases[] = {
        {"&amp;", true},
        {"&#106;", true},
        {"& x;", false},
        {"&\tx;", false},
        {"&", false},
        {"&abc", false},
        {"&" + std::string(16, 'a') + ";", true},
        {"&" + std::string(17, 'a') + ";", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::StartsCharacterReference(c.text), c.bReference) << c.text;
    }
}

// An '&' that starts a reference is kept, so escaped text is not escaped twice. The apostrophe may
// stay because tags are written with double quotes.
TEST(HtmlAttributesTest, EscapedValue) {
    const struct {
        std::string value;
        std::string escaped;
    } cases[] = {
        {"plain", "plain"}, {"a\"b", "a&quot;b"},   {"<x>", "&lt;x&gt;"},
        {"a&b", "a&amp;b"}, {"a&amp;b", "a&amp;b"}, {"it's", "it's"},
    };
    for (const auto& c : cases) {
        CTextBuffer out;
        core::AppendEscapedAttributeValue(out, c.value);
        EXPECT_EQ(out.Str(), c.escaped) << c.value;
    }
}

// nNameLength counts the slash, so "/a" is 2. The tag name keeps its case and attribute names
// become lower case. Attributes with a refused URL are left out whole, and an end tag loses its
// attributes.
TEST(HtmlAttributesTest, FilteredTag) {
    const struct {
        std::string tagText;
        size_t nNameLength;
        std::string written;
    } cases[] = {
        {"a href=x onclick=y", 1, "<a href=\"x\">"},
        {"IMG\tSRC='p.png'\nALT=\"a b\"", 3, "<IMG src=\"p.png\" alt=\"a b\">"},
        {"img lowsrc=javascript:x dynsrc=vbscript:y background=http://b/", 3,
         "<img background=\"http://b/\">"},
        {"form action=javascript:x", 4, "<form>"},
        {"iframe srcdoc=\"<script>\" src=/ok", 6, "<iframe src=\"/ok\">"},
        {"a xlink:href=javascript:x data-x=1", 1, "<a data-x=\"1\">"},
        {"b checked", 1, "<b checked>"},
        {"b title=\"unclosed", 1, "<b title=\"unclosed\">"},
        {"/a href=x", 2, "</a>"},
        {"b", 1, "<b>"},
    };
    for (const auto& c : cases) {
        CTextBuffer out;
        core::AppendFilteredTag(out, c.tagText, c.nNameLength);
        EXPECT_EQ(out.Str(), c.written) << c.tagText;
    }
}

}  // namespace
