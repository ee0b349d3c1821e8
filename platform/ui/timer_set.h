// TimerSet: the numbered timers of one window.
//
// A window's timers are known by the numbers its code gives them (SetTimer(1, 15000)); each
// runs until it is killed, calling back at every tick with its number. Setting a running timer
// again restarts it with the new period. The timers are Qt timers owned by the set, which is
// owned by its window, so none outlives the window.
//
// Threads: the window thread only; the callback runs on the window loop.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "platform/types.h"

class QObject;
class QTimer;

namespace platform::ui {

class TimerSet {
  public:
    TimerSet(QObject* pOwner, std::function<void(UINT)> onTick);
    ~TimerSet();
    TimerSet(const TimerSet&) = delete;
    TimerSet& operator=(const TimerSet&) = delete;

    void Set(UINT nId, UINT nElapse);
    void Kill(UINT nId);
    void KillAll();
    BOOL IsRunning(UINT nId) const;

  private:
    QObject* m_pOwner;
    std::function<void(UINT)> m_onTick;
    std::map<UINT, std::unique_ptr<QTimer>> m_timers;
};

}  // namespace platform::ui
