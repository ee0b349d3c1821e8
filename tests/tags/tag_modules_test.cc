/*
 * Builds handler scopes from the tag module list and compares them with the table of built-in
 * names. The table itself must be lower case and free of duplicates, and each name in it must come
 * from exactly one registrar, apart from the product constant. Further tests rebuild the global
 * handler scope and replace a tag by a variable. Modules started by a build are stopped with
 * FreeHandlerModules, which does not empty the scope, so the test on the global scope clears its
 * table itself.
 */
#include "tags/tag_modules.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "tags/module_registrars.h"
#include "templates/date_time_variables.h"
#include "templates/handler_scope.h"
#include "templates/tag_names.h"
#include "templates/text_utilities.h"
#include "templates/text_values.h"
#include "templates/try_tags.h"
#include "tests/support/template_fixture.h"

namespace {

// Adds one to the caller's counter when destroyed, which shows whether a scope deletes the values
// it was given. The counter is not owned and must outlive the value.
class TrackedValue : public CTextValue {
  public:
    explicit TrackedValue(int* pDeleted) : CTextValue("tracked"), m_pDeleted(pDeleted) {}
    ~TrackedValue() override { ++*m_pDeleted; }

  private:
    int* m_pDeleted;
};

TEST(HandlerScopeTest, BindsEveryBuiltinNameIn511Buckets) {
    CVariableScope scope;
    BuildHandlerScope(&scope, tags::TagModules());
    EXPECT_EQ(scope.m_Table.GetHashTableSize(), 511u);
    EXPECT_EQ(scope.m_pParent, nullptr);
    for (const templates::names::BuiltinName& entry : templates::names::kHandlerScopeNames) {
        EXPECT_NE(scope.FindValue(entry.name, nullptr), nullptr)
            << entry.name << " of " << entry.module;
    }
    CTextBuffer out;
    ASSERT_EQ(scope.CallValue(&out, templates::names::kProduct, nullptr, 0), 1);
    EXPECT_EQ(out.Str(), templates::names::kProductText);
    EXPECT_LE(std::string(templates::names::kProduct).size(), 11u);
    FreeHandlerModules(tags::TagModules());
    // Stopping the modules leaves the handlers in place.
    EXPECT_NE(scope.FindValue(templates::names::kIf, nullptr), nullptr);
}

TEST(HandlerScopeTest, BuiltinNamesAreLowerCaseAndUnique) {
    std::set<std::string> names;
    for (const templates::names::BuiltinName& entry : templates::names::kHandlerScopeNames) {
        std::string name(entry.name);
        // A name has to fit here together with its terminator, so at most 63 characters.
        char lowered[64];
        CopyLowerCase(lowered, entry.name);
        EXPECT_EQ(name, lowered);
        EXPECT_TRUE(names.insert(name).second) << name << " listed twice";
    }
}

TEST(HandlerScopeTest, EachBuiltinNameIsBoundByOneModuleOnly) {
    using Registrar = void (*)(CVariableScope*);
    // This list is kept by hand. A registrar left out of it would make its names count zero
    // bindings and fail the test.
    const Registrar registrars[] = {
        RegisterFileTags,       RegisterStringTags,          RegisterDatabaseModule,
        RegisterConditionTags,  RegisterArithmeticTags,      RegisterBuiltinVariables,
        RegisterExceptionTags,  RegisterVariableTags,        RegisterRunProgramTag,
        RegisterValidationTags, RegisterCounterTags,         RegisterEnvironmentTags,
        RegisterMailTag,        RegisterFileDescriptionTags, RegisterNamedLockTags,
        RegisterTagDlls,        RegisterStatisticsTags,
    };
    std::vector<std::unique_ptr<CVariableScope>> modules;
    for (Registrar registrar : registrars) {
        // Each registrar fills a scope of its own with no parent. In one shared scope a second
        // binding of a name would just replace the first, and the clash would go unseen.
        modules.push_back(std::make_unique<CVariableScope>(nullptr, 511));
        registrar(modules.back().get());
    }
    for (const templates::names::BuiltinName& entry : templates::names::kHandlerScopeNames) {
        int nBindings = 0;
        for (const auto& pModule : modules) {
            nBindings += pModule->m_Table.PLookup(entry.name) != nullptr ? 1 : 0;
        }
        // The product constant is bound by BuildHandlerScope itself.
        const int nExpected = std::string(entry.name) == templates::names::kProduct ? 0 : 1;
        EXPECT_EQ(nExpected, nBindings) << entry.name << " of " << entry.module;
    }
    FreeHandlerModules(tags::TagModules());
}

TEST(HandlerScopeTest, RebuildStartsFromAnEmptyScope) {
    int deleted = 0;
    BuildHandlerScope(&g_HandlerScope, tags::TagModules());
    // Counted before the two changes below, so the rebuilt scope must match a fresh build and not
    // the altered one.
    const int count = g_HandlerScope.m_Table.GetCount();
    // The scope takes ownership, and the rebuild has to delete the value exactly once.
    g_HandlerScope.SetValue("leftover", new TrackedValue(&deleted));
    g_HandlerScope.SetText("if", "replaced");
    FreeHandlerModules(tags::TagModules());
    BuildHandlerScope(&g_HandlerScope, tags::TagModules());
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(g_HandlerScope.m_Table.GetCount(), count);
    EXPECT_EQ(g_HandlerScope.FindValue("leftover", nullptr), nullptr);
    test_support::TemplateFixture t;
    // Getting "yes" shows that the rebuild put the real tag back in place of the text "replaced".
    EXPECT_EQ(t.ExpandIn(g_HandlerScope, "%if(x,yes)"), "yes");
    FreeHandlerModules(tags::TagModules());
    // The handler scope is global, so it is emptied to keep these bindings from later tests.
    g_HandlerScope.m_Table.RemoveAll();
}

TEST(HandlerScopeTest, VariablesMergedAfterTheBuildHideTags) {
    test_support::TemplateFixture t;
    EXPECT_EQ(t.Expand("%if(x,yes)"), "yes");
    t.Handlers().SetText("if", "[variable]");
    // A text value ignores the arguments of the call, so neither "x" nor "yes" shows up in the
    // output.
    EXPECT_EQ(t.Expand("%if(x,yes)"), "[variable]");
}

}  // namespace
