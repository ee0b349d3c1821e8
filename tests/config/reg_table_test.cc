// config::RegKey: the key holder the tables and settings records keep their key in.
#include "config/reg_table.h"

#include <gtest/gtest.h>

#include <utility>

#include "config/settings_fields.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_registry.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\PortolanRegKeyTest";
constexpr char kOther[] = "SOFTWARE\\PortolanRegKeyTest\\Other";

// TRUE while hKey is an open handle.
bool IsOpen(HKEY hKey) {
    DWORD dwType = 0;
    return RegQueryValueExA(hKey, "none", nullptr, &dwType, nullptr, nullptr) !=
           ERROR_INVALID_HANDLE;
}

class RegKeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ERROR_SUCCESS, m_key.Create(HKEY_LOCAL_MACHINE, kKey));
        ASSERT_EQ(ERROR_SUCCESS, m_other.Create(HKEY_LOCAL_MACHINE, kOther));
    }

    test_support::TempRegistry m_registry;
    config::RegKey m_key;
    config::RegKey m_other;
};

TEST_F(RegKeyTest, ACopyHoldsItsOwnHandleToTheSameKey) {
    const HKEY hOriginal = m_key;
    {
        const config::RegKey copy(m_key);
        ASSERT_NE(nullptr, copy);
        EXPECT_NE(hOriginal, copy.Get());
        EXPECT_STREQ(config::KeyDisplayName(m_key), config::KeyDisplayName(copy));
    }
    EXPECT_TRUE(IsOpen(hOriginal)) << "the copy closed only its own handle";

    // Assigned a copy, a holder closes the key it held first.
    const HKEY hOther = m_other;
    m_other = m_key;
    EXPECT_FALSE(IsOpen(hOther));
    EXPECT_STREQ(config::KeyDisplayName(m_key), config::KeyDisplayName(m_other));
    EXPECT_TRUE(IsOpen(hOriginal));

    // A copy of an empty holder is empty.
    const config::RegKey empty;
    m_other = empty;
    EXPECT_EQ(nullptr, m_other);
}

TEST_F(RegKeyTest, AMoveHandsTheHandleOverAndAnAdoptedHandleReplacesTheOldOne) {
    const HKEY hOriginal = m_key;
    config::RegKey moved(std::move(m_key));
    EXPECT_EQ(hOriginal, moved.Get());
    EXPECT_EQ(nullptr, m_key.Get());

    const HKEY hOther = m_other;
    moved = std::move(m_other);
    EXPECT_FALSE(IsOpen(hOriginal));
    EXPECT_EQ(hOther, moved.Get());

    HKEY hAdopted = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(HKEY_LOCAL_MACHINE, kKey, &hAdopted));
    moved = hAdopted;
    EXPECT_FALSE(IsOpen(hOther));
    EXPECT_EQ(hAdopted, moved.Get());
    moved = hAdopted;  // the same handle again: kept open
    EXPECT_TRUE(IsOpen(hAdopted));
    EXPECT_EQ(hAdopted, moved.Release());
    EXPECT_EQ(nullptr, moved.Get());
    EXPECT_TRUE(IsOpen(hAdopted));
    RegCloseKey(hAdopted);
}

}  // namespace
