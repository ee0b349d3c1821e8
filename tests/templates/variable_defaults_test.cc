/*
 * Loads default variables from string resources and checks the resulting texts, with and without
 * merging into a scope that already holds variables.
 */
#include <gtest/gtest.h>

#include "base/text_buffer.h"
#include "platform/string_resources.h"
#include "templates/variable_default.h"
#include "templates/variable_scope.h"

namespace {

// Resource numbers of this test only, far from the program's own.
constexpr UINT kFirst = 0xF700;

// Number kFirst + 3 is left out on purpose; the "gap" entry starts there.
const platform::StringResource kResources[] = {
    {kFirst, "<p>Hello, "},
    {kFirst + 1, "%who%"},
    {kFirst + 2, "!</p>"},
    {kFirst + 4, "alone"},
};

// An entry takes a run of consecutive resources: "Greeting" joins three from kFirst on. A null
// name ends the table.
const CTemplateVariableDefault kDefaults[] = {
    {"Greeting", kFirst, 3, 0},
    {"gap", kFirst + 3, 2, 0},  // the first resource is missing
    {"none", kFirst, 0, 0},
    {nullptr, 0, 0, 0},
};

std::string Call(CVariableScope& scope, const char* name) {
    CTextBuffer out;
    scope.CallValue(&out, name, nullptr, 0);
    return out.Str();
}

TEST(VariableDefaultsTest, TextsAreTheirResourcesJoined) {
    // Static, so a repeated run in the same process does not register the numbers again.
    static const bool registered = platform::RegisterStringResources(kResources, 4);
    ASSERT_TRUE(registered);
    CVariableScope scope;
    scope.SetText("who", "World");
    scope.SetText("kept", "only when merging");
    EXPECT_TRUE(scope.LoadDefaults(kDefaults, TRUE));
    EXPECT_EQ(Call(scope, "greeting"), "<p>Hello, World!</p>");
    EXPECT_EQ(Call(scope, "gap"), "alone");
    EXPECT_NE(scope.FindValue("none", nullptr), nullptr);
    EXPECT_EQ(Call(scope, "kept"), "only when merging");

    // Without merging the scope is emptied first, so "who" and "kept" go and the three defaults
    // remain. A null table just empties it.
    EXPECT_TRUE(scope.LoadDefaults(kDefaults, FALSE));
    EXPECT_EQ(scope.m_Table.GetCount(), 3);
    EXPECT_TRUE(scope.LoadDefaults(nullptr, FALSE));
    EXPECT_EQ(scope.m_Table.GetCount(), 0);
}

}  // namespace
