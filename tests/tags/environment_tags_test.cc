/*
 * Expands templates with %getenv calls and compares the output with a table. Before the test the
 * fixture gives three variables a value (one plain, one empty, one of 5000 characters) and clears
 * a fourth; afterwards it removes the three again, since the environment is shared by the whole
 * test process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/template_fixture.h"

namespace {

using test_support::TemplateFixture;

// Sets the test's variables for one test and removes them afterwards.
class EnvironmentTagsTest : public testing::Test {
  protected:
    void SetUp() override {
        setenv("PORTOLAN_TEST_VALUE", "hello, world", 1);
        setenv("PORTOLAN_TEST_EMPTY", "", 1);
        setenv("PORTOLAN_TEST_LONG", std::string(5000, 'x').c_str(), 1);
        // Cleared rather than assumed absent: a value inherited from the calling shell would break
        // the rows that expect nothing.
        unsetenv("PORTOLAN_TEST_UNSET");
    }
    void TearDown() override {
        unsetenv("PORTOLAN_TEST_VALUE");
        unsetenv("PORTOLAN_TEST_EMPTY");
        unsetenv("PORTOLAN_TEST_LONG");
    }

    TemplateFixture t;
};

TEST_F(EnvironmentTagsTest, TableOfTemplates) {
    // Gives %getenv(%which%) its name through a nested tag, which has to expand before the lookup.
    t.SetText("which", "PORTOLAN_TEST_VALUE");
    const struct {
        const char* text;
        std::string output;
    } cases[] = {
        {"%getenv(PORTOLAN_TEST_VALUE)", "hello, world"},
        {"%getenv(%which%)", "hello, world"},
        {"%GETENV(PORTOLAN_TEST_VALUE)", "hello, world"},
        {"%getenv(PORTOLAN_TEST_LONG)", std::string(5000, 'x')},
        {"[%getenv(PORTOLAN_TEST_EMPTY)]", "[]"},
        {"[%getenv(PORTOLAN_TEST_UNSET)]", "[]"},
        {"[%getenv(portolan_test_value)]", "[]"},  // names keep their case
        {"[%getenv()]", "[]"},
        {"[%getenv%]", "[]"},
        {"%if(%getenv(PORTOLAN_TEST_VALUE),set,unset)", "set"},
        {"%if(%getenv(PORTOLAN_TEST_UNSET),set,unset)", "unset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(t.Expand(c.text), c.output);
    }
}

}  // namespace
