// Form data: decoding, joined and indexed values, field variables and the pair loop.
#include "http/form_data.h"

#include <gtest/gtest.h>

#include <string>

#include "templates/reference_values.h"
#include "templates/tag_names.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::TemplateFixture;

class FormDataTest : public ::testing::Test {
  protected:
    void Bind(const char* query, const char* body = nullptr) {
        m_fixture.SetValue("form", new CFormData(query, body));
        m_fixture.SetValue("formpairs", new CFormPairLoopTag(query, body));
        m_fixture.SetValue("'formpairs", new CStringPtrValue(templates::names::kModeAllLiteral));
    }
    TemplateFixture m_fixture;
};

TEST_F(FormDataTest, JoinsAndIndexesRepeatedFields) {
    Bind("a=1&b=2&a=3");
    EXPECT_EQ("1,3|1|3||2", m_fixture.Expand("%form(a)|%form(a,0)|%form(a,1)|%form(a,01)|%b(0)"));
    EXPECT_EQ("1,3", m_fixture.Expand("%a%"));
}

TEST_F(FormDataTest, NamesIgnoreCaseAndValuesAreDecoded) {
    Bind("A=x&c=1+2%21&d&e=");
    EXPECT_EQ("x|x|1 2!||", m_fixture.Expand("%form(a)|%form(A)|%form(c)|%form(d)|%form(e)"));
    EXPECT_EQ("x", m_fixture.Expand("%a%"));
}

TEST_F(FormDataTest, BodyPairsFollowTheQuery) {
    Bind("a=q", "a=b&z=9");
    EXPECT_EQ("q,b|9", m_fixture.Expand("%form(a)|%form(z)"));
}

TEST_F(FormDataTest, FieldsNeverShadowNamesOrDefineReservedOnes) {
    m_fixture.SetText("status", "200");
    Bind("status=x&trymarker=1&dbdirect=2&%27x=3");
    EXPECT_EQ("200|x", m_fixture.Expand("%form()%status%|%form(status)"));
    EXPECT_EQ("1|2|3", m_fixture.Expand("%form(trymarker)|%form(dbdirect)|%form(\\'x)"));
    CVariableScope* pFound = nullptr;
    for (const char* reserved : {"trymarker", "dbdirect", "'x"}) {
        SCOPED_TRACE(reserved);
        EXPECT_EQ(nullptr, m_fixture.Page().FindValue(reserved, &pFound));
    }
}

TEST_F(FormDataTest, PairLoopExpandsOncePerPair) {
    Bind("a=1&b=2", "c=3");
    EXPECT_EQ("a=1;b=2;c=3;", m_fixture.Expand("%formpairs('%colname%=%value%;)"));
}

}  // namespace
