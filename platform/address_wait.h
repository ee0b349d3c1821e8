// Waiting on a 32-bit word: the kernel's cheapest sleep and wake-up.
//
// WaitOnAddressValue sleeps while *pAddress still equals expected (it may also return early,
// spuriously; callers re-check), and WakeOneAddressWaiter / WakeAllAddressWaiters wake threads
// sleeping on that word. No handle, no allocation, no lock: the word itself is the object. Used
// by the counted lock, whose uncontended path never reaches here.
#pragma once

#include "platform/types.h"

namespace platform {

void WaitOnAddressValue(LONG volatile* pAddress, LONG expected) noexcept;
void WakeOneAddressWaiter(LONG volatile* pAddress) noexcept;
void WakeAllAddressWaiters(LONG volatile* pAddress) noexcept;

// A short pause for a spinning loop (the processor's spin-wait hint).
void SpinPause() noexcept;

}  // namespace platform
