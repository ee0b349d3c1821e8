// The per-connection stop flag and the hooks that let every wait see it.
#include "fibers/stop_flag.h"

#include "platform/wait.h"
#include "templates/budget.h"

namespace core {
namespace {

constinit thread_local const std::atomic<bool>* t_pStopFlag = nullptr;

// Lives for the whole process: the budget keeps a pointer to it.
std::atomic<bool> g_bServerStopping{false};

// Runs under the platform's object-state lock: only atomic loads here.
bool StopHook() {
    return IsStopRequested();
}

}  // namespace

StopFlagBinding::StopFlagBinding(const std::atomic<bool>* pFlag)
    : m_pPrevious(ExchangeStopFlag(pFlag)) {}

StopFlagBinding::~StopFlagBinding() {
    ExchangeStopFlag(m_pPrevious);
}

const std::atomic<bool>* ExchangeStopFlag(const std::atomic<bool>* pFlag) {
    const std::atomic<bool>* pPrevious = t_pStopFlag;
    t_pStopFlag = pFlag;
    return pPrevious;
}

bool IsStopRequested() {
    const std::atomic<bool>* pFlag = t_pStopFlag;
    return pFlag != nullptr && pFlag->load(std::memory_order_acquire);
}

void InstallStopHooks() {
    platform::SetStopFlagHook(&StopHook);
    templates::SetStopFlag(&g_bServerStopping);
}

void RaiseAbort(std::atomic<bool>* pFlag) {
    if (pFlag != nullptr) {
        pFlag->store(true, std::memory_order_release);
    }
    g_bServerStopping.store(true, std::memory_order_release);
    platform::WakeAlertableWaits();
}

void ClearServerStop() {
    g_bServerStopping.store(false, std::memory_order_release);
}

bool IsServerStopping() {
    return g_bServerStopping.load(std::memory_order_acquire);
}

}  // namespace core
