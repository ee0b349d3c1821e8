// Interlocked operations on 32-bit counters and pointers.
//
// Each is one sequentially consistent atomic instruction on the given location, which may be
// shared with other threads or (inside a shared-memory block) other processes. The location
// must be naturally aligned. No locks; no system header.
#pragma once

#include "platform/types.h"

// Each returns the new value.
inline LONG InterlockedIncrement(LONG volatile* lpAddend) {
    return __atomic_add_fetch(lpAddend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* lpAddend) {
    return __atomic_sub_fetch(lpAddend, 1, __ATOMIC_SEQ_CST);
}

// Each returns the value before the operation.
inline LONG InterlockedExchange(LONG volatile* lpTarget, LONG lValue) {
    return __atomic_exchange_n(lpTarget, lValue, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* lpAddend, LONG lValue) {
    return __atomic_fetch_add(lpAddend, lValue, __ATOMIC_SEQ_CST);
}
// Stores lExchange when *lpDestination equals lComparand.
inline LONG InterlockedCompareExchange(LONG volatile* lpDestination, LONG lExchange,
                                       LONG lComparand) {
    __atomic_compare_exchange_n(lpDestination, &lComparand, lExchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return lComparand;
}
inline LPVOID InterlockedExchangePointer(LPVOID volatile* ppTarget, LPVOID pValue) {
    return __atomic_exchange_n(ppTarget, pValue, __ATOMIC_SEQ_CST);
}
inline LPVOID InterlockedCompareExchangePointer(LPVOID volatile* ppDestination, LPVOID pExchange,
                                                LPVOID pComparand) {
    __atomic_compare_exchange_n(ppDestination, &pComparand, pExchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return pComparand;
}
