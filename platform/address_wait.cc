/*
 * Wraps the Linux futex call, which has no glibc function of its own, for sleeping on and waking
 * by a word's address.
 */
#include "platform/address_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace platform {

namespace {

long Futex(LONG volatile* pAddress, int op, LONG value) noexcept {
    // The private flag limits waits and wakes to threads of this process; both sides must use it
    // to meet.
    return syscall(SYS_futex, const_cast<LONG*>(pAddress), op | FUTEX_PRIVATE_FLAG, value, nullptr,
                   nullptr, 0);
}

}  // namespace

void WaitOnAddressValue(LONG volatile* pAddress, LONG expected) noexcept {
    // The kernel compares and sleeps as one step, so a change followed by a wake is not lost.
    Futex(pAddress, FUTEX_WAIT, expected);  // EAGAIN when the value already moved on
}

void WakeOneAddressWaiter(LONG volatile* pAddress) noexcept {
    Futex(pAddress, FUTEX_WAKE, 1);
}

void WakeAllAddressWaiters(LONG volatile* pAddress) noexcept {
    Futex(pAddress, FUTEX_WAKE, INT_MAX);
}

void SpinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace platform
