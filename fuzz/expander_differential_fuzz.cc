// Differential fuzz target of the template expander: every input is expanded twice, once by the
// expander proper (from the text's parsed form) and once by the reference scanner
// (fuzz/reference_expander.h), each in a fresh set of scopes on its own small budget. The two
// must agree on the output, on how the expansion ended (normally, which tag error, which budget
// limit) and on the steps and output bytes charged; any difference aborts.
//
// The scopes hold the tag modules that act only on the text (conditions, try and throw,
// strings, arithmetic, variables and macros), so the fuzzer can reach mode texts, nested
// expansion, definitions and loops without acting on the machine. A few page variables add
// self-references, a mode text and mixed case names; "random" is shadowed by a fixed page
// variable, since its two expansions could never agree. For inputs of odd length the handler
// scope is frozen in both runs, as a server's is, so the expander proper answers lookups of the
// handlers from its call sites' memos, which the page's own definitions must still shadow.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text_buffer.h"
#include "fuzz/reference_expander.h"
#include "tags/module_registrars.h"
#include "templates/budget.h"
#include "templates/tag_error.h"
#include "templates/try_tags.h"
#include "templates/variable_scope.h"

namespace {

using Registrar = void (*)(CVariableScope*);

constexpr Registrar kTextOnlyModules[] = {
    RegisterConditionTags,  RegisterExceptionTags, RegisterStringTags,
    RegisterArithmeticTags, RegisterVariableTags,
};

const char* const kPageVariables[][2] = {
    {"t", "T"},
    {"e", ""},
    {"Mixed", "m%t%"},
    {"self", "<%self%>"},
    {"ping", "%pong%"},
    {"pong", "%if(%t%,%ping%)"},
    {"loop", "%while(%t%,%loop%)"},
    {"many", "%try(%throw(a,1,b),%errorcode%%errortext%%errordetail%%many%)"},
    {"'q", " '"},
    {"q", "%e%"},
    {"random", "4711"},
};

templates::BudgetSettings SmallBudget() {
    templates::BudgetSettings settings;
    settings.maxDepth = 40;
    settings.maxSteps = 600;
    settings.maxOutputBytes = 32 << 10;
    return settings;
}

struct Outcome {
    std::string output;
    std::string ending;  // "", "tag error ...", "budget N", "other"
    int64_t steps = 0;
    int64_t charged = 0;
};

Outcome ExpandOnce(const uint8_t* data, size_t size) {
    Outcome outcome;
    CVariableScope handlers(nullptr, 511);
    for (Registrar registrar : kTextOnlyModules) {
        registrar(&handlers);
    }
    handlers.Freeze(size % 2 == 1 ? TRUE : FALSE);
    CVariableScope page(&handlers);
    for (const auto& variable : kPageVariables) {
        page.SetText(variable[0], variable[1]);
    }
    templates::ExpansionBudget budget(SmallBudget());
    templates::BudgetBinding binding(&budget);
    CTextBuffer out;
    try {
        page.Expand(&out, reinterpret_cast<const char*>(data), static_cast<int>(size));
    } catch (const CTagError& error) {
        outcome.ending = "tag error " + error.m_strMessage.Str() + "|" +
                         std::to_string(error.m_nCode) + "|" + error.m_strDetail.Str();
    } catch (const templates::BudgetExceeded& exceeded) {
        outcome.ending = "budget " + std::to_string(static_cast<int>(exceeded.Limit()));
    } catch (...) {
        outcome.ending = "other";
    }
    outcome.output = std::string(out.View());
    outcome.steps = budget.Steps();
    outcome.charged = budget.OutputCharged();
    return outcome;
}

[[noreturn]] void Differ(const char* what, const std::string& proper, const std::string& ref) {
    std::fprintf(stderr, "expanders differ in %s:\n  parsed:    %s\n  reference: %s\n", what,
                 proper.c_str(), ref.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return 0;
    }
    templates::SetTextExpanderForFuzzing(nullptr);
    const Outcome proper = ExpandOnce(data, size);
    templates::SetTextExpanderForFuzzing(&reference::Expand);
    const Outcome ref = ExpandOnce(data, size);
    templates::SetTextExpanderForFuzzing(nullptr);
    if (proper.ending != ref.ending) {
        Differ("ending", proper.ending, ref.ending);
    }
    if (proper.output != ref.output) {
        Differ("output", proper.output, ref.output);
    }
    if (proper.steps != ref.steps) {
        Differ("steps", std::to_string(proper.steps), std::to_string(ref.steps));
    }
    if (proper.charged != ref.charged) {
        Differ("output charged", std::to_string(proper.charged), std::to_string(ref.charged));
    }
    return 0;
}
