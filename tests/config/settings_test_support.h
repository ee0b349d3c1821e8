// Shared set-up of the settings and configuration tests: a fresh registry in which the
// configuration tree lives at its real place under HKEY_LOCAL_MACHINE, the program's change
// counter bound to ConfigurationKey as at program start, an event log file in the registry's
// temporary directory, a prompter that records what it is told (tests/support/scripted_prompter.h),
// and the helpers of config_test::RegistryAccessTest (tests/config/registry_access_test_support.h)
// with paths relative to HKEY_LOCAL_MACHINE.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/change_counter.h"
#include "base/event_log.h"
#include "config/registry_keys.h"
#include "platform/event_log_path.h"
#include "platform/prompter.h"
#include "platform/registry/registry.h"
#include "tests/config/registry_access_test_support.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/temp_registry.h"

namespace settings_test {

class SettingsTest : public config_test::RegistryAccessTest {
  protected:
    void SetUp() override {
        test_support::ScopedKey key;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, key.Out()), ERROR_SUCCESS);
        g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, ConfigurationKey, ChangeCounterValue);
        platform::SetEventLogPath(EventLogPath());
        OpenEventLog();
        m_pPreviousPrompter = platform::SetPrompter(&m_prompter);
    }
    void TearDown() override {
        platform::SetPrompter(m_pPreviousPrompter);
        CloseEventLog();
        platform::SetEventLogPath("");
        g_ConfigChangeCounter.Close();
    }

    std::string EventLogPath() const { return RegistryDirectory() + "/events.log"; }
    std::string Events() const {
        std::ifstream in(EventLogPath(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Paths are relative to HKEY_LOCAL_MACHINE.
    HKEY AccessRoot() const override { return HKEY_LOCAL_MACHINE; }
    std::string Tree(const std::string& path) const {
        return test_support::DescribeRegistryTree(HKEY_LOCAL_MACHINE, path.c_str());
    }

    test_support::ScriptedPrompter m_prompter;

  private:
    platform::Prompter* m_pPreviousPrompter = nullptr;
};

// Paths of the configuration tree used by several tests.
inline std::string Path(const char* key, const std::string& rest = "") {
    return rest.empty() ? std::string(key) : std::string(key) + "\\" + rest;
}
inline const std::string kSitesPath = Path(HttpKey, SitesSubkey);

}  // namespace settings_test
