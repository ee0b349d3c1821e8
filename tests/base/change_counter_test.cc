/*
 * Drives CChangeCounter against a temporary registry with a clock moved by hand. The counter keeps
 * the tick of the last change it noticed: GetChangeTick reads the registry value again only once
 * an interval has passed and moves the tick when the value exceeds the largest seen so far, while
 * Signal moves it at once. The tests save through a key handle of their own, as another process
 * would, and step the clock to just before or onto the end of an interval.
 */
#include "base/change_counter.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/registry/registry.h"
#include "tests/support/temp_registry.h"

namespace {

constexpr char kRoot[] = "SOFTWARE\\PortolanCounterTest";
constexpr char kValue[] = "ChangeCounter";

// A clock the test moves by hand.
ULONGLONG g_now = 0;
ULONGLONG FakeTicks() {
    return g_now;
}

class ChangeCounterTest : public test_support::TempRegistryTest {
  protected:
    void SetUp() override {
        // g_now outlives a test, so it is set anew for each one; a start above 0 keeps a tick of 0
        // distinct from a real time.
        g_now = 1'000'000;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kRoot, m_root.Out()), ERROR_SUCCESS);
    }
    // Another process's save: the value changes in the registry only.
    void WriteValue(DWORD value) {
        ASSERT_EQ(RegSetValueExA(m_root, kValue, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
    }
    DWORD ReadValue() {
        DWORD value = 0;
        DWORD cb = sizeof value;
        EXPECT_EQ(RegQueryValueExA(m_root, kValue, nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(&value), &cb),
                  ERROR_SUCCESS);
        return value;
    }

    test_support::ScopedKey m_root;
    CChangeCounter m_counter{FakeTicks};
};

TEST_F(ChangeCounterTest, OpenWritesTheTimeAndStartsAQuietInterval) {
    // Taken before Open, so the time that Open writes cannot be lower.
    const DWORD before = static_cast<DWORD>(std::time(nullptr));
    m_counter.Open(HKEY_LOCAL_MACHINE, kRoot, kValue);
    EXPECT_GE(ReadValue(), before);
    EXPECT_EQ(m_counter.GetChangeTick(), 1'000'000u);

    // Within 10 seconds nothing is read, whatever the registry holds.
    WriteValue(ReadValue() + 100);
    g_now += CChangeCounter::CHECK_INTERVAL - 1;
    EXPECT_EQ(m_counter.GetChangeTick(), 1'000'000u);

    // The first read after the interval sees the value written at start as a rise (the
    // largest value seen starts at 0).
    g_now += 1;
    EXPECT_EQ(m_counter.GetChangeTick(), g_now);
}

TEST_F(ChangeCounterTest, SecondSaveWithinTheIntervalIsSeenOnlyAfterIt) {
    m_counter.Open(HKEY_LOCAL_MACHINE, kRoot, kValue);
    // The read after this step takes the value Open wrote as a rise and makes it the largest seen.
    g_now += CChangeCounter::CHECK_INTERVAL;
    const ULONGLONG firstRise = m_counter.GetChangeTick();
    ASSERT_EQ(firstRise, g_now);
    const DWORD saved = ReadValue();

    g_now += 1000;
    WriteValue(saved + 1);
    EXPECT_EQ(m_counter.GetChangeTick(), firstRise);
    // The interval counts from the last registry read, not from the save 1000 ms after it.
    g_now = firstRise + CChangeCounter::CHECK_INTERVAL;
    EXPECT_EQ(m_counter.GetChangeTick(), g_now);
}

TEST_F(ChangeCounterTest, OnlyARiseCounts) {
    m_counter.Open(HKEY_LOCAL_MACHINE, kRoot, kValue);
    g_now += CChangeCounter::CHECK_INTERVAL;
    const ULONGLONG rise = m_counter.GetChangeTick();
    const DWORD saved = ReadValue();

    const struct {
        const char* what;
        DWORD value;
        bool rise;
    } cases[] = {
        {"same second", saved, false},
        {"clock set back", saved - 50, false},
        {"still below the largest seen", saved - 1, false},
        {"newer", saved + 1, true},
    };
    // saved is the largest value seen, and lower ones do not replace it: after saved - 50, saved -
    // 1 is higher than the value read before but still no rise. The expected tick therefore stays
    // at the first rise until saved + 1 is read.
    ULONGLONG expected = rise;
    for (const auto& c : cases) {
        g_now += CChangeCounter::CHECK_INTERVAL;
        WriteValue(c.value);
        if (c.rise) {
            expected = g_now;
        }
        EXPECT_EQ(m_counter.GetChangeTick(), expected) << c.what;
    }
}

TEST_F(ChangeCounterTest, RiseAcrossTheSignedLimitStillCounts) {
    m_counter.Open(HKEY_LOCAL_MACHINE, kRoot, kValue);
    // As signed 32-bit numbers this value is positive and 0x80000010 below is negative, so a
    // signed comparison would take the rise for a fall.
    WriteValue(0x7FFFFFF0u);
    g_now += CChangeCounter::CHECK_INTERVAL;
    ASSERT_EQ(m_counter.GetChangeTick(), g_now);
    WriteValue(0x80000010u);  // early 2038
    g_now += CChangeCounter::CHECK_INTERVAL;
    EXPECT_EQ(m_counter.GetChangeTick(), g_now);
}

// Without the key, Open leaves m_hKey null and the tick at 0, and later intervals do not change
// that.
TEST_F(ChangeCounterTest, MissingKeyGivesZero) {
    m_counter.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuchKey", kValue);
    EXPECT_EQ(m_counter.m_hKey, nullptr);
    EXPECT_TRUE(m_counter.Signal());  // nothing to tell
    g_now += CChangeCounter::CHECK_INTERVAL;
    EXPECT_EQ(m_counter.GetChangeTick(), 0u);
    g_now += CChangeCounter::CHECK_INTERVAL;
    EXPECT_EQ(m_counter.GetChangeTick(), 0u);
}

TEST_F(ChangeCounterTest, SignalMovesTheTickAtOnceAndTheNextReadSeesTheSaveAgain) {
    m_counter.Open(HKEY_LOCAL_MACHINE, kRoot, kValue);
    g_now += CChangeCounter::CHECK_INTERVAL;
    const ULONGLONG startRise = m_counter.GetChangeTick();

    g_now += 500;
    ASSERT_TRUE(m_counter.Signal());
    const ULONGLONG signalled = g_now;
    EXPECT_EQ(m_counter.GetChangeTick(), signalled);  // within the interval of the last rise
    EXPECT_GT(signalled, startRise);

    // The interval was not restarted by the signal; the next read sees the saved time as a
    // rise when it exceeds the largest value seen.
    g_now = startRise + CChangeCounter::CHECK_INTERVAL;
    WriteValue(ReadValue() + 5);
    EXPECT_EQ(m_counter.GetChangeTick(), g_now);
}

TEST_F(ChangeCounterTest, SignalReportsAFailedWrite) {
    m_counter.Open(HKEY_LOCAL_MACHINE, kRoot, kValue);
    // The test gives up its own handle before the key is deleted; the counter still has the one it
    // opened, but the key behind it is gone, so the write fails.
    m_root.Reset();
    ASSERT_EQ(platform::DeleteRegistryTree(HKEY_LOCAL_MACHINE, kRoot), ERROR_SUCCESS);
    EXPECT_FALSE(m_counter.Signal());
}

TEST_F(ChangeCounterTest, ReopeningReplacesTheKey) {
    m_counter.Open(HKEY_LOCAL_MACHINE, kRoot, kValue);
    HKEY first = m_counter.m_hKey;
    ASSERT_NE(first, nullptr);
    m_counter.Open(HKEY_LOCAL_MACHINE, kRoot, "Other");
    EXPECT_NE(m_counter.m_hKey, nullptr);
    EXPECT_EQ(m_counter.m_strValueName, "Other");
    // Close leaves m_hKey null, the same state as after an Open that found no key.
    m_counter.Close();
    EXPECT_EQ(m_counter.m_hKey, nullptr);
}

}  // namespace
