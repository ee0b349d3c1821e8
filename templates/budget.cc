/*
 * Limits what a template expansion may use: nesting depth, steps and output bytes. Each thread has
 * a pointer to its current budget; the free charging functions go through it, and ExpansionFrame
 * sets up a budget when there is none. Going over a limit, or a stop request seen while nesting or
 * stepping, throws BudgetExceeded. The defaults and the stop flag are shared by all threads
 * through atomics.
 */
#include "templates/budget.h"

namespace templates {
namespace {

std::atomic<int> g_defaultMaxDepth{BudgetSettings{}.maxDepth};
std::atomic<int64_t> g_defaultMaxSteps{BudgetSettings{}.maxSteps};
std::atomic<int64_t> g_defaultMaxOutput{BudgetSettings{}.maxOutputBytes};
std::atomic<const std::atomic<bool>*> g_pStopFlag{nullptr};

thread_local ExpansionBudget* t_pCurrent = nullptr;

}  // namespace

BudgetSettings DefaultBudgetSettings() {
    BudgetSettings settings;
    settings.maxDepth = g_defaultMaxDepth.load(std::memory_order_relaxed);
    settings.maxSteps = g_defaultMaxSteps.load(std::memory_order_relaxed);
    settings.maxOutputBytes = g_defaultMaxOutput.load(std::memory_order_relaxed);
    return settings;
}

// The three values are stored one by one, so a thread reading at the same time may get a mix of
// old and new.
void SetDefaultBudgetSettings(const BudgetSettings& settings) {
    g_defaultMaxDepth.store(settings.maxDepth, std::memory_order_relaxed);
    g_defaultMaxSteps.store(settings.maxSteps, std::memory_order_relaxed);
    g_defaultMaxOutput.store(settings.maxOutputBytes, std::memory_order_relaxed);
}

// Only the pointer is kept, so the flag must live as long as it is set here. Null means no stop is
// ever reported.
void SetStopFlag(const std::atomic<bool>* pFlag) {
    g_pStopFlag.store(pFlag, std::memory_order_release);
}

bool StopRequested() {
    const std::atomic<bool>* pFlag = g_pStopFlag.load(std::memory_order_acquire);
    return pFlag && pFlag->load(std::memory_order_acquire);
}

const char* BudgetExceeded::what() const noexcept {
    switch (m_limit) {
        case BudgetLimit::kDepth:
            return "template expansion nested too deeply";
        case BudgetLimit::kSteps:
            return "template expansion made too many tag calls or loop passes";
        case BudgetLimit::kOutput:
            return "template expansion produced too much output";
        case BudgetLimit::kStopped:
            return "template expansion ended because the server is stopping";
    }
    return "template expansion budget exceeded";
}

void ExpansionBudget::Exceed(BudgetLimit limit) {
    // Recorded before the throw, so the limit stays known to the budget even if a handler catches
    // the exception.
    m_exceeded = limit;
    throw BudgetExceeded(limit);
}

void ExpansionBudget::EnterNesting() {
    ThrowIfExceeded();
    if (StopRequested()) {
        Exceed(BudgetLimit::kStopped);
    }
    // Checked before counting: with a maximum of 2 the third level throws and the depth stays 2,
    // so a failed entry has nothing to undo.
    if (m_nDepth >= m_settings.maxDepth) {
        Exceed(BudgetLimit::kDepth);
    }
    ++m_nDepth;
}

void ExpansionBudget::ChargeStep() {
    ThrowIfExceeded();
    if (StopRequested()) {
        Exceed(BudgetLimit::kStopped);
    }
    // Counted before the check: with a maximum of 3, three steps pass and the fourth throws.
    if (++m_nSteps > m_settings.maxSteps) {
        Exceed(BudgetLimit::kSteps);
    }
}

void ExpansionBudget::ChargeOutput(int64_t nBytes) {
    ThrowIfExceeded();
    // A zero or negative size changes nothing, so output once charged cannot be given back.
    if (nBytes <= 0) {
        return;
    }
    m_nOutput += nBytes;
    if (m_nOutput > m_settings.maxOutputBytes) {
        Exceed(BudgetLimit::kOutput);
    }
}

ExpansionBudget* CurrentBudget() {
    return t_pCurrent;
}

// Returns the budget that was current, so that the caller can put it back.
ExpansionBudget* ExchangeCurrentBudget(ExpansionBudget* pBudget) {
    ExpansionBudget* pPrevious = t_pCurrent;
    t_pCurrent = pBudget;
    return pPrevious;
}

ExpansionFrame::ExpansionFrame() : m_pBudget(CurrentBudget()) {
    if (!m_pBudget) {
        m_own.emplace();
        // The binding takes the address of m_own, which must therefore be built first.
        m_binding.emplace(&*m_own);
        m_pBudget = &*m_own;
    }
    // Comes last: if it throws, the frame's destructor does not run, but the members built above
    // are still destroyed.
    m_pBudget->EnterNesting();
}

void ChargeLoopPass() {
    // With no current budget on this thread the pass is not counted.
    if (ExpansionBudget* pBudget = CurrentBudget()) {
        pBudget->ChargeStep();
    }
}

void ChargeOutput(int64_t nBytes) {
    if (ExpansionBudget* pBudget = CurrentBudget()) {
        pBudget->ChargeOutput(nBytes);
    }
}

}  // namespace templates
