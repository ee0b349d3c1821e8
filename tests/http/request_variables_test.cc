// The request-bound tags and URL helpers of the per-request variables.
#include "http/request_variables.h"

#include <gtest/gtest.h>

#include <string>

#include "templates/reference_values.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::TemplateFixture;

// Tests the URL helpers by direct calls and the request-bound tags by expanding template text.
// Each tag test binds tag objects to names on its own TemplateFixture with SetValue, then compares
// what Expand returns. The expires and content type tags instead write through a pointer into a
// local of the test, so their expansions build on each other: each expectation sees whatever the
// earlier calls left there.
TEST(RequestVariablesTest, ResolvesRelativeUrls) {
    struct {
        const char* base;
        const char* url;
        const char* expected;
    } const cases[] = {
        {"/docs/a", "../c.htm", "/docs/c.htm"},
        {"/docs/a", "/x/./y", "/x/y"},
        {"/docs/a", "b/./c", "/docs/a/b/c"},
        {"/docs/a", "../../../x", "/x"},
        {"", "a.htm", "/a.htm"},
        {"/docs", "..", ""},
        {"/docs/a", "//x//y/", "/x/y"},
        {"/docs", "", "/docs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.url);
        // The output starts with leftover text, so the case expecting "" ("/docs" with "..")
        // proves that the result replaces the old content.
        CString out("stale");
        // The base counts as a directory: "b/./c" under "/docs/a" gives "/docs/a/b/c". A leading
        // slash drops the base, and surplus ".." steps stop at the root.
        ResolveRelativeUrl(out, c.base, c.url);
        EXPECT_STREQ(c.expected, out);
    }
}

TEST(RequestVariablesTest, UrlDirectoryOfAPath) {
    EXPECT_STREQ("/docs/a", UrlDirectory("/docs/a/b.htm"));
    EXPECT_STREQ("", UrlDirectory("/index.htm"));
    EXPECT_STREQ("/a", UrlDirectory("/a/"));
}

constexpr char kHeaders[] = "Accept: text/html\r\nHost: h\r\naccept: image/*\r\n";

TEST(RequestVariablesTest, HeaderTagsReadTheBlock) {
    TemplateFixture fixture;
    fixture.SetValue("header", new CHeaderValueTag(kHeaders));
    fixture.SetValue("headers", new CHeaderLoopTag(kHeaders));
    fixture.SetValue("'headers", new CStringPtrValue("'"));
    EXPECT_EQ("text/html", fixture.Expand("%header(accept)"));
    EXPECT_EQ("text/html", fixture.Expand("%header(Accept)"));
    // The second argument is a zero-based index among the lines whose name matches in any case: 1
    // picks the second accept line, and 2 is past the end and gives empty text.
    EXPECT_EQ("image/*", fixture.Expand("%header(accept,1)"));
    EXPECT_EQ("", fixture.Expand("%header(accept,2)"));
    EXPECT_EQ("", fixture.Expand("%header()"));
    EXPECT_EQ("Accept=text/html;Host=h;accept=image/*;",
              fixture.Expand("%headers(%header%=%value%;)"));
    // The loop expands its body once for each of the three header lines. The lookup after it finds
    // Host by name again, so the loop's own meaning of %header% ends with the loop.
    EXPECT_EQ("xxxh", fixture.Expand("%headers(x)%header(host)"));
}

TEST(RequestVariablesTest, ExpiresAndContentTypeTags) {
    TemplateFixture fixture;
    int tExpires = 0;
    CString contentType;
    fixture.SetValue("expires", new CExpiresTag(&tExpires));
    fixture.SetValue("contenttype", new CContentTypeTag(&contentType));
    fixture.Expand("%expires(12345)");
    EXPECT_EQ(12345, tExpires);
    fixture.Expand("%expires(Never)");
    EXPECT_EQ(1, tExpires);
    // Cleared because the previous expansion already left 1 here, which would hide an empty
    // argument that wrote nothing.
    tExpires = 0;
    fixture.Expand("%expires()");
    EXPECT_EQ(1, tExpires);
    fixture.Expand("%contenttype(text/plain)");
    EXPECT_STREQ("text/plain", contentType);
    // A value holding a line break is ignored, so the type set by the previous expansion stays.
    fixture.Expand("%contenttype(\"a\r\nb\")");
    EXPECT_STREQ("text/plain", contentType);
}

TEST(RequestVariablesTest, UrlTagResolvesAgainstTheDirectory) {
    TemplateFixture fixture;
    fixture.SetValue("url", new CUrlTag("/docs/a"));
    EXPECT_EQ("/docs/a", fixture.Expand("%url%"));
    EXPECT_EQ("/docs/c.htm", fixture.Expand("%url(../c.htm)"));
    EXPECT_EQ("/x/y", fixture.Expand("%url(/x/./y)"));
}

}  // namespace
