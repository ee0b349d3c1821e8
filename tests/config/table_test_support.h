// Shared set-up of the configuration-table tests: a fresh registry with a test root key, the
// program's change counter bound to it, and small helpers to write and read the registry
// directly (as the administration program of another process would).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/change_counter.h"
#include "platform/registry.h"
#include "tests/support/temp_registry.h"

namespace config_test {

inline constexpr char kRootPath[] = "SOFTWARE\\PortolanTest";
inline constexpr char kCounterValue[] = "ChangeCounter";

class TableTest : public test_support::TempRegistryTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kRootPath, m_root.Out()), ERROR_SUCCESS);
        g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, kRootPath, kCounterValue);
    }
    void TearDown() override { g_ConfigChangeCounter.Close(); }

    HKEY Root() const { return m_root.Get(); }

    // A key below the test root (created when missing); the caller closes it.
    HKEY CreateKey(const std::string& path) const {
        HKEY hKey = nullptr;
        EXPECT_EQ(RegCreateKeyA(Root(), path.c_str(), &hKey), ERROR_SUCCESS) << path;
        return hKey;
    }
    void SetString(const std::string& path, const std::string& name, const std::string& text) {
        test_support::ScopedKey key(CreateKey(path));
        ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
    }
    void SetDword(const std::string& path, const std::string& name, DWORD value) {
        test_support::ScopedKey key(CreateKey(path));
        ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
    }
    bool KeyExists(const std::string& path) const {
        test_support::ScopedKey key;
        return RegOpenKeyA(Root(), path.c_str(), key.Out()) == ERROR_SUCCESS;
    }
    void DeleteTree(const std::string& path) { platform::DeleteRegistryTree(Root(), path.c_str()); }
    // The text of a value, or "<missing>".
    std::string GetString(const std::string& path, const std::string& name) const {
        test_support::ScopedKey key;
        if (RegOpenKeyA(Root(), path.c_str(), key.Out()) != ERROR_SUCCESS) {
            return "<missing>";
        }
        char data[2048];
        DWORD cbData = sizeof data;
        if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                             &cbData) != ERROR_SUCCESS) {
            return "<missing>";
        }
        return std::string(data, cbData > 0 && data[cbData - 1] == '\0' ? cbData - 1 : cbData);
    }
    // The value names of a key, in enumeration order.
    std::vector<std::string> ValueNames(const std::string& path) const {
        std::vector<std::string> names;
        test_support::ScopedKey key;
        if (RegOpenKeyA(Root(), path.c_str(), key.Out()) != ERROR_SUCCESS) {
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
        if (RegOpenKeyA(Root(), path.c_str(), key.Out()) != ERROR_SUCCESS) {
            return names;
        }
        char name[300];
        for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
            names.emplace_back(name);
        }
        return names;
    }
    // A key handle whose key has been deleted: every create below it fails.
    HKEY DeletedKey() {
        HKEY hKey = CreateKey("Doomed");
        DeleteTree("Doomed");
        return hKey;
    }

    // A save made by this process: the tables reload at their next use.
    void Signal() { ASSERT_TRUE(g_ConfigChangeCounter.Signal()); }

  private:
    test_support::ScopedKey m_root;
};

}  // namespace config_test
