/*
 * Checks the tags that choose or repeat text, looking at what they output and also at which of
 * their arguments were expanded. Traced tags write a letter into a shared string whenever they
 * run, so a table row can show that a branch not chosen stayed untouched. Further tests cover
 * loops with a condition that runs out, the scope in which branches are expanded, the names
 * registered, and direct calls from C++ without arguments.
 */
#include "tags/conditional_tags.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text_buffer.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::TemplateFixture;

// Appends its name's letter and counts how often it ran, so the tables show which texts were
// expanded and in what order.
class TraceValue : public CTemplateValue {
  public:
    // The string is borrowed and must outlive each use of the tag. Emit adds nothing to the
    // output, so %a% alone is an empty condition and %a%x a true one, while both leave an "a" in
    // the trace.
    TraceValue(std::string* pTrace, char c) : m_pTrace(pTrace), m_c(c) {}
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR*, int) override { *m_pTrace += m_c; }

  private:
    std::string* m_pTrace;
    char m_c;
};

// Yields 'T' for its first n calls, then nothing: a condition that turns false.
class CountdownValue : public CTemplateValue {
  public:
    // With n = 3 the condition must be expanded four times before a loop ends: three times it
    // yields T, the fourth time nothing.
    explicit CountdownValue(int n) : m_n(n) {}
    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) override {
        if (m_n > 0) {
            --m_n;
            pOut->AppendChar('T');
        }
    }

  private:
    int m_n;
};

struct Case {
    const char* text;
    const char* output;
    const char* trace;  // which traced tags ran, in order
};

class ConditionalTagsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (char c : std::string("abc")) {
            // SetValue takes a C string, so the single letter needs its own terminator.
            const char name[] = {c, '\0'};
            t.SetValue(name, new TraceValue(&trace, c));
        }
        t.SetText("x", "X");
        t.SetText("nothing", "");
        // A doubled percent sign expands to one, so this text yields %x% on the first expansion
        // and X on a second. That lets the select rows show that the chosen text is expanded
        // again.
        t.SetText("pct", "%%x%%");
    }

    TemplateFixture t;
    std::string trace;
};

TEST_F(ConditionalTagsTest, TableOfTemplates) {
    const Case cases[] = {
        // if: the condition is expanded, the chosen text only.
        {"%if(x,yes,no)", "yes", ""},
        {"%if(,yes,no)", "no", ""},
        {"%if(x,yes)", "yes", ""},
        {"%if(,yes)", "", ""},
        {"%if(x)", "", ""},
        {"%if()", "", ""},
        {"%if(%x%,%x%,%nothing%)", "X", ""},
        {"%if(%nothing%,%a%1,%b%2)", "2", "b"},
        {"%if(%x%,%a%1,%b%2)", "1", "a"},
        {"%if(%c%,%a%1,%b%2)", "2", "cb"},
        {"%IF(x,yes)", "yes", ""},
        // select: all arguments expanded first; the chosen text again.
        {"%select(,a,,b,c)", "c", ""},
        {"%select(,a,,b)", "", ""},
        {"%select(x,a,y,b)", "a", ""},
        {"%select(,a,y,b)", "b", ""},
        {"%select(x)", "", ""},
        {"%select(,%pct%)", "", ""},
        {"%select(x,%pct%)", "X", ""},
        {"%select(%a%,1,%b%x,2)", "2", "ab"},
        // not
        {"%not(%nothing%)", "T", ""},
        {"%not(%x%)", "", ""},
        {"%not(%undefined%)", "", ""},
        {"%not()", "", ""},
        {"%not(,)", "T", ""},
        {"%not(%not(x))", "T", ""},
        // and / or: texts as written, evaluated until decided.
        {"%and()", "T", ""},
        {"%or()", "", ""},
        {"%and(x,y)", "T", ""},
        {"%and(x,%nothing%)", "", ""},
        {"%and(%a%,%b%x)", "", "a"},
        {"%and(%a%x,%b%x,%c%)", "", "abc"},
        {"%or(%a%x,%b%x)", "T", "a"},
        {"%or(%a%,%b%,%c%x)", "T", "abc"},
        {"%or(%a%,%b%)", "", "ab"},
        // false
        {"%false%", "", ""},
        {"%false(anything)", "", ""},
        {"[%false(%a%)]", "[]", "a"},
        // do and while need both arguments.
        {"%do(body,)", "", ""},
        {"%do(%a%body,%nothing%)", "body", "a"},
        {"%while(%nothing%,body)", "", ""},
        {"%while(x)", "", ""},
        {"%do(x)", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The trace is shared by all rows; without clearing it, letters from earlier rows would
        // show up in this one.
        trace.clear();
        EXPECT_EQ(t.Expand(c.text), c.output);
        EXPECT_EQ(trace, c.trace);
    }
}

TEST_F(ConditionalTagsTest, LoopsRunUntilTheConditionYieldsNothing) {
    // while tests before each body: T, T, T and then nothing gives three bodies.
    t.SetValue("more", new CountdownValue(3));
    EXPECT_EQ(t.Expand("%while(%more%,[%a%])"), "[][][]");
    EXPECT_EQ(trace, "aaa");

    trace.clear();
    // Binding the name again replaces the used-up countdown. do runs its body before the test, so
    // two Ts still give three bodies.
    t.SetValue("more", new CountdownValue(2));
    EXPECT_EQ(t.Expand("%do(<%a%>,%more%)"), "<><><>");
    EXPECT_EQ(trace, "aaa");
}

TEST_F(ConditionalTagsTest, TextsSeeTheCallingScope) {
    // A template stored in the handler scope expands its branches in the page scope.
    t.Handlers().SetText("choose", "%if(%flag%,on:%who%,off:%who%)");
    // who and flag exist only in the page scope, below the scope that holds choose. The branches
    // find them only if the lookup starts at the calling scope and not where the template is
    // stored.
    t.SetText("who", "page");
    t.SetText("flag", "1");
    EXPECT_EQ(t.Expand("%choose%"), "on:page");
    t.SetText("flag", "");
    EXPECT_EQ(t.Expand("%choose%"), "off:page");
}

TEST_F(ConditionalTagsTest, RegistersThirteenNamesWithModeTexts) {
    namespace names = templates::names;
    // A scope of its own, without a parent, holds just what the registrar adds: eight tags and
    // five mode texts.
    CVariableScope scope;
    RegisterConditionTags(&scope);
    EXPECT_EQ(scope.m_Table.GetCount(), 13);
    struct Mode {
        const char* key;
        const char* text;
    };
    const Mode modes[] = {{names::kIfMode, " '"},
                          {names::kAndMode, "'"},
                          {names::kOrMode, "'"},
                          {names::kWhileMode, "'"},
                          {names::kDoMode, "'"}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.key);
        CTextBuffer out;
        // A result of 1 means the name was found and called; the assertion stops the test before
        // an unwritten buffer is compared.
        ASSERT_EQ(scope.CallValue(&out, mode.key, nullptr, 0), 1);
        EXPECT_EQ(out.Str(), mode.text);
        EXPECT_LE(out.GetLength(), 3);
    }
}

// C++ callers can reach a tag through CallValue with a null argv, so no tag may read its arguments
// without checking.
TEST_F(ConditionalTagsTest, InternalCallersMayPassNoArguments) {
    const char* const tags[] = {"if", "select", "not", "and", "or", "while", "do", "false"};
    for (const char* tag : tags) {
        SCOPED_TRACE(tag);
        CTextBuffer out;
        EXPECT_EQ(t.Page().CallValue(&out, tag, nullptr, 0), 1);
        // and has nothing that could fail and so is true, as in the %and() row; the others, not
        // included, yield nothing.
        EXPECT_EQ(out.Str(), std::string(tag) == "and" ? "T" : "");
    }
}

}  // namespace
