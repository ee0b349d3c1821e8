// ScopedSetting: a process-wide setting that exists for tests, changed for one scope.
//
// Some settings live for the whole process only so that tests can shorten a wait or stand in
// for a peer (the fiber lifetimes, the reverse lookup, the mail peer, the file-transmit call, a
// clock, ...). A test that changes one and restores it by hand leaks the change into every later
// test of the executable as soon as an ASSERT leaves early. A ScopedSetting makes the change
// when it is made and undoes it in its destructor, however the scope ends:
//
//     test_support::ScopedSetting lifetime([] { core::SetFiberIdleLifetime(300); },
//                                          [] { core::SetFiberIdleLifetime(kDefault); });
//     auto transmit = test_support::ScopedSetting::Value(g_pfnTransmitFile, &FailingTransmit);
//
// Value sets a variable and gives it its old value back; Keep only gives the old value back,
// for a test that sets the variable several times. Settings nest: end them innermost
// first (as scopes do). No lock: one test thread owns it.
#pragma once

#include <functional>
#include <utility>

namespace test_support {

class ScopedSetting {
  public:
    ScopedSetting(const std::function<void()>& change, std::function<void()> restore)
        : m_restore(std::move(restore)) {
        change();
    }
    ~ScopedSetting() {
        if (m_restore) {
            m_restore();
        }
    }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

    // The variable holds value for the scope, and what it held before afterwards.
    template <class T, class U>
    static ScopedSetting Value(T& variable, U value) {
        T old = variable;
        return ScopedSetting([&variable, &value] { variable = std::move(value); },
                             [&variable, old] { variable = old; });
    }

    // The variable gets back what it holds now, whatever the scope sets meanwhile.
    template <class T>
    static ScopedSetting Keep(T& variable) {
        T old = variable;
        return ScopedSetting([] {}, [&variable, old] { variable = old; });
    }

  private:
    std::function<void()> m_restore;
};

}  // namespace test_support
