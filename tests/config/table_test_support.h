// Shared set-up of the configuration-table tests: a fresh registry with a test root key, the
// program's change counter bound to it, and the helpers of config_test::RegistryAccessTest
// (tests/config/registry_access_test_support.h) to write and read the registry below that key
// directly (as the administration program of another process would).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/change_counter.h"
#include "base/counted_lock.h"
#include "config/reg_table.h"
#include "platform/registry/registry.h"
#include "tests/config/registry_access_test_support.h"
#include "tests/support/temp_registry.h"

namespace config_test {

inline constexpr char kRootPath[] = "SOFTWARE\\PortolanTest";
inline constexpr char kCounterValue[] = "ChangeCounter";

class TableTest : public RegistryAccessTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kRootPath, m_root.Out()), ERROR_SUCCESS);
        g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, kRootPath, kCounterValue);
    }
    void TearDown() override { g_ConfigChangeCounter.Close(); }

    HKEY Root() const { return m_root.Get(); }
    HKEY AccessRoot() const override { return Root(); }

    // Binds a table to path below the test root, under the table's lock, and loads it.
    void Bind(config::RegistryBacked& table, const std::string& path) {
        CCountedLockHolder holder(&table.m_Lock);
        ASSERT_TRUE(table.BindToKey(Root(), path.c_str()));
    }
    void DeleteTree(const std::string& path) { platform::DeleteRegistryTree(Root(), path.c_str()); }
    // A key handle whose key has been deleted: every create below it fails.
    HKEY DeletedKey() {
        HKEY hKey = CreateKey("Doomed");
        DeleteTree("Doomed");
        return hKey;
    }

  private:
    test_support::ScopedKey m_root;
};

}  // namespace config_test
