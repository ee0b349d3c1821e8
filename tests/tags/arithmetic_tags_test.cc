/*
 * Checks the number tags by expanding template texts and comparing the exact output. One table of
 * cases runs twice, first in the locale the process has and then in one with a decimal comma, and
 * both runs must give the same texts. Separate tests cover what a fixed table can't express: the
 * range of random numbers and the charging of very wide formatted output to the expansion budget.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <set>
#include <string>

#include "templates/budget.h"
#include "templates/text_values.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::TemplateFixture;

// One row of the table, shared by both table tests. The output is a std::string because one
// formatnumber row builds its hundred zeros at run time.
struct Case {
    const char* text;
    // The round rows fit adding 0.5 and cutting toward zero: -2.7 becomes -2.2 and then -2, while
    // 2.5 becomes 3. For infinity the 64-bit value saturates at its maximum, whose low 32 bits are
    // all ones, hence -1; the 64-bit minimum has low bits of zero, hence 0 for -1e300. The min and
    // max rows expect the winning argument as it was written, and the first one among equals, so 2
    // wins over 02.
    std::string output;
};

// Every number tag with the output it must give in any locale.
const Case kNumberCases[] = {
    // Integer arithmetic wraps modulo 2^32.
    {"%add(1,2,3)", "6"},
    {"%add()", "0"},
    {"%add(2abc,3)", "5"},
    {"%add( -4 , 1)", "-3"},
    {"%add(2147483647,1)", "-2147483648"},
    {"%add(4294967297)", "1"},
    {"%add(99999999999999999999)", "1661992959"},
    {"%add(1.9,1.9)", "2"},
    {"%sub(10,3)", "7"},
    {"%sub(10)", ""},
    {"%sub(-2147483648,1)", "2147483647"},
    {"%sub(5,1,1)", "4"},
    {"%mul()", "1"},
    {"%mul(6,7)", "42"},
    {"%mul(65536,65536)", "0"},
    {"%mul(-1,2147483648)", "-2147483648"},
    {"%mul(100000,100000)", "1410065408"},
    {"%div(7,2)", "3"},
    {"%div(-7,2)", "-3"},
    {"%mod(-7,2)", "-1"},
    {"%mod(7,-2)", "1"},
    {"%div(7,0)", "#DIV/0"},
    {"%div(7,abc)", "#DIV/0"},
    {"%mod(7,0)", "#MOD/0"},
    {"%div(7)", ""},
    {"%div(-2147483648,-1)", "-2147483648"},
    {"%mod(-2147483648,-1)", "0"},
    {"%div(5,-1)", "-5"},
    {"%div(-2147483648,2)", "-1073741824"},
    {"%bitand(12,10)", "8"},
    {"%bitor(12,10)", "14"},
    {"%bitxor(12,10)", "6"},
    {"%bitnot(0)", "-1"},
    {"%bitnot(-2147483648)", "2147483647"},
    {"%bitand(1)", ""},
    {"%bitnot()", ""},
    {"%abs(-5)", "5"},
    {"%abs(5)", "5"},
    {"%abs(-2147483648)", "-2147483648"},
    {"%abs()", ""},
    // Floating arithmetic, one output form.
    {"%fadd(1.5,2)", "3.5"},
    {"%fadd(0.1,0.2)", "0.3"},
    {"%fadd()", "0"},
    {"%fadd(1e20)", "1e+20"},
    {"%fadd(123456789012345)", "123456789012345"},
    {"%fadd(1234567890123456)", "1.23456789012346e+15"},
    {"%fadd(0.0001)", "0.0001"},
    {"%fadd(-2.5e-7)", "-2.5e-07"},
    {"%fadd(1e400)", "inf"},
    {"%fadd(-1e400)", "-inf"},
    {"%fadd(1e-400)", "0"},
    {"%fadd(inf,-inf)", "nan"},
    {"%fsub(1,0.25)", "0.75"},
    {"%fsub(1)", ""},
    {"%fmul()", "1"},
    {"%fmul(1.5,4)", "6"},
    {"%fmul(1e200,1e200)", "inf"},
    {"%fdiv(1,3)", "0.333333333333333"},
    {"%fdiv(10,4)", "2.5"},
    {"%fdiv(7,0)", "#DIV/0"},
    {"%fdiv(7,-0.0)", "#DIV/0"},
    {"%fdiv(7,abc)", "#DIV/0"},
    {"%avg(1,2)", "1.5"},
    {"%avg(1,2,4)", "2.33333333333333"},
    {"%avg()", ""},
    {"%fabs(-2.5)", "2.5"},
    {"%fabs()", ""},
    // Floating to integer: toward zero; NaN 0; saturated at 64 bits, then the low 32 bits.
    {"%int(-2.7)", "-2"},
    {"%int(2.7)", "2"},
    {"%int(2147483648)", "-2147483648"},
    {"%int(4294967296.5)", "0"},
    {"%int(nan)", "0"},
    {"%int(-1e300)", "0"},
    {"%int(inf)", "-1"},
    {"%round(2.5)", "3"},
    {"%round(2.49)", "2"},
    {"%round(-2.5)", "-2"},
    {"%round(-2.7)", "-2"},
    {"%round(1e300)", "-1"},
    {"%round(nan)", "0"},
    {"%round()", ""},
    // Comparisons.
    {"%min(10,9.5,abc)", "abc"},
    {"%min(3,1e0,1)", "1e0"},
    {"%max(2,02,1)", "2"},
    {"%max(1e3,999)", "1e3"},
    {"%max(-1)", "-1"},
    {"[%min()]", "[]"},
    {"%eq(1,1.0)", "T"},
    {"%eq(1,1.05,0.1)", "T"},
    {"%eq(1,1.1,0.1)", ""},
    {"%eq(1,2)", ""},
    {"%eq(1)", ""},
    {"%eq(nan,nan)", ""},
    {"%lt(abc,1)", "T"},
    {"%lt(1,1)", ""},
    {"%gt(2,1.5)", "T"},
    {"%gt(1,1)", ""},
    {"%le(1,1)", "T"},
    {"%le(2,1)", ""},
    {"%ge(0,1)", ""},
    {"%ge(1,1)", "T"},
    {"%lt(1)", ""},
    {"%lt(1.25,1.5)", "T"},
    // formatnumber.
    {"%formatnumber(1234.567)", "1,234.57"},
    {"%formatnumber(1234.567,0,.,\\,)", "1,235"},
    {"%formatnumber(1234.567,1,\\,,.)", "1.234,6"},
    {"%formatnumber(0.05)", "0.05"},
    {"%formatnumber(-1234567,0)", "-1,234,567"},
    {"%formatnumber(0.4,0)", "0"},
    {"%formatnumber(999.999)", "1,000.00"},
    {"%formatnumber(123,-3)", "123"},
    {"%formatnumber(123456,3)", "123,456.000"},
    {"%formatnumber(12345,2,\\,,::)", "12::345,00"},
    {"%formatnumber(1234567,1, dot , sep )", "1sep234sep567dot0"},
    {"%formatnumber(1234,2,,;)", "1;23400"},
    {"%formatnumber(-0.001,2)", "-0.00"},
    {"%formatnumber(1e21,0)", "1,000,000,000,000,000,000,000"},
    {"%formatnumber(1,200)", "1." + std::string(100, '0')},
    {"%formatnumber(abc)", "0.00"},
    {"%formatnumber(1e400)", "inf"},
    {"%formatnumber()", ""},
    // Addresses.
    {"%iptonumber(1.2.3.4)", "67305985"},
    {"%iptonumber(255.255.255.255)", "4294967295"},
    {"%iptonumber(nonsense)", "4294967295"},
    {"%iptonumber()", ""},
    {"%numbertoip(67305985)", "1.2.3.4"},
    {"%numbertoip(-1)", "255.255.255.255"},
    {"%numbertoip(0)", "0.0.0.0"},
    {"%numbertoip()", ""},
    // Results make arguments and conditions.
    {"%add(%mul(2,3),%sub(10,4))", "12"},
    {"%if(%gt(%fadd(0.5,0.75),1),more,less)", "more"},
};

// One fixture serves all rows, so a row must not leave bindings behind that a later one would see.
// Each Expand has its own budget, and an exception from a row ends the test.
TEST(ArithmeticTagsTest, TableOfTemplates) {
    TemplateFixture t;
    for (const Case& c : kNumberCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(t.Expand(c.text), c.output);
    }
}

TEST(ArithmeticTagsTest, NumbersAreTheSameUnderADecimalCommaLocale) {
    // Puts the process locale back however the test ends.
    struct LocaleGuard {
        // Called with a null locale, setlocale only reports the current one. The text is copied
        // because a later setlocale call may overwrite the storage it points to.
        std::string saved = std::setlocale(LC_ALL, nullptr);
        ~LocaleGuard() { std::setlocale(LC_ALL, saved.c_str()); }
    } guard;
    // A null result leaves the locale as it was, and the skip returns from the test at once.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (Debian's locales-all)";
    }
    // Without these two checks the table could pass merely because the new locale had no effect.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    ASSERT_EQ(std::atof("1.5"), 1.0);  // the C library itself now reads 1.5 as 1
    TemplateFixture t;
    for (const Case& c : kNumberCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(t.Expand(c.text), c.output);
    }
    // A dot must still make a number here. In the next line the backslash keeps the comma from
    // splitting the argument, so the tag receives 1,5 as one text and must reject it.
    EXPECT_EQ(t.Expand("%isnumber(1.5,1.25,1.75)"), "T");
    EXPECT_EQ(t.Expand("%isnumber(1\\,5)"), "");
}

// Draws repeatedly and checks bounds, since single results can't be predicted. With 2000 even
// draws from six values, the chance of missing one is negligible, so the set must end up with all
// six.
TEST(ArithmeticTagsTest, RandomStaysInItsRange) {
    TemplateFixture t;
    std::set<int> dice;
    int largest = 0;
    for (int i = 0; i < 2000; ++i) {
        const int die = std::stoi(t.Expand("%random(6)"));
        EXPECT_GE(die, 0);
        EXPECT_LE(die, 5);
        dice.insert(die);
        // Forms without a usable upper bound share the range 0 to 32767. The lowest 32-bit integer
        // belongs here because it has no positive counterpart.
        for (const char* text :
             {"%random()", "%random%", "%random(0)", "%random(abc)", "%random(-2147483648)"}) {
            const int value = std::stoi(t.Expand(text));
            EXPECT_GE(value, 0) << text;
            EXPECT_LE(value, 32767) << text;
            largest = std::max(largest, value);
        }
        // The sign of the bound is dropped: -3 must behave as 3 and give 0 to 2.
        const int negative = std::stoi(t.Expand("%random(-3)"));
        EXPECT_GE(negative, 0);
        EXPECT_LE(negative, 2);
    }
    EXPECT_EQ(dice.size(), 6u);
    // Shows that the forms without a bound really use a wider range than the die above.
    EXPECT_GT(largest, 6);
}

// A short template can produce huge output through its separator. 1e300 has 301 digits and so 100
// separators; at 20000 characters each they come to 2000000 bytes, well over the 1048576 allowed
// here.
TEST(ArithmeticTagsTest, WideFormatOutputIsChargedToTheBudget) {
    templates::BudgetSettings settings = templates::DefaultBudgetSettings();
    settings.maxOutputBytes = 1 << 20;
    TemplateFixture t(settings);
    t.SetText("wide", "%formatnumber(1e300,0,.,%sep%)");
    // The scope takes over the value created with new, so the test doesn't delete it.
    t.Page().SetValue("sep", new CTextValue(CString(std::string(20000, '-').c_str())));
    // Run is used instead of Expand so that the overrun comes back as an outcome together with the
    // limit that was hit.
    const TemplateFixture::Result result = t.Run("%wide%");
    EXPECT_EQ(result.outcome, TemplateFixture::Outcome::kBudgetExceeded);
    EXPECT_EQ(result.limit, templates::BudgetLimit::kOutput);
}

}  // namespace
