// FaultScope: arms the platform's fault plan (platform/fault_plan.h) for one scope.
//
// A test makes a FaultScope with the rules it wants; the platform calls they pick fail from
// then on, and the scope's end disarms the whole plan, however the test leaves (an ASSERT, an
// exception), so no fault leaks into the next test. One scope at a time; no lock of its own.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "platform/fault_plan.h"

namespace test_support {

class FaultScope {
  public:
    // Arms nothing itself: the rules a test arms meanwhile end with the scope.
    FaultScope() = default;
    FaultScope(std::initializer_list<platform::FaultRule> rules) {
        for (const platform::FaultRule& rule : rules) {
            EXPECT_TRUE(platform::ArmFault(rule)) << "the fault plan took no more rules";
        }
    }
    explicit FaultScope(const platform::FaultRule& rule) : FaultScope({rule}) {}
    ~FaultScope() { platform::DisarmFaults(); }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;

    // Ends the faults before the scope does (the calls succeed again).
    void Disarm() { platform::DisarmFaults(); }
    // Calls of the kind failed so far.
    static uint64_t Count(platform::FaultKind kind) { return platform::InjectedFaultCount(kind); }
    // Calls of the kind the rules picked so far, failed or not.
    static uint64_t Picked(platform::FaultKind kind) { return platform::PickedCallCount(kind); }
};

}  // namespace test_support
