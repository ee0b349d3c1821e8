// The registry helpers shared by the configuration test fixtures (config_test::TableTest,
// settings_test::SettingsTest): write and read the registry directly below a root key, as the
// administration program of another process would. Each fixture names its root key with
// AccessRoot(); the paths passed here are relative to it. The fixture owns the root key and
// binds the program's change counter, which Signal() raises.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/change_counter.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_registry.h"

namespace config_test {

class RegistryAccessTest : public test_support::TempRegistryTest {
  protected:
    // The key every path below is relative to.
    virtual HKEY AccessRoot() const = 0;

    // A key below the root (created when missing); the caller closes it.
    HKEY CreateKey(const std::string& path) const {
        HKEY hKey = nullptr;
        EXPECT_EQ(RegCreateKeyA(AccessRoot(), path.c_str(), &hKey), ERROR_SUCCESS) << path;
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
        return RegOpenKeyA(AccessRoot(), path.c_str(), key.Out()) == ERROR_SUCCESS;
    }
    // The raw text of a value (without its terminating NUL), or "<missing>".
    std::string GetString(const std::string& path, const std::string& name) const {
        test_support::ScopedKey key;
        if (RegOpenKeyA(AccessRoot(), path.c_str(), key.Out()) != ERROR_SUCCESS) {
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
    // The first four bytes of a value, or 0xDEADBEEF when the key or the value is missing.
    DWORD GetDword(const std::string& path, const std::string& name) const {
        test_support::ScopedKey key;
        DWORD value = 0xDEADBEEF;
        DWORD cbData = sizeof value;
        if (RegOpenKeyA(AccessRoot(), path.c_str(), key.Out()) == ERROR_SUCCESS) {
            RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                             &cbData);
        }
        return value;
    }
    // The value names of a key, in enumeration order.
    std::vector<std::string> ValueNames(const std::string& path) const {
        std::vector<std::string> names;
        test_support::ScopedKey key;
        if (RegOpenKeyA(AccessRoot(), path.c_str(), key.Out()) != ERROR_SUCCESS) {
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
    // The subkey names of a key, in enumeration order.
    std::vector<std::string> SubkeyNames(const std::string& path) const {
        std::vector<std::string> names;
        test_support::ScopedKey key;
        if (RegOpenKeyA(AccessRoot(), path.c_str(), key.Out()) != ERROR_SUCCESS) {
            return names;
        }
        char name[300];
        for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
            names.emplace_back(name);
        }
        return names;
    }

    // A save made by this process (the program's change counter): the tables and running
    // objects reload at their next use.
    void Signal() { ASSERT_TRUE(g_ConfigChangeCounter.Signal()); }
};

}  // namespace config_test
