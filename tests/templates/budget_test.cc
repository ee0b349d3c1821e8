/*
 * Expands templates that recurse, loop or multiply their output, and checks that the budget ends
 * them with the expected limit. Most tests go through the fixture's Run, which reports the
 * outcome, the limit hit, the output and the charges; others use ExpansionBudget directly or call
 * Expand on a scope, whose outermost call makes a budget from the default settings. Those defaults
 * and the stop flag are global, so a test that changes them puts them back before it ends. The
 * last test measures stack use per nesting level.
 */
#include "templates/budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/text_buffer.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"
#include "tests/support/template_fixture.h"

namespace {

using templates::BudgetLimit;
using templates::BudgetSettings;
using test_support::TemplateFixture;
using Outcome = TemplateFixture::Outcome;

// Small enough that runaway pages end quickly, yet spaced so that each case below meets its own
// limit first. Changing one value can make a case end on another limit.
BudgetSettings SmallBudget() {
    BudgetSettings settings;
    settings.maxDepth = 40;
    settings.maxSteps = 5000;
    settings.maxOutputBytes = 1 << 20;
    return settings;
}

struct OverrunCase {
    const char* name;
    // Only pointers are kept, so the strings behind them must outlive the case.
    std::vector<std::pair<const char*, const char*>> texts;  // page variables
    const char* page;
    BudgetLimit limit;
};

// Every way a page can run away ends in the budget, never in a hang or a crash.
TEST(BudgetTest, RunawayPagesEndInTheBudget) {
    const std::string block(4096, 'b');
    // In the doubling case d0 is expanded 512 times, which makes 2 MiB against a limit of 1 MiB,
    // but takes only 1023 steps and about ten levels. The case with many tag calls needs 2 + 16 +
    // 128 + 1024 + 8192 = 9362 steps, over the 5000 allowed, at a depth of only five names.
    const OverrunCase cases[] = {
        {"self reference", {{"loop", "a%loop%"}}, "%loop%", BudgetLimit::kDepth},
        {"mutual reference",
         {{"ping", "%pong%"}, {"pong", "%ping%"}},
         "%ping%",
         BudgetLimit::kDepth},
        {"self reference in an argument", {{"arg", "%if(x,%arg%)"}}, "%arg%", BudgetLimit::kDepth},
        {"doubling output",
         {{"d0", block.c_str()},
          {"d1", "%d0%%d0%"},
          {"d2", "%d1%%d1%"},
          {"d3", "%d2%%d2%"},
          {"d4", "%d3%%d3%"},
          {"d5", "%d4%%d4%"},
          {"d6", "%d5%%d5%"},
          {"d7", "%d6%%d6%"},
          {"d8", "%d7%%d7%"},
          {"d9", "%d8%%d8%"}},
         "%d9%",
         BudgetLimit::kOutput},
        {"endless while", {}, "%while(x,%false%)", BudgetLimit::kSteps},
        {"endless do", {}, "%do(%false%,x)", BudgetLimit::kSteps},
        {"endless while without tags", {}, "%while(x,y)", BudgetLimit::kSteps},
        {"many tag calls",
         {{"t", "%false%%false%%false%%false%%false%%false%%false%%false%"},
          {"u", "%t%%t%%t%%t%%t%%t%%t%%t%"},
          {"v", "%u%%u%%u%%u%%u%%u%%u%%u%"},
          {"w", "%v%%v%%v%%v%%v%%v%%v%%v%"}},
         "%w%%w%",
         BudgetLimit::kSteps},
        {"loop inside try", {}, "%try(%while(x,y),caught)", BudgetLimit::kSteps},
        {"recursion inside nested tries",
         {{"r", "%try(%r%,caught)"}},
         "%try(%r%,caught)",
         BudgetLimit::kDepth},
    };
    for (const OverrunCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateFixture t(SmallBudget());
        for (const auto& [name, text] : c.texts) {
            t.SetText(name, text);
        }
        const TemplateFixture::Result result = t.Run(c.page);
        EXPECT_EQ(result.outcome, Outcome::kBudgetExceeded);
        EXPECT_EQ(result.limit, c.limit);
        // No try tag turned the overrun into its handler.
        EXPECT_EQ(result.output.find("caught"), std::string::npos);
        // Output may run past the limit, but by no more than the limit again, so 2 MiB here.
        EXPECT_LE(result.output.size(), static_cast<size_t>(2 * t.Settings().maxOutputBytes));
    }
}

TEST(BudgetTest, OutputSoFarStaysWhenTheBudgetEndsThePage) {
    TemplateFixture t(SmallBudget());
    t.SetText("loop", "a%loop%");
    const TemplateFixture::Result result = t.Run("start %loop%");
    ASSERT_EQ(result.outcome, Outcome::kBudgetExceeded);
    // Each level adds one "a" before it recurses. Only the first is compared, because their number
    // depends on the depth limit.
    EXPECT_EQ(result.output.substr(0, 7), "start a");
}

TEST(BudgetTest, NestedTextsAreChargedOnce) {
    TemplateFixture t;
    t.SetText("t1", "%t2%");
    t.SetText("t2", "%t3%");
    t.SetText("t3", "%t4%");
    t.SetText("t4", "abc");
    const TemplateFixture::Result result = t.Run("%t1%|%t1%");
    EXPECT_EQ(result.output, "abc|abc");
    // Two times "abc" and the bar make 7 bytes. Charging the text again at each of the four levels
    // would give a larger sum.
    EXPECT_EQ(result.outputCharged, 7);
    // One step for each name expanded: four names, and the chain runs twice.
    EXPECT_EQ(result.steps, 8);
}

TEST(BudgetTest, ExceededBudgetStaysExceeded) {
    BudgetSettings settings;
    settings.maxSteps = 1;
    templates::ExpansionBudget budget(settings);
    // The limit is inclusive: with maxSteps at 1 the first step passes and the second throws.
    budget.ChargeStep();
    EXPECT_THROW(budget.ChargeStep(), templates::BudgetExceeded);
    EXPECT_TRUE(budget.Exceeded());
    // Whatever is charged next, even nothing, throws the same overrun again.
    try {
        budget.ChargeOutput(0);
        FAIL() << "no throw";
    } catch (const templates::BudgetExceeded& exceeded) {
        EXPECT_EQ(exceeded.Limit(), BudgetLimit::kSteps);
    }
    // No nesting has been entered, so the depth limit cannot be the cause; the earlier overrun is.
    EXPECT_THROW(budget.EnterNesting(), templates::BudgetExceeded);
}

TEST(BudgetTest, OutermostExpandUsesTheDefaultSettings) {
    const BudgetSettings saved = templates::DefaultBudgetSettings();
    BudgetSettings tiny = saved;
    // Five levels are enough for the chain from "four" to "ok", but not for the text that names
    // itself.
    tiny.maxDepth = 5;
    templates::SetDefaultBudgetSettings(tiny);
    CVariableScope scope;
    scope.SetText("loop", "%loop%");
    scope.SetText("four", "%three%");
    scope.SetText("three", "%two%");
    scope.SetText("two", "ok");
    CTextBuffer out;
    EXPECT_EQ(templates::CurrentBudget(), nullptr);
    // The length 6 is the byte count of "%four%", and of "%loop%" below.
    scope.Expand(&out, "%four%", 6);
    EXPECT_EQ(out.Str(), "ok");
    EXPECT_THROW(scope.Expand(&out, "%loop%", 6), templates::BudgetExceeded);
    // The budget made by the outermost call must be gone even when an exception ended the
    // expansion.
    EXPECT_EQ(templates::CurrentBudget(), nullptr);
    // A fresh budget for the next expansion.
    scope.Expand(&out, "%four%", 6);
    // Expand appends to the buffer, and the failed loop added no text of its own, so just the two
    // results remain.
    EXPECT_EQ(out.Str(), "okok");
    templates::SetDefaultBudgetSettings(saved);
}

TEST(BudgetTest, DefaultSettingsAreGenerous) {
    const BudgetSettings defaults = templates::DefaultBudgetSettings();
    // These are lower bounds only. The stack test at the end limits the depth from above.
    EXPECT_GE(defaults.maxDepth, 64);
    EXPECT_GE(defaults.maxSteps, 1'000'000);
    EXPECT_GE(defaults.maxOutputBytes, int64_t{16} << 20);
}

TEST(BudgetTest, StopFlagEndsExpansions) {
    std::atomic<bool> stop{false};
    templates::SetStopFlag(&stop);
    TemplateFixture t;
    t.SetText("x", "X");
    EXPECT_EQ(t.Run("%x%").outcome, Outcome::kCompleted);
    stop = true;
    // The flag ends even a page that is far below every other limit.
    const TemplateFixture::Result stopped = t.Run("%x%");
    EXPECT_EQ(stopped.outcome, Outcome::kBudgetExceeded);
    EXPECT_EQ(stopped.limit, BudgetLimit::kStopped);
    // The flag is a local variable, so the global pointer to it must be cleared before the test
    // returns.
    templates::SetStopFlag(nullptr);
    EXPECT_EQ(t.Run("%x%").output, "X");
}

TEST(BudgetTest, StopFlagEndsARunningLoopOnAnotherThread) {
    std::atomic<bool> stop{false};
    templates::SetStopFlag(&stop);
    BudgetSettings unlimited;
    // With steps and output unlimited, and a loop that does not nest deeper as it runs, only the
    // stop flag can end the page.
    unlimited.maxSteps = INT64_MAX;
    unlimited.maxOutputBytes = INT64_MAX;
    std::atomic<bool> started{false};
    TemplateFixture::Result result;
    std::thread worker([&] {
        TemplateFixture t(unlimited);
        // The loop body marks that the loop runs; the loop itself never ends by its own.
        class Mark : public CTemplateValue {
          public:
            explicit Mark(std::atomic<bool>* p) : m_p(p) {}
            void Emit(CVariableScope*, CTextBuffer*, LPCSTR*, int) override { *m_p = true; }
            std::atomic<bool>* m_p;
        };
        t.SetValue("mark", new Mark(&started));
        result = t.Run("%while(x,%mark%)");
    });
    // Waits for the first pass of the loop body, so that the flag stops a running loop and not one
    // about to start.
    while (!started) {
        std::this_thread::yield();
    }
    stop = true;
    worker.join();
    // Cleared only after the join, since the worker reads the flag until its loop ends. The join
    // also makes its result readable here.
    templates::SetStopFlag(nullptr);
    EXPECT_EQ(result.outcome, Outcome::kBudgetExceeded);
    EXPECT_EQ(result.limit, BudgetLimit::kStopped);
}

TEST(BudgetTest, BindingCarriesABudgetToAHelperThread) {
    templates::ExpansionBudget budget;
    CVariableScope scope;
    scope.SetText("x", "X");
    std::thread helper([&] {
        // Makes the caller's budget the current one on the helper thread. Expand then charges it
        // instead of making a budget of its own, which the counts after the join confirm.
        templates::BudgetBinding binding(&budget);
        CTextBuffer out;
        scope.Expand(&out, "%x%%x%", 6);
    });
    helper.join();
    EXPECT_EQ(budget.Steps(), 2);
    EXPECT_EQ(budget.OutputCharged(), 2);
    // Every nesting level entered has been left again, though the charges remain.
    EXPECT_EQ(budget.Depth(), 0);
}

// Records the stack address and the nesting depth where it is called.
struct StackSample {
    uintptr_t address;
    int depth;
};

class StackProbe : public CTemplateValue {
  public:
    explicit StackProbe(std::vector<StackSample>* pSamples) : m_pSamples(pSamples) {}
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR*, int) override {
        // The address of a local stands for the current stack position; volatile keeps the
        // variable in memory.
        volatile char marker = 0;
        // There must be a current budget, so the probe can be called only during an expansion.
        m_pSamples->push_back(
            {reinterpret_cast<uintptr_t>(&marker), templates::CurrentBudget()->Depth()});
    }

  private:
    std::vector<StackSample>* m_pSamples;
};

// The default depth must fit a connection fiber's stack (256 KB) with room for the rest of
// the request: every path by which a template nests stays well within that.
TEST(BudgetTest, DefaultDepthFitsAFiberStack) {
    struct Path {
        const char* name;
        const char* text;
    };
    // Each text calls the probe and then itself by way of "next", so every level leaves a sample
    // before going deeper.
    const Path paths[] = {
        {"configured text", "%probe%%next%"},
        {"argument", "%if(%probe%%next%,)"},
        {"try body", "%try(%probe%%next%)"},
        {"while condition", "%while(%probe%%next%,x)"},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        std::vector<StackSample> samples;
        BudgetSettings settings;
        settings.maxDepth = 20;
        TemplateFixture t(settings);
        t.SetValue("probe", new StackProbe(&samples));
        t.SetText("next", path.text);
        // The run always ends at the depth limit, so its result is ignored and only the samples
        // count.
        t.Run("%next%");
        ASSERT_GE(samples.size(), 4u);
        // Starts at the second sample, so that the span covers repeated levels and not the way
        // into the first one.
        const StackSample& first = samples[1];
        const StackSample& last = samples.back();
        // Also keeps the division below from dividing by zero.
        ASSERT_GT(last.depth, first.depth);
        // The stack grows downwards, so the deeper sample has the lower address. If two samples
        // lie 24,000 bytes and 12 levels apart, a level costs 2,000 bytes; a default depth of 64
        // would then need 128,000.
        const uintptr_t perLevel =
            (first.address - last.address) / static_cast<uintptr_t>(last.depth - first.depth);
        const uintptr_t total =
            perLevel * static_cast<uintptr_t>(templates::DefaultBudgetSettings().maxDepth);
        RecordProperty(path.name, static_cast<int>(perLevel));
#ifndef PORTOLAN_SANITIZE
        // Sanitizers enlarge stack frames, so the limit is checked only in builds without them.
        // Staying under 160 KB leaves at least 96 KB of the fiber's stack for the rest of the
        // request.
        EXPECT_LT(total, 160u * 1024u) << perLevel << " bytes per level";
#else
        (void)total;
#endif
    }
}

}  // namespace
