// Shared set-up of the settings and configuration tests: a fresh registry in which the
// configuration tree lives at its real place under HKEY_LOCAL_MACHINE, the program's change
// counter bound to ConfigurationKey as at program start, an event log file in the registry's
// temporary directory, and a prompter that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/registry_keys.h"
#include "core/change_counter.h"
#include "core/event_log.h"
#include "core/prompter.h"
#include "platform/event_log_path.h"
#include "platform/registry.h"
#include "tests/support/temp_registry.h"

namespace settings_test {

// Records every Tell and answers every Ask with m_bAnswer.
class RecordingPrompter : public core::Prompter {
  public:
    void Tell(Kind kind, LPCSTR caption, LPCSTR text) override {
        m_told.push_back({kind, caption, text});
    }
    BOOL Ask(LPCSTR, LPCSTR) override { return m_bAnswer; }

    struct Message {
        Kind kind;
        std::string caption;
        std::string text;
    };
    std::vector<Message> m_told;
    BOOL m_bAnswer = FALSE;
};

class SettingsTest : public test_support::TempRegistryTest {
  protected:
    void SetUp() override {
        test_support::ScopedKey key;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, key.Out()), ERROR_SUCCESS);
        g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, ConfigurationKey, ChangeCounterValue);
        platform::SetEventLogPath(EventLogPath());
        OpenEventLog();
        m_pPreviousPrompter = core::SetPrompter(&m_prompter);
    }
    void TearDown() override {
        core::SetPrompter(m_pPreviousPrompter);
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
    HKEY CreateKey(const std::string& path) const {
        HKEY hKey = nullptr;
        EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &hKey), ERROR_SUCCESS) << path;
        return hKey;
    }
    void SetString(const std::string& path, const std::string& name, const std::string& text) {
        test_support::ScopedKey key(CreateKey(path));
        ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
    }
    void SetDword(const std::string& path, const std::string& name, DWORD value,
                  DWORD dwType = REG_DWORD) {
        test_support::ScopedKey key(CreateKey(path));
        ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, dwType,
                                 reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
    }
    bool KeyExists(const std::string& path) const {
        test_support::ScopedKey key;
        return RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), key.Out()) == ERROR_SUCCESS;
    }
    // The raw text of a value, or "<missing>".
    std::string GetString(const std::string& path, const std::string& name) const {
        test_support::ScopedKey key;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), key.Out()) != ERROR_SUCCESS) {
            return "<missing>";
        }
        char data[4096];
        DWORD cbData = sizeof data;
        if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                             &cbData) != ERROR_SUCCESS) {
            return "<missing>";
        }
        return std::string(data, cbData > 0 && data[cbData - 1] == '\0' ? cbData - 1 : cbData);
    }
    DWORD GetDword(const std::string& path, const std::string& name) const {
        test_support::ScopedKey key;
        DWORD value = 0xDEADBEEF;
        DWORD cbData = sizeof value;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), key.Out()) == ERROR_SUCCESS) {
            RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                             &cbData);
        }
        return value;
    }
    std::vector<std::string> ValueNames(const std::string& path) const {
        std::vector<std::string> names;
        test_support::ScopedKey key;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), key.Out()) != ERROR_SUCCESS) {
            return names;
        }
        for (DWORD i = 0;; ++i) {
            char name[300];
            DWORD cchName = sizeof name;
            if (RegEnumValueA(key, i, name, &cchName, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            names.emplace_back(name);
        }
        return names;
    }
    std::vector<std::string> SubkeyNames(const std::string& path) const {
        std::vector<std::string> names;
        test_support::ScopedKey key;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path.c_str(), key.Out()) != ERROR_SUCCESS) {
            return names;
        }
        char name[300];
        for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
            names.emplace_back(name);
        }
        return names;
    }
    std::string Tree(const std::string& path) const {
        return test_support::DescribeRegistryTree(HKEY_LOCAL_MACHINE, path.c_str());
    }

    // A save made by this process: running objects reload at their next use.
    void Signal() { ASSERT_TRUE(g_ConfigChangeCounter.Signal()); }

    RecordingPrompter m_prompter;

  private:
    core::Prompter* m_pPreviousPrompter = nullptr;
};

// Paths of the configuration tree used by several tests.
inline std::string Path(const char* key, const std::string& rest = "") {
    return rest.empty() ? std::string(key) : std::string(key) + "\\" + rest;
}
inline const std::string kSitesPath = Path(HttpKey, SitesSubkey);

}  // namespace settings_test
