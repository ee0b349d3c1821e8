// TempRegistry: a fresh registry database in a temporary directory, for every test that touches
// the registry.
//
// Construction makes a directory under $TMPDIR (or /tmp), points the registry at
// <dir>/registry.db with platform::SetRegistryPath and so retires every handle opened before;
// the database itself is created by the first registry call. Destruction points the registry
// back at the path that was set before (or at the default rules when none was), removes the
// database with its shared write generation and deletes the directory. Child processes that
// should use the same registry get DatabasePath() (portolan-reg takes it as --registry PATH).
//
// TempRegistryTest is the GoogleTest fixture form: a test derived from it runs against its own
// empty registry. One TempRegistry at a time per process: the registry path is process-wide.
//
// Beside them: ScopedKey (closes a key handle at the end of its scope) and DescribeRegistryTree
// (a text listing of a key tree relative to its top, so that two trees can be compared).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "tests/support/temp_directory.h"

namespace test_support {

// Owns one registry key handle.
class ScopedKey {
  public:
    ScopedKey() = default;
    explicit ScopedKey(HKEY key) : m_key(key) {}
    ~ScopedKey() { Reset(); }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;

    HKEY Get() const { return m_key; }
    operator HKEY() const { return m_key; }
    // For the out parameter of the open and create calls; closes what was held.
    PHKEY Out() {
        Reset();
        return &m_key;
    }
    void Reset() {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
            m_key = nullptr;
        }
    }

  private:
    HKEY m_key = nullptr;
};

// One line per key ("[relative\\path]") followed by one line per value
// ("name" = type: hex bytes), keys depth first in enumeration order, values in enumeration
// order. A missing key gives "<missing>".
std::string DescribeRegistryTree(HKEY parent, const char* subkey);

class TempRegistry {
  public:
    TempRegistry();
    ~TempRegistry();
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& Directory() const { return m_temp.Path(); }
    const std::string& DatabasePath() const { return m_databasePath; }

  private:
    const TempDirectory m_temp;
    const std::string m_databasePath;
    std::string m_previousPath;
};

class TempRegistryTest : public ::testing::Test {
  protected:
    const std::string& RegistryPath() const { return m_registry.DatabasePath(); }
    const std::string& RegistryDirectory() const { return m_registry.Directory(); }

    TempRegistry m_registry;
};

}  // namespace test_support
