/*
 * Runs templates with %try and %throw and checks both the page text and how the run ended. An
 * error in a try's body withdraws what the body wrote and runs the handler, which sees the error
 * as variables; an error with no enclosing try ends the page. Small tag classes registered by the
 * fixture raise the other kinds of failure: reported tag errors, foreign exceptions, and
 * exceptions that must leave every try untouched.
 */
#include "templates/try_tags.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text_buffer.h"
#include "http/redirect.h"
#include "platform/exceptions.h"
#include "templates/budget.h"
#include "templates/pass_through.h"
#include "templates/tag_error.h"
#include "templates/tag_names.h"
#include "templates/variable_scope.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::TemplateFixture;
using Outcome = TemplateFixture::Outcome;

// Reports a failure the way the database, run-program and mail tags do.
class FailingTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR*, int) override {
        ReportTagError(pOut, pScope, "query failed", 42, "no such table");
    }
};

// Throws one kind of exception that is not a tag error.
template <class Thrower>
class ThrowingTag : public CTemplateValue {
  public:
    // Thrower is created and called on the spot, so it needs a default constructor and a call
    // operator that throws.
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR*, int) override { Thrower()(); }
};

// An int has no exception base class, so a try that caught by base class would miss it.
struct ThrowsInt {
    void operator()() const { throw 10054; }
};
struct ThrowsMemory {
    void operator()() const { AfxThrowMemoryException(); }
};
struct ThrowsFile {
    void operator()() const { AfxThrowFileException(CFileException::fileNotFound); }
};
struct ThrowsRedirect {
    void operator()() const { throw http::Redirect("http://example.invalid/"); }
};
// Deriving from TryPassThrough is what lets an exception through a try. The status shows that the
// object arrives whole, with its own type.
struct HttpLikeError : templates::TryPassThrough {
    explicit HttpLikeError(int n) : status(n) {}
    int status;
};
struct ThrowsPassThrough {
    void operator()() const { throw HttpLikeError(404); }
};

class TryTagsTest : public ::testing::Test {
  protected:
    // Gives each failure a variable name, so that a template can raise it in the middle of its
    // text: %int% throws 10054.
    void SetUp() override {
        t.SetValue("fail", new FailingTag);
        t.SetValue("int", new ThrowingTag<ThrowsInt>);
        t.SetValue("memory", new ThrowingTag<ThrowsMemory>);
        t.SetValue("file", new ThrowingTag<ThrowsFile>);
        t.SetValue("redirect", new ThrowingTag<ThrowsRedirect>);
        t.SetValue("httperror", new ThrowingTag<ThrowsPassThrough>);
        t.SetText("x", "X");
    }

    TemplateFixture t;
};

struct Case {
    const char* text;
    const char* output;
};

// In the first case "before" is written, %throw stores oops, 42 and more, "before" is withdrawn
// and the handler writes "[42/oops/more]". Text ahead of the try stays, as "kept" does. In the
// first nested case the inner try has no handler and yields nothing, then "outer" also withdraws a
// and c. Codes are read as leading digits: " 12abc" is 12 and "nonumber" is 0.
TEST_F(TryTagsTest, TableOfTemplates) {
    const Case cases[] = {
        {"%try(before%throw(oops,42,more)after,[%errorcode%/%errortext%/%errordetail%])",
         "[42/oops/more]"},
        {"%try(%throw(oops))", ""},
        {"%try(fine)", "fine"},
        {"%try(fine,handler)", "fine"},
        {"%try(%x%)", "X"},
        {"%try()", ""},
        {"kept%try(gone%throw(e),[%errortext%])", "kept[e]"},
        {"%try(%throw(e),[%errorcode%|%errordetail%])", "[0|]"},
        {"%try(%throw(e,-7),%errorcode%)", "-7"},
        {"%try(%throw(e, 12abc),%errorcode%)", "12"},
        {"%try(%throw(e,nonumber),%errorcode%)", "0"},
        {"%try(%throw(,5),%errorcode%)", "5"},
        {"%try(%throw(),handler)", ""},
        // Nested: the innermost try catches; a throw in a handler reaches the enclosing one.
        {"%try(a%try(b%throw(inner))c%throw(outer)d,<%errortext%>)", "<outer>"},
        {"%try(a%try(b%throw(inner),[%errortext%])c,<%errortext%>)", "a[inner]c"},
        {"%try(%try(%throw(one),%throw(two)),<%errortext%>)", "<two>"},
        // Output of nested tags before the error is withdrawn too.
        {"%try(%if(x,deep%throw(e)),[%errortext%])", "[e]"},
        // Tags that report errors throw inside a try and write a line outside.
        {"%try(x%fail%y,[%errortext%:%errorcode%:%errordetail%])",
         "[query failed:42:no such table]"},
        // A try marker the author defined makes failures throw.
        {"%try(%errortext%)", "%errortext%"},
        // Other exceptions reach the handler with code -1.
        {"%try(%int%,[%errorcode%|%errortext%])", "[-1|failure]"},
        {"%try(%memory%,[%errorcode%])", "[-1]"},
        {"%try(%file%,[%errorcode%|%errordetail%])", "[-1|the template raised an exception]"},
    };
    // The cases share one page, so a variable left behind by a try could show up in a later case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TemplateFixture::Result result = t.Run(c.text);
        EXPECT_EQ(result.outcome, Outcome::kCompleted);
        EXPECT_EQ(result.output, c.output);
    }
}

// Output written before the throw stays, and the text after it is not reached.
TEST_F(TryTagsTest, ThrowOutsideTryEndsThePage) {
    const TemplateFixture::Result result = t.Run("kept %throw(oops,3,why) never");
    EXPECT_EQ(result.outcome, Outcome::kTagError);
    EXPECT_EQ(result.output, "kept ");
    EXPECT_EQ(result.message, "oops");
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.detail, "why");

    // A handler runs outside its own try. With no other try around it, the second error ends the
    // page and replaces the first.
    const TemplateFixture::Result fromHandler = t.Run("%try(%throw(a),%throw(b))");
    EXPECT_EQ(fromHandler.outcome, Outcome::kTagError);
    EXPECT_EQ(fromHandler.message, "b");
}

TEST_F(TryTagsTest, ErrorLineOutsideTryAndMarkerDefinedByThePage) {
    const std::string page = t.Expand("a%fail%b");
    EXPECT_EQ(page, "a[Tag error: query failed (code 42): no such table]\r\nb");

    // With the marker on the page itself, the same tag throws although there is no %try: output
    // stops at "a" where it went on to "b" before.
    t.SetText(templates::names::kTryMarker, "");
    const TemplateFixture::Result result = t.Run("a%fail%b");
    EXPECT_EQ(result.outcome, Outcome::kTagError);
    EXPECT_EQ(result.output, "a");
}

// Unlike an error, such an exception neither withdraws the body's output nor runs a handler.
TEST_F(TryTagsTest, PassThroughExceptionsKeepTheirOutputAndLeaveEveryTry) {
    {
        TemplateFixture::Result result = t.Run("%try(body%redirect%,caught)");
        EXPECT_EQ(result.outcome, Outcome::kOtherException);
        EXPECT_EQ(result.output, "body");
    }
    CTextBuffer out;
    try {
        // Called directly instead of through Run, so that the exception arrives here with its own
        // type. 31 is the length of the template text and must change with it.
        t.Page().Expand(&out, "%try(%try(in%httperror%,h1),h2)", 31);
        FAIL() << "no exception";
    } catch (const HttpLikeError& error) {
        EXPECT_EQ(error.status, 404);
    }
    EXPECT_EQ(out.Str(), "in");
}

TEST_F(TryTagsTest, HandlerScopeIsLocal) {
    // errortext and the marker live in the try's own scope only.
    EXPECT_EQ(t.Expand("%try(%throw(e),x)[%errortext%]"), "x[%errortext%]");
    // A marker left on the page would make later tag failures throw instead of writing their line.
    EXPECT_EQ(t.Page().FindValue(templates::names::kTryMarker, nullptr), nullptr);
}

TEST_F(TryTagsTest, RegistersThreeNames) {
    // A new scope without a parent, so the count covers exactly what the registration added.
    CVariableScope scope;
    RegisterExceptionTags(&scope);
    EXPECT_EQ(scope.m_Table.GetCount(), 3);
    CTextBuffer mode;
    ASSERT_EQ(scope.CallValue(&mode, templates::names::kTryMode, nullptr, 0), 1);
    EXPECT_EQ(mode.Str(), "'");
}

}  // namespace
