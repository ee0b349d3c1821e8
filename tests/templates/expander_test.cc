#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/text_buffer.h"
#include "templates/parsed_template.h"
#include "templates/reference_values.h"
#include "templates/tag_error.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::EchoArgumentsValue;
using test_support::TemplateFixture;

// Counts its calls and appends nothing: shows that a tag ran.
class CountingValue : public CTemplateValue {
  public:
    explicit CountingValue(int* pCount) : m_pCount(pCount) {}
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR*, int) override { ++*m_pCount; }

  private:
    int* m_pCount;
};

class ExpanderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t.SetValue("f", new EchoArgumentsValue);
        t.SetValue("g", new EchoArgumentsValue);
        t.SetValue("x", new CTextValue("X"));
        t.SetValue("empty", new CTextValue(""));
        // Mode texts: first expanded and the rest as written; all as written; first as written.
        t.SetValue("m", new EchoArgumentsValue);
        t.SetValue("'m", new CStringPtrValue(" '"));
        t.SetValue("l", new EchoArgumentsValue);
        t.SetValue("'l", new CStringPtrValue("'"));
        t.SetValue("e", new EchoArgumentsValue);
        t.SetValue("'e", new CStringPtrValue("' "));
        t.SetValue("bump", new CountingValue(&bumps));
    }

    TemplateFixture t;
    int bumps = 0;
};

struct Case {
    const char* text;
    const char* expected;
};

TEST_F(ExpanderTest, TableOfTemplates) {
    const Case cases[] = {
        // Plain text and percent signs.
        {"", ""},
        {"plain text", "plain text"},
        {"100%", "100%"},
        {"%", "%"},
        {"%%", "%"},
        {"a%%b", "a%b"},
        {"%%%", "%%"},
        {"%%x%", "%x%"},
        {"%nosuch%%", "%nosuch%"},
        {"%nosuch%x%", "%nosuchX"},
        {"50% off and 20% more", "50% off and 20% more"},
        {"% x %", "% x %"},
        {"%f", "%f"},
        {"%a(b%", "%a(b%"},
        // Simple tags.
        {"%x%", "X"},
        {"%X%", "X"},
        {"[%x%%x%]", "[XX]"},
        {"%x%%", "X%"},
        {"%empty%|", "|"},
        // Argument lists.
        {"%f()", "[0:]"},
        {"%f( )", "[0:]"},
        {"%f(a)", "[1:a]"},
        {"%f(a,b,c)", "[3:a|b|c]"},
        {"%f(a,)", "[1:a]"},
        {"%f(a, )", "[1:a]"},
        {"%f(,a)", "[2:|a]"},
        {"%f(,)", "[1:]"},
        {"%f( a b , c )", "[2:a b|c]"},
        {"%f(a  b)", "[1:a  b]"},
        {"%f(\n\ta\r\n)", "[1:a]"},
        {"%f(\"a, b\")", "[1:a, b]"},
        {"%f(\"a)b\" )", "%f(\"a)b\" )"},  // inside quotes the depth falls below 0: unclosed
        {"%f(\"a\"b)", "[1:ab]"},
        {"%f(a\"b)", "[1:a\"b]"},
        {"%f(\"a)(b\",c)", "[2:a)(b|c]"},
        {"%f(\" a \")", "[1: a ]"},
        {"%f('%x%)", "[1:%x%]"},
        {"%f('abc')", "[1:abc']"},
        {"%f(a'b)", "[1:a'b]"},
        {"%f(a\\,b)", "[1:a,b]"},
        {"%f(a\\)b)", "[1:a)b]"},
        {"%f(a\\\\b)", "[1:a\\b]"},
        {"%f(\"a\\\"b\")", "[1:a\"b]"},
        {"%f((a\\,b))", "[1:(a\\,b)]"},
        {"%f(\\))", "[1:)]"},
        {"%f(\\)", "%f(\\)"},
        {"%f(a\\", "%f(a\\"},
        {"%f((a,b),c)", "[2:(a,b)|c]"},
        {"%f(a)(b)", "[1:a](b)"},
        // An unclosed argument list is plain text from its percent sign on.
        {"%f(a", "%f(a"},
        {"%f(", "%f("},
        {"%f(%x%", "%f(%x%"},
        {"%x%%f(a,b", "X%f(a,b"},
        {"%f(%g(a)", "%f(%g(a)"},
        {"%f(a\\)", "%f(a\\)"},
        {"%f((a)", "%f((a)"},
        // Arguments are expanded, calls nest without quoting.
        {"%f(%x%)", "[1:X]"},
        {"%f(%g(a,b), c)", "[2:[2:a|b]|c]"},
        {"%f(%nosuch%)", "[1:%nosuch%]"},
        // Mode texts.
        {"%m(%x%,%x%,%x%)", "[3:X|%x%|%x%]"},
        {"%l(%x%,%x%)", "[2:%x%|%x%]"},
        {"%e(%x%,%x%,%x%)", "[3:%x%|X|X]"},
        {"%l(\"a,b\")", "[1:a,b]"},
        {"%M(%x%,%x%)", "[2:X|%x%]"},
        // Undefined calls come out as written.
        {"%nosuch(a", "%nosuch(a"},
        {"%nosuch(a,b)rest", "%nosuch(a,b)rest"},
        {"%nosuch(%x%)", "%nosuch(%x%)"},
        {"%nosuch(", "%nosuch("},
        {"%nosuch()%x%", "%nosuch()X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(t.Expand(c.text), c.expected);
    }
}

TEST_F(ExpanderTest, EmptyArgumentsAreCountedUpTo64) {
    const std::string commas(70, ',');
    const std::string withValue = t.Expand("%f(" + commas + "a)");
    EXPECT_EQ(withValue.substr(0, 4), "[65:");  // 64 empty ones, then the non-empty one
    const std::string onlyEmpty = t.Expand("%f(" + commas + ")");
    EXPECT_EQ(onlyEmpty.substr(0, 4), "[64:");
}

TEST_F(ExpanderTest, ManyArgumentsAndLongNamesHaveNoFixedLimit) {
    std::string call = "%f(";
    for (int i = 0; i < 200; ++i) {
        call += "a,";
    }
    call += "b)";
    EXPECT_EQ(t.Expand(call).substr(0, 5), "[201:");

    const std::string longName(300, 'N');
    t.Page().SetText(longName.c_str(), "long");
    EXPECT_EQ(t.Expand("%" + longName + "%"), "long");
    const std::string bigArgument(100000, 'z');
    EXPECT_EQ(t.Expand("%f(" + bigArgument + ")"), "[1:" + bigArgument + "]");
}

TEST_F(ExpanderTest, NulBytesArePlainText) {
    const std::string text("a\0b%x%\0", 7);
    EXPECT_EQ(t.Expand(text), std::string("a\0bX\0", 5));
    // A name holding a NUL matches no stored name.
    const std::string nulName("%x\0y%", 5);
    EXPECT_EQ(t.Expand(nulName), nulName);
}

TEST_F(ExpanderTest, UndefinedCallStillEvaluatesItsArguments) {
    EXPECT_EQ(t.Expand("%nosuch(%bump%,%bump%)"), "%nosuch(%bump%,%bump%)");
    EXPECT_EQ(bumps, 2);
}

TEST_F(ExpanderTest, UnclosedArgumentListCallsNothing) {
    // Neither the tag, nor its arguments, nor its mode text run: the rest is plain text.
    t.SetValue("'f", new CountingValue(&bumps));
    EXPECT_EQ(t.Expand("a %f(%bump%, b"), "a %f(%bump%, b");
    EXPECT_EQ(t.Expand("%bump()%f(%bump(x), (y"), "%f(%bump(x), (y");
    EXPECT_EQ(bumps, 1);
}

TEST_F(ExpanderTest, ParsedFormExpandsAsTheText) {
    const std::string text = "%x%|%f(%x%,'%x%)|%nosuch%%x%|%m(%x%,%x%)|%f(%x%";
    const std::unique_ptr<templates::ParsedTemplate> form =
        templates::ParsedTemplate::Parse(text.data(), static_cast<int>(text.size()));
    const std::string expected = t.Expand(text);
    EXPECT_EQ(expected, "X|[2:X|%x%]|%nosuch%x%|[2:X|%x%]|%f(%x%");
    CTextBuffer out;
    t.Page().Expand(&out, *form);
    EXPECT_EQ(std::string(out.View()), expected);
    // The same form in another scope sees that scope's values.
    CVariableScope local(&t.Page());
    local.SetValue("x", new CTextValue("L"));
    out.SetLength(0);
    local.Expand(&out, *form);
    EXPECT_EQ(std::string(out.View()), "L|[2:L|%x%]|%nosuch%x%|[2:L|%x%]|%f(%x%");
}

TEST_F(ExpanderTest, ManyTextsMadeAtRunTimeStayApart) {
    // More distinct texts than the run-time cache holds, each expanded twice, in turn.
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < 300; ++n) {
            const std::string number = std::to_string(n);
            SCOPED_TRACE(number);
            EXPECT_EQ(t.Expand("%f(" + number + ",%x%)" + number), "[2:" + number + "|X]" + number);
        }
    }
}

TEST_F(ExpanderTest, LiteralArgumentsAreNotEvaluated) {
    EXPECT_EQ(t.Expand("%l(%bump%)"), "[1:%bump%]");
    EXPECT_EQ(bumps, 0);
}

TEST_F(ExpanderTest, ValueFoundInParentExpandsInTheCallingScope) {
    t.Handlers().SetText("greeting", "Hello %who%");
    t.SetText("who", "World");
    EXPECT_EQ(t.Expand("%greeting%!"), "Hello World!");

    // The innermost binding of a name wins.
    t.Handlers().SetText("shadow", "handler");
    t.SetText("shadow", "page");
    EXPECT_EQ(t.Expand("%shadow%"), "page");
}

// A mode text is found in whichever scope of the chain holds it: past scopes that never held a
// quoted name, in a scope whose quoted name was removed again, and in a local scope made later.
TEST_F(ExpanderTest, ModeTextsAreFoundAnywhereInTheChain) {
    t.Handlers().SetValue("h", new EchoArgumentsValue);
    t.Handlers().SetValue("'h", new CStringPtrValue("'"));
    CVariableScope local(&t.Page());
    EXPECT_EQ(t.ExpandIn(local, "%h(%x%)|%f(%x%)"), "[1:%x%]|[1:X]");

    local.SetValue("'f", new CStringPtrValue("'"));
    EXPECT_EQ(t.ExpandIn(local, "%f(%x%)|%h(%x%)"), "[1:%x%]|[1:%x%]");
    local.SetValue("'f", nullptr);  // removed: the name is looked for further up again
    EXPECT_EQ(t.ExpandIn(local, "%f(%x%)|%m(%x%,%x%)"), "[1:X]|[2:X|%x%]");

    CVariableScope inner(&local);
    inner.SetValue("'h", new CStringPtrValue(" "));  // the innermost mode text wins
    EXPECT_EQ(t.ExpandIn(inner, "%h(%x%)"), "[1:X]");
}

TEST_F(ExpanderTest, AppendsToWhatTheBufferHeld) {
    CTextBuffer out;
    out.Append("before:");
    t.Page().Expand(&out, "%x%", 3);
    t.Page().Expand(&out, "ignored", 0);
    EXPECT_EQ(out.Str(), "before:X");
}

// Throws a tag error from inside a page.
class ThrowingValue : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR*, int) override {
        throw CTagError("boom", 7, "detail");
    }
};

TEST_F(ExpanderTest, ExceptionsPassAndKeepOutputSoFar) {
    t.SetValue("boom", new ThrowingValue);
    const TemplateFixture::Result result = t.Run("kept %x% %f(%boom%) lost");
    EXPECT_EQ(result.outcome, TemplateFixture::Outcome::kTagError);
    EXPECT_EQ(result.output, "kept X ");
    EXPECT_EQ(result.message, "boom");
    EXPECT_EQ(result.code, 7);
}

// Replaces its own binding while it runs: the text being expanded must stay readable.
TEST_F(ExpanderTest, ValueReplacingItselfDuringExpansion) {
    class Rebinder : public CTemplateValue {
      public:
        void Emit(CVariableScope* pScope, CTextBuffer*, LPCSTR*, int) override {
            CVariableScope* pHolder = nullptr;
            pScope->FindValue("self", &pHolder);
            pHolder->SetValue("self", new CTextValue("new"));
        }
    };
    t.SetValue("rebind", new Rebinder);
    t.SetText("self", "a%rebind%b%x%c");
    EXPECT_EQ(t.Expand("%self%|%self%"), "abXc|new");
}

}  // namespace

namespace {

TEST(ExpanderGrowthTest, LargeOutputGrowsGeometrically) {
    CVariableScope scope;
    scope.SetValue("block", new CTextValue(CString(std::string(100000, 'b'))));
    CTextBuffer out(16, 128);
    std::string page;
    for (int i = 0; i < 20; ++i) {
        page += "%block%";
    }
    scope.Expand(&out, page.c_str(), static_cast<int>(page.size()));
    EXPECT_EQ(out.GetLength(), 2000000);
    // Far fewer reallocations than one per 128-byte step: the step follows the length.
    EXPECT_GE(out.GetGrowBy(), 65536);
    // Small buffers keep the growth step they were given.
    CTextBuffer small(16, 128);
    scope.Expand(&small, "abc", 3);
    EXPECT_EQ(small.GetGrowBy(), 128);
}

TEST(ExpanderGrowthTest, CallBuffersThatGrewAreNotReused) {
    // Arguments far beyond the call buffers' first sizes, then small ones again, nested: a set
    // that grew is dropped, a set given back is empty, so every call sees its own arguments.
    TemplateFixture t;
    t.SetValue("f", new EchoArgumentsValue);
    const std::string big(40000, 'x');
    t.SetText("big", big.c_str());
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ("[1:" + big + "]", t.Expand("%f(%big%)"));
        EXPECT_EQ("[2:a|[1:b]]", t.Expand("%f(a,%f(b))"));
        EXPECT_EQ("[1:[1:" + big + "]]", t.Expand("%f(%f(%big%))"));
        EXPECT_EQ("[0:]", t.Expand("%f()"));
    }
}

}  // namespace
