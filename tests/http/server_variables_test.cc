// The site variables: header lines of %respond, the redirect and status tags, table lookups.
#include "http/server_variables.h"

#include <gtest/gtest.h>

#include <string>

#include "config/string_table.h"
#include "http/http_error.h"
#include "http/redirect.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::TemplateFixture;

// Tests the header line check by direct calls and the site tags through template expansion. The
// redirect and respond tags end an expansion by throwing, so the tests catch the exception and
// read the target, status, body and headers from its members. With unusable arguments the same
// tags throw nothing and expand to empty text.
TEST(ServerVariablesTest, HeaderLinesOfRespondAreNormalisedOrRefused) {
    struct {
        const char* text;
        BOOL bOk;
        const char* expected;
    } const cases[] = {
        {"", TRUE, ""},
        {"X-A: 1", TRUE, "X-A: 1\r\n"},
        {"X-A: 1\r\nX-B: 2\r\n", TRUE, "X-A: 1\r\nX-B: 2\r\n"},
        {"X-A: 1\nX-B: 2", TRUE, "X-A: 1\r\nX-B: 2\r\n"},
        {"X-A: 1\r\n\r\nbody", FALSE, ""},
        {"X-A: 1\rX-B: 2", FALSE, ""},
        {"no colon", FALSE, ""},
        {": empty name", FALSE, ""},
        {"Bad Name: x", FALSE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CString out;
        // A bare line feed is accepted and becomes CR LF, but a bare carriage return is refused.
        // Refusal covers the whole text: with an empty line before "body", not even the valid
        // first line is handed back.
        EXPECT_EQ(c.bOk, http::NormalizeHeaderLines(c.text, out));
        EXPECT_STREQ(c.expected, out);
    }
}

TEST(ServerVariablesTest, RedirectAndRespondThrow) {
    TemplateFixture fixture;
    fixture.SetValue("redirect", new CRedirectTag);
    fixture.SetValue("respond", new CHttpStatusTag);
    try {
        // The exception leaves Expand midway, so FAIL is reached only if the tag did not throw.
        fixture.Expand("a%redirect(/other.htm)b");
        FAIL() << "no redirect";
    } catch (const http::Redirect& redirect) {
        EXPECT_STREQ("/other.htm", redirect.m_strTarget);
    }
    try {
        // The blanks after the commas are not part of the arguments: the body arrives as "Not
        // here", and the header line gains its CR LF.
        fixture.Expand("%respond(404, Not here, X-A: 1)");
        FAIL() << "no response";
    } catch (const CHttpError& error) {
        EXPECT_EQ(404, error.m_nStatus);
        EXPECT_STREQ("Not here", error.m_strBody);
        EXPECT_STREQ("X-A: 1\r\n", error.m_strHeaders);
    }
    // Missing arguments and values that would break the head do nothing.
    EXPECT_EQ("ab", fixture.Expand("a%redirect()b"));
    EXPECT_EQ("ab", fixture.Expand("a%respond(404)b"));
    EXPECT_EQ("ab", fixture.Expand("a%redirect(\"/x\r\nSet-Cookie: y\")b"));
    EXPECT_EQ("ab", fixture.Expand("a%respond(200, x, \"A: 1\r\n\r\n<evil>\")b"));
}

TEST(ServerVariablesTest, TableTagsFallBackToTheDefaultEntry) {
    TemplateFixture fixture;
    CRegStringTable table;
    table.SetAt("gif", "image/gif");
    table.SetAt("*", "application/octet-stream");
    fixture.SetValue("mimetype", new CSiteTableTag(&table));
    // Lookup ignores case, so GIF finds "gif". An unknown key and a missing argument both get the
    // "*" entry.
    EXPECT_EQ("image/gif|image/gif|application/octet-stream|application/octet-stream",
              fixture.Expand("%mimetype(GIF)|%mimetype(gif)|%mimetype(png)|%mimetype()"));
}

TEST(ServerVariablesTest, LockedStringAndBuiltinTemplate) {
    TemplateFixture fixture;
    CString text("root");
    CCountedLock lock;
    fixture.SetValue("docroot", new CLockedStringRefValue(&text, &lock));
    // The text is itself a template, expanded when the name is used, so the inner %docroot%
    // becomes "root" between the brackets.
    fixture.SetValue("defaulttext", new CBuiltinTemplateValue("[%docroot%]"));
    EXPECT_EQ("root|[root]", fixture.Expand("%docroot%|%defaulttext%"));
    // The value refers to this string and holds no copy, so the change shows in the next
    // expansion.
    text = "other";
    EXPECT_EQ("other", fixture.Expand("%docroot%"));
}

}  // namespace
