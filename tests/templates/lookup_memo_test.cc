// The lookup memo of a frozen last scope: a parsed call site remembers what its name was found
// as there, and every answer stays what a lookup through the table would give, under shadowing
// by inner scopes, under changes of the last scope, and across scopes that share a parsed form.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/text_buffer.h"
#include "templates/parsed_template.h"
#include "templates/reference_values.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::EchoArgumentsValue;
using test_support::TemplateFixture;

std::string ExpandForm(CVariableScope& scope, const templates::ParsedTemplate& form) {
    CTextBuffer out;
    scope.Expand(&out, form);
    return out.Str();
}

// Expands form twice in scope: the first run fills the memos, the second answers from them.
void ExpectTwice(CVariableScope& scope, const templates::ParsedTemplate& form,
                 const std::string& expected) {
    EXPECT_EQ(ExpandForm(scope, form), expected);
    EXPECT_EQ(ExpandForm(scope, form), expected);
}

std::unique_ptr<templates::ParsedTemplate> Parse(const std::string& text) {
    return templates::ParsedTemplate::Parse(text.data(), static_cast<int>(text.size()));
}

// Each page expanded twice in a fixture whose handler scope is frozen (the second time answers
// from the memo, and sees what the first defined) and twice in one whose handler scope is not:
// the same outputs, also for a second frozen fixture (a new handler scope, the same forms).
TEST(LookupMemoTest, FrozenHandlersExpandAsOpenOnes) {
    const char* const kPages[] = {
        "%upper(a)%lower(B)%nosuch%|%if(%lt(2,3),yes,no)",
        // A page variable and a macro named like a tag shadow it from then on, in the same
        // expansion and at the same site.
        "%var(n,0)%while(%lt(%n%,3),%var(n,%add(%n%,1))%upper(x)%var(upper,Y))",
        "%upper(a)%macro(upper,'<%arg(0)>)%upper(b)%eval(%upper(c))",
        // A name the handlers lack, defined later, is found where it was defined.
        "%late%%var(late,L)%late%",
        // Mode texts: the handler's, then one defined by the page.
        "%if(1,%upper(t))%var('if,'')%if(1,%upper(t))",
    };
    for (const char* page : kPages) {
        SCOPED_TRACE(page);
        TemplateFixture open;
        const std::string first = open.Expand(page);
        const std::string second = open.Expand(page);
        for (int run = 0; run < 2; ++run) {
            TemplateFixture frozen;
            frozen.Handlers().Freeze(TRUE);
            EXPECT_EQ(frozen.Expand(page), first);
            EXPECT_EQ(frozen.Expand(page), second);
        }
    }
    TemplateFixture t;
    t.Handlers().Freeze(TRUE);
    EXPECT_EQ(t.Expand("%var(n,0)%while(%lt(%n%,3),%var(n,%add(%n%,1))%upper(x)%var(upper,Y))"),
              "XYY");
    EXPECT_EQ(t.Expand("%upper(a)%macro(upper,'<%arg(0)>)%upper(b)"), "Y<b>");
}

TEST(LookupMemoTest, AnInnerScopeMadeLaterShadowsTheMemo) {
    TemplateFixture t;
    t.Handlers().Freeze(TRUE);
    const auto form = Parse("%upper(a)|%'upper%|%nosuch%");
    EXPECT_EQ(ExpandForm(t.Page(), *form), "A|%'upper%|%nosuch%");
    CVariableScope local(&t.Page());
    local.SetText("upper", "local");
    local.SetText("'upper", "mode");
    local.SetText("nosuch", "found");
    EXPECT_EQ(ExpandForm(local, *form), "local|mode|found");
    EXPECT_EQ(ExpandForm(t.Page(), *form), "A|%'upper%|%nosuch%");
}

TEST(LookupMemoTest, ChangesOfTheLastScopeAreSeen) {
    CVariableScope root;
    root.SetText("who", "one");
    root.Freeze(TRUE);
    CVariableScope page(&root);
    const auto form = Parse("%who%|%late%");
    ExpectTwice(page, *form, "one|%late%");
    // Unfrozen, changed, frozen again.
    root.Freeze(FALSE);
    root.SetText("who", "two");
    EXPECT_EQ(ExpandForm(page, *form), "two|%late%");
    root.Freeze(TRUE);
    EXPECT_EQ(ExpandForm(page, *form), "two|%late%");
    // Changed while frozen: stored, replaced, removed, emptied.
    root.SetText("late", "L");
    EXPECT_EQ(ExpandForm(page, *form), "two|L");
    root.SetText("who", "three");
    EXPECT_EQ(ExpandForm(page, *form), "three|L");
    root.SetValue("who", nullptr);
    EXPECT_EQ(ExpandForm(page, *form), "%who%|L");
    root.m_Table.RemoveAll();
    EXPECT_EQ(ExpandForm(page, *form), "%who%|%late%");
    root.SetText("who", "four");
    root.Freeze(TRUE);  // a new memo for the changed table
    ExpectTwice(page, *form, "four|%late%");
}

TEST(LookupMemoTest, ScopesSharingAFormKeepTheirOwnAnswers) {
    const auto form = Parse("%who%");
    CVariableScope first;
    CVariableScope second;
    first.SetText("who", "first");
    second.SetText("who", "second");
    first.Freeze(TRUE);
    second.Freeze(TRUE);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(ExpandForm(first, *form), "first");
        EXPECT_EQ(ExpandForm(second, *form), "second");
    }
    // Scopes made one after another (often at the same address) never share an answer.
    for (int n = 0; n < 4; ++n) {
        CVariableScope root;
        root.SetValue("who", new CTextValue(CString(std::to_string(n).c_str())));
        root.Freeze(TRUE);
        CVariableScope page(&root);
        ExpectTwice(page, *form, std::to_string(n));
    }
}

TEST(LookupMemoTest, AScopeGivenAParentLaterSearchesIt) {
    CVariableScope parent;
    parent.SetText("above", "A");
    CVariableScope root;
    root.SetText("who", "R");
    root.Freeze(TRUE);
    const auto form = Parse("%who%%above%");
    EXPECT_EQ(ExpandForm(root, *form), "R%above%");
    root.m_pParent = &parent;
    EXPECT_EQ(ExpandForm(root, *form), "RA");
    root.m_pParent = nullptr;
    EXPECT_EQ(ExpandForm(root, *form), "R%above%");
}

TEST(LookupMemoTest, ModeTextsOfAFrozenScope) {
    CVariableScope root;
    root.SetValue("h", new EchoArgumentsValue);
    root.SetValue("'h", new CStringPtrValue("'"));
    root.SetText("x", "X");
    root.Freeze(TRUE);
    CVariableScope page(&root);
    const auto form = Parse("%h(%x%)");
    ExpectTwice(page, *form, "[1:%x%]");
    page.SetValue("'h", new CStringPtrValue(" "));
    EXPECT_EQ(ExpandForm(page, *form), "[1:X]");
    page.SetValue("'h", nullptr);
    root.SetValue("'h", nullptr);  // changed while frozen
    EXPECT_EQ(ExpandForm(page, *form), "[1:X]");
}

}  // namespace

namespace {

// The scope table's name filter: every stored name is still found, through emptying and
// removal down to nothing, and a name it rules out is looked for further up.
TEST(LookupMemoTest, ATableFindsEveryNameItHolds) {
    CVariableScope parent;
    CVariableScope scope(&parent, 511);
    std::string text;
    std::string expected;
    for (int n = 0; n < 300; ++n) {
        const std::string name = "v" + std::to_string(n);
        scope.SetText(name.c_str(), std::to_string(n).c_str());
        parent.SetText(name.c_str(), "p");
        text += "%" + name + "%,";
        expected += std::to_string(n) + ",";
    }
    const auto form = Parse(text);
    EXPECT_EQ(ExpandForm(scope, *form), expected);
    scope.m_Table.RemoveAll();
    std::string fromParent;
    for (int n = 0; n < 300; ++n) {
        fromParent += "p,";
    }
    EXPECT_EQ(ExpandForm(scope, *form), fromParent);
    scope.SetText("v7", "again");
    scope.SetText("v8", "too");
    scope.m_Table.RemoveKey("v7");
    scope.m_Table.RemoveKey("v8");  // now empty
    scope.SetText("v9", "back");
    const auto some = Parse("%v7%%v8%%v9%");
    EXPECT_EQ(ExpandForm(scope, *some), "ppback");
}

}  // namespace
