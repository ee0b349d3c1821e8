/*
 * Reports a tag failure in both possible ways: as a line on the page, or as a thrown CTagError
 * when the try marker can be found from the given scope. The first test has no marker, the second
 * puts it two parents up.
 */
#include "templates/tag_error.h"

#include <gtest/gtest.h>

#include "base/text_buffer.h"
#include "templates/reference_values.h"
#include "templates/tag_names.h"
#include "templates/variable_scope.h"

namespace {

// The line is appended after existing output, and the detail is HTML-escaped so that it cannot act
// as markup.
TEST(TagErrorTest, WritesOneLineOutsideATry) {
    CVariableScope scope;
    CTextBuffer out;
    out.Append("page:");
    ReportTagError(&out, &scope, "mail failed", 10060, "server <smtp> & \"relay\"");
    EXPECT_EQ(out.Str(),
              "page:[Tag error: mail failed (code 10060): server &lt;smtp&gt; &amp; "
              "&quot;relay&quot;]\r\n");
}

TEST(TagErrorTest, ThrowsWhenTheMarkerIsVisibleAnywhereInTheChain) {
    CVariableScope outer;
    outer.SetValue(templates::names::kTryMarker, new CStringPtrValue("x"));
    CVariableScope middle(&outer);
    CVariableScope inner(&middle);
    CTextBuffer out;
    // The throw must come before any output, which the empty buffer confirms at the end. A null
    // detail arrives as empty text.
    try {
        ReportTagError(&out, &inner, "message", -3, nullptr);
        FAIL() << "no throw";
    } catch (const CTagError& error) {
        EXPECT_EQ(error.m_strMessage.Str(), "message");
        EXPECT_EQ(error.m_nCode, -3);
        EXPECT_EQ(error.m_strDetail.Str(), "");
        const CTagError copy(error);
        EXPECT_EQ(copy.m_strMessage, error.m_strMessage);
    }
    EXPECT_EQ(out.GetLength(), 0);
}

}  // namespace
