// Fuzz target of the template expander: every input is expanded in a fresh handler scope on a
// small expansion budget. Whatever the input, the expansion must end (normally, with a tag
// error or with the budget's overrun) without a crash, a leak or undefined behaviour.
//
// The scope holds the tag modules that act only on the text (conditions, try and throw), not
// BuildHandlerScope's full set: the modules that touch files, programs, mail, counters or
// databases would let the fuzzer act on the machine. Add a module here when it lands if it has
// no outside effects. A few page variables give the fuzzer self-references and loops to find.
#include <cstddef>
#include <cstdint>

#include "base/text_buffer.h"
#include "tags/module_registrars.h"
#include "templates/budget.h"
#include "templates/try_tags.h"
#include "templates/variable_scope.h"

namespace {

using Registrar = void (*)(CVariableScope*);

constexpr Registrar kTextOnlyModules[] = {
    RegisterConditionTags,
    RegisterExceptionTags,
};

const char* const kPageVariables[][2] = {
    {"t", "T"},
    {"e", ""},
    {"self", "<%self%>"},
    {"ping", "%pong%"},
    {"pong", "%if(%t%,%ping%)"},
    {"loop", "%while(%t%,%loop%)"},
    {"many", "%try(%throw(a,1,b),%errorcode%%errortext%%errordetail%%many%)"},
};

templates::BudgetSettings SmallBudget() {
    templates::BudgetSettings settings;
    settings.maxDepth = 48;
    settings.maxSteps = 1000;
    settings.maxOutputBytes = 64 << 10;
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CVariableScope handlers(nullptr, 511);
    for (Registrar registrar : kTextOnlyModules) {
        registrar(&handlers);
    }
    CVariableScope page(&handlers);
    for (const auto& variable : kPageVariables) {
        page.SetText(variable[0], variable[1]);
    }
    templates::ExpansionBudget budget(SmallBudget());
    templates::BudgetBinding binding(&budget);
    CTextBuffer out;
    try {
        page.Expand(&out, reinterpret_cast<const char*>(data), static_cast<int>(size));
    } catch (...) {
        // Tag errors, the budget's overrun: the expansion ended, as it must.
    }
    return 0;
}
