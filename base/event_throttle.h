// core::EventThrottle: the rate limit of one kind of per-connection event, so that a flood of
// clients (bad handshakes, a port scan) cannot flood the event log.
//
// In each minute the first kPerMinute events of the kind are written; the others are only
// counted, and the first event of a later minute reports that count, so the log keeps one line
// for what it left out. The event log keeps one throttle per kind of per-connection event
// (core::LogConnectionEvent, base/event_log.h).
//
// Lock-free (atomics): any thread or fiber may call Admit. Two callers at a minute's turn may
// let one event more or less through; counts are never lost.
#pragma once

#include <atomic>

#include "platform/types.h"

namespace core {

class EventThrottle {
  public:
    static constexpr int kPerMinute = 5;
    static constexpr ULONGLONG kWindowMs = 60 * 1000;

    // Whether an event at the tick nNow (milliseconds) is written, nPerMinute a minute. When it
    // opens a new minute after events were left out, *pnLeftOut gets their count (else 0).
    bool Admit(ULONGLONG nNow, int* pnLeftOut, int nPerMinute = kPerMinute);
    // A fresh start: no minute open, nothing left out.
    void Reset();

  private:
    std::atomic<ULONGLONG> m_nWindowStart{0};
    std::atomic<int> m_nInWindow{0};
    std::atomic<int> m_nLeftOut{0};
};

}  // namespace core
