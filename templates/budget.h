// The expansion budget: one bound on the work of one expansion, however nested or recursive.
//
// A template can reach itself again (a configured text naming itself, a macro calling itself,
// a loop whose condition never empties), so every expansion runs on a budget with four limits:
// the nesting depth of CVariableScope::Expand, the number of tag calls and loop passes
// ("steps"), the number of output bytes produced (in every buffer the expansion writes, scratch
// and argument buffers included), and the server's stop flag. When a limit is reached the
// budget throws templates::BudgetExceeded. It is not a tag error: it passes through every try
// tag (TryPassThrough) and ends the whole expansion; the page code turns it into the tag-error
// page. Once exceeded a budget stays exceeded, so code that swallows the exception (the
// database thread ends a failed query quietly) cannot revive the page: the next charge
// throws again.
//
// Which budget an expansion uses: the thread's current budget (a thread-local pointer). The
// outermost CVariableScope::Expand on a thread finds none, makes one from the default settings
// and makes it current for its duration, so every page, check template, log-file name and
// start-up template gets a fresh budget of its own. Code that wants other limits, or one
// budget across several Expand calls, makes an ExpansionBudget and binds it (BudgetBinding).
// A page whose expansion failed must be answered with a fresh budget (expand the tag-error page
// outside the failed one's binding).
//
// Threads and fibers: a budget is used by one thread at a time and takes no lock. A helper
// thread working for a waiting caller (the database thread) binds the caller's budget for the
// call (BudgetBinding on CurrentBudget() handed over). A fiber scheduler must keep the current
// budget per fiber: ExchangeCurrentBudget on every switch, as it does for the fiber's heap.
//
// The default settings and the stop flag are process-wide; they are set at server start and
// read with atomic loads by every expanding thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>

#include "templates/pass_through.h"

namespace templates {

struct BudgetSettings {
    // Nesting depth of Expand. Each level costs well under 1 KB of stack, so the default
    // fits a 256 KB fiber stack with room to spare.
    int maxDepth = 96;
    // Tag calls and loop passes.
    int64_t maxSteps = 2'000'000;
    // Bytes written by the expansion into all its buffers.
    int64_t maxOutputBytes = int64_t{64} << 20;
};

// The settings a budget made without settings uses (the outermost Expand's own budget).
BudgetSettings DefaultBudgetSettings();
void SetDefaultBudgetSettings(const BudgetSettings& settings);

// The server's stop flag: while *pFlag is true every expansion ends at its next step. NULL
// detaches it. The flag must outlive every expansion (a static of the runtime).
void SetStopFlag(const std::atomic<bool>* pFlag);
bool StopRequested();

enum class BudgetLimit { kDepth, kSteps, kOutput, kStopped };

class BudgetExceeded : public std::exception, public TryPassThrough {
  public:
    explicit BudgetExceeded(BudgetLimit limit) : m_limit(limit) {}
    BudgetLimit Limit() const { return m_limit; }
    const char* what() const noexcept override;

  private:
    BudgetLimit m_limit;
};

class ExpansionBudget {
  public:
    explicit ExpansionBudget(const BudgetSettings& settings = DefaultBudgetSettings())
        : m_settings(settings) {}
    ExpansionBudget(const ExpansionBudget&) = delete;
    ExpansionBudget& operator=(const ExpansionBudget&) = delete;

    // One more level of nesting; throws at the depth limit (the level is then not entered).
    void EnterNesting();
    void LeaveNesting() { --m_nDepth; }
    // One tag call or loop pass; also where the stop flag is looked at.
    void ChargeStep();
    // nBytes written; throws when the total passes the limit.
    void ChargeOutput(int64_t nBytes);

    int Depth() const { return m_nDepth; }
    int64_t Steps() const { return m_nSteps; }
    int64_t OutputCharged() const { return m_nOutput; }
    bool Exceeded() const { return m_exceeded.has_value(); }
    const BudgetSettings& Settings() const { return m_settings; }

  private:
    [[noreturn]] void Exceed(BudgetLimit limit);
    void ThrowIfExceeded() const {
        if (m_exceeded) {
            throw BudgetExceeded(*m_exceeded);
        }
    }

    BudgetSettings m_settings;
    int m_nDepth = 0;
    int64_t m_nSteps = 0;
    int64_t m_nOutput = 0;
    std::optional<BudgetLimit> m_exceeded;
};

// The calling thread's current budget, or NULL outside any expansion.
ExpansionBudget* CurrentBudget();
// Makes pBudget current and returns the previous one (for fiber switches).
ExpansionBudget* ExchangeCurrentBudget(ExpansionBudget* pBudget);

// Makes a budget current for a scope and restores the previous one on the way out.
class BudgetBinding {
  public:
    explicit BudgetBinding(ExpansionBudget* pBudget)
        : m_pPrevious(ExchangeCurrentBudget(pBudget)) {}
    ~BudgetBinding() { ExchangeCurrentBudget(m_pPrevious); }
    BudgetBinding(const BudgetBinding&) = delete;
    BudgetBinding& operator=(const BudgetBinding&) = delete;

  private:
    ExpansionBudget* m_pPrevious;
};

// One level of expansion: the current budget (a new default one when there is none) with the
// nesting entered. CVariableScope::Expand holds one for its whole run.
class ExpansionFrame {
  public:
    ExpansionFrame();
    ~ExpansionFrame() { m_pBudget->LeaveNesting(); }
    ExpansionFrame(const ExpansionFrame&) = delete;
    ExpansionFrame& operator=(const ExpansionFrame&) = delete;

    ExpansionBudget& Budget() { return *m_pBudget; }

  private:
    std::optional<ExpansionBudget> m_own;
    std::optional<BudgetBinding> m_binding;
    ExpansionBudget* m_pBudget;
};

// For tag modules: charge the current budget for one loop pass, or for bytes about to be
// written outside the expander (a tag that repeats or pads text charges before it appends).
// Outside any expansion they do nothing.
void ChargeLoopPass();
void ChargeOutput(int64_t nBytes);

}  // namespace templates
