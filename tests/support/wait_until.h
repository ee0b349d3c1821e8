// Waiting in tests for something another thread or process brings about.
//
// WaitUntil polls a condition every millisecond until it holds or the time-out passes, so a
// test can wait for "the other thread is now blocked" without a fixed sleep. The time-out is
// generous: it only bounds a test that has already failed. ReadShared reads a word that other
// threads change with interlocked operations (a lock's count, a status-block counter) as the
// atomic load it must be. No state, no locks.
#pragma once

#include <chrono>
#include <thread>
#include <type_traits>

namespace test_support {

template <class T>
std::remove_cv_t<T> ReadShared(const T& value) {
    return __atomic_load_n(&value, __ATOMIC_SEQ_CST);
}

template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace test_support
