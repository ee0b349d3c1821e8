// TemplateFixture: expands template text in a fresh handler scope, for tests of the template
// core and of every tag module.
//
// The fixture builds its own handler scope with BuildHandlerScope (all registrars, so every
// module that has landed is there) and a page scope below it, the scope in which tests bind
// their variables and expand. Each expansion runs on a fresh expansion budget made from the
// fixture's settings (templates::DefaultBudgetSettings unless the test changes them). The
// destructor releases what the modules hold (FreeHandlerModules). Modules read and write the
// registry (the counters), so unless the test has pointed the registry somewhere already, the
// fixture runs against a temporary registry of its own.
//
// Run() reports how an expansion ended instead of letting the exception out: the output so
// far, and for a tag error or a budget overrun its parts. Expand() returns the output and lets
// exceptions pass. One fixture belongs to one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/text_buffer.h"
#include "templates/budget.h"
#include "templates/template_value.h"
#include "templates/variable_scope.h"

namespace test_support {

class TempRegistry;

class TemplateFixture {
  public:
    enum class Outcome { kCompleted, kTagError, kBudgetExceeded, kOtherException };

    struct Result {
        std::string output;
        Outcome outcome = Outcome::kCompleted;
        // For kTagError:
        std::string message;
        int code = 0;
        std::string detail;
        // For kBudgetExceeded:
        templates::BudgetLimit limit = templates::BudgetLimit::kDepth;
        // The budget's counters at the end.
        int64_t steps = 0;
        int64_t outputCharged = 0;
    };

    TemplateFixture();
    explicit TemplateFixture(const templates::BudgetSettings& settings);
    ~TemplateFixture();
    TemplateFixture(const TemplateFixture&) = delete;
    TemplateFixture& operator=(const TemplateFixture&) = delete;

    CVariableScope& Handlers() { return *m_pHandlers; }
    CVariableScope& Page() { return *m_pPage; }
    templates::BudgetSettings& Settings() { return m_settings; }

    // Binds a configured text (expanded at each use) or a value in the page scope.
    void SetText(const char* name, const char* text) { m_pPage->SetText(name, text); }
    void SetValue(const char* lowerCaseName, CTemplateValue* pValue) {
        m_pPage->SetValue(lowerCaseName, pValue);
    }

    // Expands text in the page scope (or in pScope) on a fresh budget; exceptions pass.
    std::string Expand(std::string_view text) { return ExpandIn(*m_pPage, text); }
    std::string ExpandIn(CVariableScope& scope, std::string_view text);
    // Expands text in the page scope and reports how the expansion ended.
    Result Run(std::string_view text);

  private:
    std::unique_ptr<TempRegistry> m_pRegistry;  // before the scopes: it outlives them
    templates::BudgetSettings m_settings;
    std::unique_ptr<CVariableScope> m_pHandlers;
    std::unique_ptr<CVariableScope> m_pPage;
};

// A test tag that appends its arguments as "[argc:a|b|c]", so a table can show exactly what
// the expander passed. Bind it under any name (and a mode text under "'" + name if needed).
class EchoArgumentsValue : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

}  // namespace test_support
