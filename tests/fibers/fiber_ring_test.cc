// The scheduler's ring buffers and deadline heap: order, growth and removal.
#include "fibers/fiber_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "fibers/fiber_timers.h"

namespace {

// Makes a recognizable pointer out of a number. It is only compared, never dereferenced. Callers
// start at 1 because 0 would be a null pointer.
CFiberContext* Tag(uintptr_t n) {
    return reinterpret_cast<CFiberContext*>(n);
}

TEST(FiberRingTest, KeepsTheOrderWhileItGrowsFromAnyReadPosition) {
    struct Case {
        int nExponent;
        int nPrefill;  // pushed and popped first, so the read index starts elsewhere
        int nCount;
    };
    // Taking the exponent as a power of two, 4 gives 16 slots: 15 entries leave one free, while 16
    // force growth. A prefill of 11 makes the entries wrap before the ring grows, and {2, 3, 3}
    // wraps in 4 slots without growing.
    const Case cases[] = {{4, 0, 15}, {4, 0, 16}, {4, 11, 100}, {10, 1000, 5000}, {2, 3, 3}};
    for (const Case& c : cases) {
        CFiberRing ring(c.nExponent);
        CFiberRingEntry entry;
        // Each push is popped at once, so the ring stays empty while its read position advances.
        for (int i = 0; i < c.nPrefill; ++i) {
            ring.Push(nullptr, Tag(1));
            ASSERT_TRUE(ring.Pop(&entry));
        }
        for (int i = 0; i < c.nCount; ++i) {
            ring.Push(reinterpret_cast<LPVOID>(static_cast<uintptr_t>(i + 1)), Tag(i + 1));
        }
        EXPECT_EQ(c.nCount, ring.GetCount());
        // Strictly greater: a ring holding 16 entries must have more than 16 slots.
        EXPECT_GT(ring.GetCapacity(), c.nCount);
        EXPECT_EQ(Tag(1), ring.Peek()->m_pContext);
        for (int i = 0; i < c.nCount; ++i) {
            ASSERT_TRUE(ring.Pop(&entry));
            EXPECT_EQ(Tag(i + 1), entry.m_pContext);
        }
        EXPECT_TRUE(ring.IsEmpty());
        EXPECT_FALSE(ring.Pop(&entry));
        EXPECT_EQ(nullptr, ring.Peek());
    }
}

TEST(FiberTimerHeapTest, PopsInDeadlineOrderAndForgetsRemovedTimers) {
    // The fixed seed makes every run use the same deadlines.
    std::mt19937 random(7);
    // Sized once, because the heap is given pointers to the elements and a reallocation would move
    // them.
    std::vector<core::FiberTimer> timers(200);
    core::FiberTimerHeap heap;
    for (core::FiberTimer& timer : timers) {
        timer.m_nDeadline = random() % 1000;
        heap.Insert(&timer);
    }
    // Every third timer goes away early (its wait ended by a completion).
    for (size_t i = 0; i < timers.size(); i += 3) {
        // Indexes 0, 3, ... 198 are 67 timers, which leaves 133 in the heap.
        heap.Remove(&timers[i]);
        EXPECT_FALSE(timers[i].IsActive());
    }
    heap.Remove(&timers[0]);  // twice: ignored
    std::vector<ULONGLONG> expected;
    for (size_t i = 0; i < timers.size(); ++i) {
        if (i % 3 != 0) {
            expected.push_back(timers[i].m_nDeadline);
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected.size(), heap.GetCount());
    std::vector<ULONGLONG> popped;
    // The largest possible time makes every timer expired, so the loop drains the heap until it
    // returns null. Only deadlines are compared, which leaves the order of equal ones open.
    while (core::FiberTimer* pTimer = heap.PopExpired(~0ULL)) {
        popped.push_back(pTimer->m_nDeadline);
        EXPECT_FALSE(pTimer->IsActive());
    }
    EXPECT_EQ(expected, popped);
}

TEST(FiberTimerHeapTest, OnlyExpiredTimersArePopped) {
    core::FiberTimer early, late;
    early.m_nDeadline = 100;
    late.m_nDeadline = 200;
    core::FiberTimerHeap heap;
    // The later timer goes in first, so insertion order alone cannot give the expected result.
    heap.Insert(&late);
    heap.Insert(&early);
    EXPECT_EQ(nullptr, heap.PopExpired(99));
    EXPECT_EQ(&early, heap.PopExpired(150));
    EXPECT_EQ(nullptr, heap.PopExpired(150));
    // A deadline equal to the current time already counts as expired.
    EXPECT_EQ(&late, heap.PopExpired(200));
}

}  // namespace
