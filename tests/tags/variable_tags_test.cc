// The variable and macro tags, and where definitions land when shared scopes are frozen.
#include "tags/variable_tags.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text_buffer.h"
#include "templates/definition_scope.h"
#include "templates/tag_error.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::TemplateFixture;

// Appends the growth step of the buffer it writes to, so growby can be watched.
class GrowByProbe : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) override {
        const std::string step = std::to_string(pOut->GetGrowBy());
        pOut->Append(step.c_str());
    }
};

struct Case {
    const char* text;
    const char* output;
};

class VariableTagsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t.SetText("x", "X");
        t.SetText("text", "5%%%%");
        t.SetValue("probe", new GrowByProbe);
        // What BindRequestVariables does for a request scope.
        RegisterRequestScopeTags(&t.Page());
    }

    void ExpectTable(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(cases[i].text);
            TemplateFixture fresh;
            fresh.SetText("x", "X");
            fresh.SetText("text", "5%%%%");
            RegisterRequestScopeTags(&fresh.Page());
            EXPECT_EQ(cases[i].output, fresh.Expand(cases[i].text));
        }
    }

    TemplateFixture t;
};

TEST_F(VariableTagsTest, TableOfTemplates) {
    const Case cases[] = {
        // var and set: names are case-insensitive, both arguments required.
        {"%var(Color,red)%color%", "red"},
        {"%var(c,%x%)%c%", "X"},
        {"%var(c)%defined(c)", ""},
        {"%var(c,)[%c%]", "[%c%]"},  // an empty last argument is not counted
        {"%set(c,1)%set(C,2)%c%", "2"},
        {"%set(c)%defined(c)", ""},
        // defined: any name of the chain, tags included.
        {"%defined(if)%defined(X)%defined(nosuch)", "TT"},
        {"%defined()", ""},
        // A definition in a macro's local scope ends with the body; globalvar and set reach out.
        {"%macro(m,'%var(l,1))%m()%defined(l)", ""},
        {"%macro(m,'%globalvar(g,1))%m()%g%", "1"},
        {"%macro(m,'%globalmacro(gm,'<%arg(0)>))%m()%gm(z)", "<z>"},
        {"%var(s,0)%macro(m,'%set(s,2))%m()%s%", "2"},
        {"%macro(m,'%set(s,2)%s%)%m()|%defined(s)", "2|"},
        // Macros: parameters, arg, argcount.
        {"%macro(greet,'Hello %who%!,who)%greet(World)", "Hello World!"},
        {"%macro(greet,'Hello %who%!,who)%greet()", "Hello !"},
        {"%macro(greet,'Hello %who%!,who)%greet(a,b)", "Hello a!"},
        {"%macro(m,'%arg(1)|%arg(0)|%arg(2)|%arg(-1)|%arg())%m(a,b)", "b|a|||"},
        {"%macro(m,'%argcount%)%m(a,b,c)%m()", "30"},
        {"%defmacro(m,'[%p%][%arg(0)],P)%m(%%x%%)", "[%x%][X]"},
        {"%var(who,Me)%macro(g,%who%!,who)%var(who,You)%g(Them)", "Me!"},
        {"%macro(m,'%arg%,arg)%m(shadow)", "shadow"},
        {"%macro(m,'%argcount%,argcount)%m(a,b)", "2"},
        // A call's names are bound, not stored: a later parameter of the same name wins, a
        // definition in the body replaces a bound name, more parameters than a call binds from
        // its own arrays, an outer call's names seen from an inner one, a quoted name.
        {"%macro(m,'%p%,p,p)%m(a,b)", "b"},
        {"%macro(m,'%var(arg,x)%arg%|%var(argcount,y)%argcount%|%var(p,z)%p%,p)%m(a)", "x|y|z"},
        {"%macro(m,'%set(p,s)%p%%defined(p)%defined(argcount),p)%m(a)|%defined(p)", "sTT|"},
        {"%macro(m,'%a%%b%%c%%d%%e%%f%%g%%h%%i%%j%|%argcount%|%arg(9),a,b,c,d,e,f,g,h,i,j)"
         "%m(0,1,2,3,4,5,6,7,8,9)-%m(z)",
         "0123456789|10|9-z|1|"},
        {"%macro(in,'%p%%arg(0))%macro(out,'%in(i),p)%out(o)", "oi"},
        {"%macro(m,'%'q%,\"'q\")%m(a)", "a"},
        {"%macro(m)%defined(m)", ""},
        {"%macro(M,'%upper(%arg(0)))%M(q)", "Q"},
        // A macro that redefines or replaces itself keeps running its own body (the old
        // object is deleted at once, which ASan watches).
        {"%macro(m,'%globalmacro(m,'second)first%arg(0))%m(x)|%m(y)", "firstx|second"},
        {"%macro(m,'%set(m,gone)%argcount%%arg(0))%m(a)|%m%", "1a|gone"},
        {"%macro(m,'%var(m,local)%m%)%m()|%m()", "local|local"},
        {"%macro(r,'%if(%arg(0),%r()%arg(0)))%r(ab)", "ab"},
        // eval expands again; call calls a computed name with expanded arguments.
        {"%eval(%text%)", "5%"},
        {"%eval(a,%%x%%,b)", "aXb"},
        {"%eval()", ""},
        {"%call(upper,abc)", "ABC"},
        {"%call(UPPER,abc)", "ABC"},
        {"%call(nosuch,1)", ""},
        {"%var(n,upper)%call(%n%,%x%y)", "XY"},
        {"%macro(m,'<%arg(0)%argcount%>)%call(m,z,w)", "<z2>"},
        {"%call()", ""},
    };
    ExpectTable(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(VariableTagsTest, GrowBySetsTheStepOfTheBufferItWritesTo) {
    EXPECT_EQ("0", t.Expand("%growby(-5)%probe%"));
    EXPECT_EQ("4000", t.Expand("%growby(4000)%probe%"));
    EXPECT_EQ(std::to_string(templates::GrowByTag::kMaxGrowBy),
              t.Expand("%growby(2000000000)%probe%"));
    EXPECT_EQ("", t.Expand("%growby()"));
}

TEST_F(VariableTagsTest, GlobalDefinersAimAtTheirRequestScope) {
    CVariableScope local(&t.Page());
    EXPECT_EQ("", t.ExpandIn(local, "%globalvar(a,1)%var(b,2)%globaldefmacro(c,'[%arg(0)])"));
    EXPECT_NE(nullptr, t.Page().m_Table.PLookup("a"));
    EXPECT_NE(nullptr, t.Page().m_Table.PLookup("c"));
    EXPECT_EQ(nullptr, t.Page().m_Table.PLookup("b"));
    EXPECT_NE(nullptr, local.m_Table.PLookup("b"));
    EXPECT_EQ("1[q]", t.Expand("%a%%c(q)"));
}

// ---- the frozen-scope rule ----------------------------------------------------------------

class FrozenScopeTest : public ::testing::Test {
  protected:
    FrozenScopeTest() : site(&t.Handlers()) {
        t.Page().m_pParent = &site;  // page -> site -> handlers, as a request's chain
        t.Handlers().SetText("shared", "handler");
        site.SetText("sitevar", "site");
        t.Handlers().Freeze(TRUE);
        site.Freeze(TRUE);
    }

    TemplateFixture t;
    CVariableScope site;
};

TEST_F(FrozenScopeTest, DefinitionsAimedAtFrozenScopesLandInTheOutermostOpenScope) {
    EXPECT_EQ("handler|mine", t.Expand("%shared%|%set(shared,mine)%shared%"));
    EXPECT_EQ("site|s2", t.Expand("%sitevar%|%set(sitevar,s2)%sitevar%"));
    // From inside a macro body the definition still reaches the page, not the local scope.
    EXPECT_EQ("inner", t.Expand("%macro(m,'%set(shared,inner))%m()%shared%"));
    // The shared scopes kept their values.
    EXPECT_EQ("handler", t.ExpandIn(t.Handlers(), "%shared%"));
    EXPECT_EQ("site", t.ExpandIn(site, "%sitevar%"));
    CVariableScope local(&t.Page());
    EXPECT_EQ(&t.Page(), templates::DefinitionScope(&local, &site));
    EXPECT_EQ(&local, templates::DefinitionScope(&local, &local));
}

TEST_F(FrozenScopeTest, ADefinitionWithNoOpenScopeIsATagError) {
    const std::string line = t.ExpandIn(site, "%var(v,1)");
    EXPECT_NE(std::string::npos, line.find(templates::kFrozenScopeMessage)) << line;
    EXPECT_EQ(nullptr, site.m_Table.PLookup("v"));
    EXPECT_EQ(nullptr, templates::DefinitionScope(&site, &site));
    // A try tag's own local scope is open, so a var inside it simply lands there.
    EXPECT_EQ("1", t.ExpandIn(site, "%try('%var(v,1)%v%)"));
    // Where the try marker is visible the error is thrown instead of written.
    site.Freeze(FALSE);
    site.SetText(templates::names::kTryMarker, "try");
    site.Freeze(TRUE);
    EXPECT_THROW(t.ExpandIn(site, "%var(v,1)"), CTagError);
    // Unfrozen, the same definition lands where it is aimed.
    site.Freeze(FALSE);
    EXPECT_EQ("", t.ExpandIn(site, "%var(v,1)"));
    EXPECT_NE(nullptr, site.m_Table.PLookup("v"));
}

}  // namespace
