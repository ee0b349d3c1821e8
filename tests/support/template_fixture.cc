/*
 * Expands template text through two scopes, a handler scope filled from the module table and a
 * page scope constructed on top of it. ExpandIn and Run both bind a new budget, then expand into a
 * local buffer; Run also turns exceptions into a Result. The constructor registers the modules and
 * the destructor frees them, so both must bracket every expansion.
 */
#include "tests/support/template_fixture.h"

#include <cstring>

#include "platform/registry/registry_path.h"
#include "tags/tag_modules.h"
#include "templates/handler_scope.h"
#include "templates/tag_error.h"
#include "tests/support/temp_registry.h"

namespace test_support {

TemplateFixture::TemplateFixture() : TemplateFixture(templates::DefaultBudgetSettings()) {}

// Members are initialised in declaration order, so a temporary registry exists before
// BuildHandlerScope runs. The pointer stays null when a registry path is already set.
TemplateFixture::TemplateFixture(const templates::BudgetSettings& settings)
    : m_pRegistry(platform::GetExplicitRegistryPath().empty() ? std::make_unique<TempRegistry>()
                                                              : nullptr),
      m_settings(settings),
      m_pHandlers(std::make_unique<CVariableScope>()),
      m_pPage(std::make_unique<CVariableScope>(m_pHandlers.get())) {
    BuildHandlerScope(m_pHandlers.get(), tags::TagModules());
}

TemplateFixture::~TemplateFixture() {
    // The page scope goes while the handler scope it was built on still exists. The handler scope
    // and then the registry follow after this body, so modules are freed with the registry still
    // present.
    m_pPage.reset();
    FreeHandlerModules(tags::TagModules());
}

std::string TemplateFixture::ExpandIn(CVariableScope& scope, std::string_view text) {
    templates::ExpansionBudget budget(m_settings);
    templates::BudgetBinding binding(&budget);
    CTextBuffer out;
    scope.Expand(&out, text.data(), static_cast<int>(text.size()));
    return std::string(out.View());
}

TemplateFixture::Result TemplateFixture::Run(std::string_view text) {
    Result result;
    templates::ExpansionBudget budget(m_settings);
    templates::BudgetBinding binding(&budget);
    CTextBuffer out;
    try {
        m_pPage->Expand(&out, text.data(), static_cast<int>(text.size()));
    } catch (const CTagError& error) {
        result.outcome = Outcome::kTagError;
        result.message = error.m_strMessage.Str();
        result.code = error.m_nCode;
        result.detail = error.m_strDetail.Str();
    } catch (const templates::BudgetExceeded& exceeded) {
        result.outcome = Outcome::kBudgetExceeded;
        result.limit = exceeded.Limit();
    } catch (...) {
        result.outcome = Outcome::kOtherException;
    }
    // The buffer lives outside the try block, so text appended before a throw is still reported.
    result.output = std::string(out.View());
    result.steps = budget.Steps();
    result.outputCharged = budget.OutputCharged();
    return result;
}

void EchoArgumentsValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int argc) {
    pOut->AppendChar('[');
    pOut->Append(std::to_string(argc).c_str());
    pOut->AppendChar(':');
    // The null entry ends the loop, not argc; a null argv with argc 0 gives "[0:]".
    for (int i = 0; argv && argv[i]; ++i) {
        if (i > 0) {
            pOut->AppendChar('|');
        }
        pOut->Append(argv[i]);
    }
    pOut->AppendChar(']');
}

}  // namespace test_support
