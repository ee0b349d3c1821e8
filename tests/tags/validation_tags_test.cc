#include <gtest/gtest.h>

#include "tests/support/template_fixture.h"

namespace {

using test_support::TemplateFixture;

struct Case {
    const char* text;
    const char* output;
};

TEST(ValidationTagsTest, TableOfTemplates) {
    TemplateFixture t;
    t.SetText("v", " 42\t");
    t.SetText("lf", "\r\n7\n");
    t.SetText("spaced", " -1.5e3 ");
    const Case cases[] = {
        // Integer form: blanks around, a minus sign, digits.
        {"%isinteger(%v%)", "T"},
        {"%isinteger(%lf%)", "T"},
        {"%isinteger(-17)", "T"},
        {"%isinteger(007)", "T"},
        {"%isinteger(+42)", ""},
        {"%isinteger(4 2)", ""},
        {"%isinteger(-)", ""},
        {"%isinteger(--1)", ""},
        {"%isinteger(1.0)", ""},
        {"%isinteger(12a)", ""},
        {"%isinteger()", ""},
        {"%isinteger(,1)", ""},
        // Bounds: inclusive, each only when present and not empty.
        {"%isinteger(5,1,10)", "T"},
        {"%isinteger(1,1,10)", "T"},
        {"%isinteger(10,1,10)", "T"},
        {"%isinteger(11,1,10)", ""},
        {"%isinteger(0,1,10)", ""},
        {"%isinteger(5,,3)", ""},
        {"%isinteger(5,,)", "T"},
        {"%isinteger(5,6,)", ""},
        {"%isinteger(-5,-10,-1)", "T"},
        {"%isinteger(5,abc)", "T"},  // a non-numeric bound is 0
        // The value wraps modulo 2^32 as the digits accumulate; so do the bounds.
        {"%isinteger(4294967297,1,1)", "T"},
        {"%isinteger(2147483648,,-2147483648)", "T"},
        {"%isinteger(2147483647,2147483648)", "T"},
        // islong is isinteger.
        {"%islong(%v%,42,42)", "T"},
        {"%islong(+1)", ""},
        // Number form.
        {"%isnumber(.5)", "T"},
        {"%isnumber(5.)", "T"},
        {"%isnumber(-1.5e3)", "T"},
        {"%isnumber(%spaced%)", "T"},
        {"%isnumber(+2)", "T"},
        {"%isnumber(1E+5)", "T"},
        {"%isnumber(1e-5)", "T"},
        {"%isnumber(.)", ""},
        {"%isnumber(1e)", ""},
        {"%isnumber(1e+)", ""},
        {"%isnumber(e5)", ""},
        {"%isnumber(1.2.3)", ""},
        {"%isnumber(inf)", ""},
        {"%isnumber(nan)", ""},
        {"%isnumber(0x10)", ""},
        {"%isnumber(1\\,5)", ""},
        {"%isnumber()", ""},
        {"%isnumber(2.5,2.5,2.5)", "T"},
        {"%isnumber(2.4,2.5)", ""},
        {"%isnumber(1e3,,999.5)", ""},
        {"%isnumber(1e3,,1000)", "T"},
        {"%isnumber(-0.5,-1,0)", "T"},
        {"%isnumber(1e400,1e300)", "T"},  // beyond the double range: infinity
        // Length in bytes.
        {"%islength(abc,1,3)", "T"},
        {"%islength(abcd,1,3)", ""},
        {"%islength(,1)", ""},
        {"%islength(abc)", "T"},
        {"%islength(,,0)", "T"},
        {"%islength(\"a, b\",4,4)", "T"},
        {"%islength(\xc3\xa9,2,2)", "T"},
        {"%islength(abc,,2)", ""},
        {"%islength()", ""},
        // Pictures.
        {"%ispicture(AB-12,AA-99)", "T"},
        {"%ispicture(ab-12,AA-99)", ""},
        {"%ispicture(AB-123x,AA-99)", "T"},
        {"%ispicture(AB-1,AA-99)", ""},
        {"%ispicture(ab,aa)", "T"},
        {"%ispicture(aB,aa)", ""},
        {"%ispicture(xY,__)", "T"},
        {"%ispicture(x1,__)", ""},
        {"%ispicture(\xc3\xa9,_)", ""},
        {"%ispicture(x9,_\\\\9)", "T"},
        {"%ispicture(x8,_\\\\9)", ""},
        {"%ispicture(A,\\\\A)", "T"},
        {"%ispicture(B,\\\\A)", ""},
        {"%ispicture(abc,,)", "T"},  // an empty picture matches every text
        {"%ispicture(,,)", "T"},
        {"%ispicture(,9)", ""},
        // A picture that ends in a single backslash needs a backslash there.
        {"%ispicture(x\\\\,a\\\\)", "T"},
        {"%ispicture(xy,a\\\\)", ""},
        {"%ispicture(x,a\\\\)", ""},
        // A missing picture or text: nothing.
        {"%ispicture(abc)", ""},
        {"%ispicture()", ""},
        // Tests make conditions.
        {"%if(%isinteger(12),yes,no)", "yes"},
        {"%if(%isinteger(x12),yes,no)", "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(t.Expand(c.text), c.output);
    }
}

}  // namespace
