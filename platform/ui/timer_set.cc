// TimerSet: numbered timers over QTimer.
#include "platform/ui/timer_set.h"

#include <QObject>
#include <QTimer>
#include <utility>

namespace platform::ui {

// Keeps one QTimer per number, made at the first Set and reused by later ones. Killing stops a
// timer but leaves it in the map, so a tick callback may kill its own timer without deleting the
// object that is still emitting.
TimerSet::TimerSet(QObject* pOwner, std::function<void(UINT)> onTick)
    : m_pOwner(pOwner), m_onTick(std::move(onTick)) {}

TimerSet::~TimerSet() {
    KillAll();
}

void TimerSet::Set(UINT nId, UINT nElapse) {
    std::unique_ptr<QTimer>& pTimer = m_timers[nId];
    if (pTimer == nullptr) {
        pTimer = std::make_unique<QTimer>();
        // The owner is the connection's context, so ticks stop reaching the callback once the
        // owner is destroyed.
        QObject::connect(pTimer.get(), &QTimer::timeout, m_pOwner, [this, nId]() {
            if (m_onTick) {
                m_onTick(nId);
            }
        });
    }
    pTimer->start(static_cast<int>(nElapse));
}

void TimerSet::Kill(UINT nId) {
    auto it = m_timers.find(nId);
    if (it != m_timers.end()) {
        it->second->stop();
    }
}

void TimerSet::KillAll() {
    for (auto& entry : m_timers) {
        entry.second->stop();
    }
}

BOOL TimerSet::IsRunning(UINT nId) const {
    auto it = m_timers.find(nId);
    return it != m_timers.end() && it->second->isActive();
}

}  // namespace platform::ui
