// ChangeCounterScope: the configuration change counter on the test's registry for one scope,
// read on every query as it is once the quiet time after the program's start has passed, so a
// Signal (or a rise written by another holder) is seen by the next query. It creates the
// configuration key the counter lives under when it is missing, and closes the counter at the
// end of the scope.
#pragma once

#include <gtest/gtest.h>

#include "base/change_counter.h"
#include "config/registry_keys.h"
#include "platform/registry/registry.h"

namespace test_support {

class ChangeCounterScope {
  public:
    ChangeCounterScope() {
        HKEY hKey = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, &hKey));
        RegCloseKey(hKey);
        g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, ConfigurationKey, ChangeCounterValue);
        // The first read sees the value as a rise and starts a quiet time; from then on, with
        // the value unchanged, every query reads it.
        g_ConfigChangeCounter.m_dwNextCheck.store(0);
        g_ConfigChangeCounter.GetChangeTick();
        g_ConfigChangeCounter.m_dwNextCheck.store(0);
    }
    ~ChangeCounterScope() { g_ConfigChangeCounter.Close(); }
    ChangeCounterScope(const ChangeCounterScope&) = delete;
    ChangeCounterScope& operator=(const ChangeCounterScope&) = delete;
};

}  // namespace test_support
