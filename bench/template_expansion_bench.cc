// Template expansion alone, without a connection: the page of bench/templates.sh (about 300 tag
// calls across the condition, variable, macro and string tags, 8 KB of output) and a few single
// tags repeated, each expanded in a fresh request-like scope below a frozen handler scope, as a
// request runs. Reports the tag calls (and loop passes) of one expansion and the time per call.
//
//   template_expansion_bench [--benchmark_filter=...]   (page: bench/templates_page.txt, or the
//                                                        file named by PORTOLAN_BENCH_PAGE)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/text_buffer.h"
#include "tags/tag_modules.h"
#include "tags/variable_tags.h"
#include "templates/budget.h"
#include "templates/handler_scope.h"
#include "templates/variable_scope.h"

namespace {

std::string PageText() {
    const char* pEnv = std::getenv("PORTOLAN_BENCH_PAGE");
    const std::filesystem::path path =
        pEnv ? std::filesystem::path(pEnv)
             : std::filesystem::path(__FILE__).parent_path() / "templates_page.txt";
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The handler scope of a running server: built once, frozen.
CVariableScope& Handlers() {
    static CVariableScope* const s_pHandlers = [] {
        auto* pScope = new CVariableScope;
        BuildHandlerScope(pScope, tags::TagModules());
        pScope->Freeze(TRUE);
        return pScope;
    }();
    return *s_pHandlers;
}

void ExpandRepeatedly(benchmark::State& state, const std::string& text) {
    CTextBuffer out(16384);
    int64_t steps = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        CVariableScope request(&Handlers(), 511);
        RegisterRequestScopeTags(&request);
        out.SetLength(0);
        templates::ExpansionBudget budget;
        templates::BudgetBinding binding(&budget);
        request.Expand(&out, text.data(), static_cast<int>(text.size()));
        steps = budget.Steps();
        bytes = out.GetLength();
        benchmark::DoNotOptimize(out.GetData());
    }
    state.counters["tag_calls"] = static_cast<double>(steps);
    state.counters["out_bytes"] = static_cast<double>(bytes);
    state.counters["per_tag_call"] = benchmark::Counter(
        static_cast<double>(steps),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Page(benchmark::State& state) {
    static const std::string text = PageText();
    if (text.empty()) {
        state.SkipWithError("no page text");
        return;
    }
    ExpandRepeatedly(state, text);
}
BENCHMARK(BM_Page);

// One tag 100 times.
void BM_SingleTag(benchmark::State& state, const char* tag) {
    std::string text = "%var(v,value)%macro(m,'[%arg(0)])";
    for (int i = 0; i < 100; ++i) {
        text += tag;
    }
    ExpandRepeatedly(state, text);
}
BENCHMARK_CAPTURE(BM_SingleTag, variable, "%v%");
BENCHMARK_CAPTURE(BM_SingleTag, upper, "%upper(abc)");
BENCHMARK_CAPTURE(BM_SingleTag, padleft, "%padleft(7,4,0)");
BENCHMARK_CAPTURE(BM_SingleTag, if_equals, "%if(%equals(a,a),y,n)");
BENCHMARK_CAPTURE(BM_SingleTag, macro, "%m(x)");

}  // namespace

BENCHMARK_MAIN();
