// core::ReadDeadline: the point in time by which a connection's reads must be done.
//
// A stream's time-out bounds each wait, so a client that sends one byte before every time-out
// could keep a connection (and its slot) for as long as it likes. The HTTP service therefore
// also gives the reads of one request a deadline: the head must arrive whole within the
// connection time-out from its first byte, a body within a time that grows with its length.
// The stream's read waits consult the deadline it holds (CConnectionStream::m_ReadDeadline):
// each wait is cut to the time that remains, and once it has passed a read fails with 10060
// (timed out), like a wait that ran out. Writes are not affected.
//
// A plain value owned by its stream, used by the one thread or fiber that uses the stream; no
// lock. Ticks are the 64-bit milliseconds of GetTickCount64.
#pragma once

#include "platform/types.h"

namespace core {

class ReadDeadline {
  public:
    // No deadline: reads wait as the stream's time-out says.
    void Clear() { m_nAt = 0; }
    // The deadline is nMs from now (0 ms: now).
    void SetIn(ULONGLONG nMs);
    // The deadline is the tick nAt (GetTickCount64 ms; never 0).
    void SetAt(ULONGLONG nAt) { m_nAt = nAt != 0 ? nAt : 1; }
    // Moves an existing deadline no later than nMs from now, or sets it when there is none.
    void LimitTo(ULONGLONG nMs);
    bool IsSet() const { return m_nAt != 0; }
    bool HasPassed() const;
    // The longest a wait may take that would otherwise take dwTimeout ms (INFINITE for none):
    // dwTimeout, or less when the deadline comes first; 0 once it has passed.
    DWORD Cap(DWORD dwTimeout) const;

  private:
    ULONGLONG m_nAt = 0;  // GetTickCount64 ms; 0: none
};

}  // namespace core
