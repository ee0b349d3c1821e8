/*
 * Keeps a save time in a registry value and turns its rises into ticks that holders can compare
 * with their own. Open comes first, because Signal and GetChangeTick work on the key it leaves.
 * Both move m_dwChangeTick forward through NextChangeTick, Signal for a save made here and
 * GetChangeTick for a higher value found in the registry. RaiseChangeCounterValue uses a key of
 * its own and touches no counter object.
 */
#include "base/change_counter.h"

#include <ctime>

#include "platform/registry/registry.h"
#include "platform/time.h"

CChangeCounter g_ConfigChangeCounter;

CChangeCounter::CChangeCounter(TickSource pfnTicks)
    : m_hKey(nullptr),
      m_dwChangeTick(0),
      m_dwLastValue(0),
      m_dwNextCheck(0),
      m_pfnTicks(pfnTicks) {}

CChangeCounter::~CChangeCounter() {
    Close();
}

ULONGLONG CChangeCounter::Now() const {
    return m_pfnTicks ? m_pfnTicks() : GetTickCount64();
}

ULONGLONG CChangeCounter::NextChangeTick(ULONGLONG now) const {
    ULONGLONG dwLast = m_dwChangeTick.load();
    // With the last tick at 5000, a clock reading of 5000 gives 5001 and one of 5020 gives 5020.
    return now > dwLast ? now : dwLast + 1;
}

LONG CChangeCounter::WriteCurrentTime() {
    DWORD dwNow = static_cast<DWORD>(std::time(nullptr));
    return RegSetValueExA(m_hKey, m_strValueName, 0, REG_DWORD, reinterpret_cast<BYTE*>(&dwNow),
                          sizeof dwNow);
}

void CChangeCounter::Open(HKEY hParent, LPCSTR pszSubkey, LPCSTR pszValueName) {
    CCountedLockHolder holder(&m_Lock);
    // The old key goes first, so a failed open leaves the counter without a key.
    if (m_hKey) {
        RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
    HKEY hKey = nullptr;
    if (RegOpenKeyA(hParent, pszSubkey, &hKey) == ERROR_SUCCESS) {
        m_hKey = hKey;
        m_strValueName = pszValueName;
        WriteCurrentTime();
        m_dwChangeTick.store(NextChangeTick(Now()));
    }
    // The interval starts even when no key could be opened.
    m_dwNextCheck.store(Now() + CHECK_INTERVAL);
}

void CChangeCounter::Close() {
    CCountedLockHolder holder(&m_Lock);
    if (m_hKey) {
        RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
}

BOOL CChangeCounter::Signal() {
    CCountedLockHolder holder(&m_Lock);
    if (!m_hKey) {
        return TRUE;
    }
    LONG lResult = WriteCurrentTime();
    // The tick moves even if the write failed, so holders in this process still see the save.
    m_dwChangeTick.store(NextChangeTick(Now()));
    return lResult == ERROR_SUCCESS;
}

ULONGLONG CChangeCounter::GetChangeTick() {
    if (Now() < m_dwNextCheck.load(std::memory_order_acquire)) {
        return m_dwChangeTick.load(std::memory_order_acquire);
    }
    // One thread reads the counter at a time; the others go on with the tick they have, which
    // is at most that one read behind. Every request passes here, so they must not queue.
    if (!m_Lock.TryLock()) {
        return m_dwChangeTick.load(std::memory_order_acquire);
    }
    struct Unlocker {
        CCountedLock& lock;
        ~Unlocker() { lock.Unlock(); }
    } unlocker{m_Lock};
    // Another thread may have finished a read between the first test and taking the lock, so the
    // time is tested again.
    ULONGLONG now = Now();
    if (now < m_dwNextCheck.load()) {
        return m_dwChangeTick.load();
    }
    if (!m_hKey) {
        m_dwChangeTick.store(0);
        return 0;
    }
    DWORD dwValue = 0;
    DWORD cbValue = sizeof dwValue;
    if (RegQueryValueExA(m_hKey, m_strValueName, nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&dwValue), &cbValue) != ERROR_SUCCESS) {
        // A failed read does not start a new interval; the next query tries again.
        return m_dwChangeTick.load();
    }
    // A rise is a positive distance from the largest value seen; the first value read after
    // start (m_dwLastValue still 0) always counts.
    bool bRise =
        m_dwLastValue == 0 ? dwValue != 0 : static_cast<int32_t>(dwValue - m_dwLastValue) > 0;
    // After 2147483647, a value of 2147483649 is 2 ahead and counts; 90 after 100 is -10 and
    // leaves the tick alone.
    if (!bRise) {
        return m_dwChangeTick.load();
    }
    m_dwLastValue = dwValue;
    ULONGLONG dwTick = NextChangeTick(now);
    // The tick is stored before the new check time, so a reader on the fast path that sees the new
    // time also sees this tick.
    m_dwChangeTick.store(dwTick);
    m_dwNextCheck.store(now + CHECK_INTERVAL);
    return dwTick;
}

LONG RaiseChangeCounterValue(HKEY hParent, LPCSTR pszSubkey, LPCSTR pszValueName) {
    HKEY hKey = nullptr;
    LONG rc = RegOpenKeyExA(hParent, pszSubkey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &hKey);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    DWORD dwOld = 0;
    DWORD dwType = 0;
    DWORD dwSize = sizeof dwOld;
    if (RegQueryValueExA(hKey, pszValueName, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwOld),
                         &dwSize) != ERROR_SUCCESS ||
        dwType != REG_DWORD || dwSize != sizeof dwOld) {
        // A missing value, or one that is not a four-byte REG_DWORD, is compared as 0.
        dwOld = 0;
    }
    DWORD dwNow = static_cast<DWORD>(std::time(nullptr));
    // With 1000 stored and a clock at 990 the distance is -10, so 1001 is written.
    if (static_cast<LONG>(dwNow - dwOld) <= 0) {
        dwNow = dwOld + 1;
    }
    rc = RegSetValueExA(hKey, pszValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwNow),
                        sizeof dwNow);
    RegCloseKey(hKey);
    return rc;
}
