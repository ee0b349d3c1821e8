// CChangeCounter: how running objects learn that the configuration was saved.
//
// One REG_DWORD value under the configuration root key holds the time of the last save in
// seconds since 1970. The program writes it at start (Open) and after every save of the
// configuration (Signal). Every registry-backed holder asks GetChangeTick for the tick at which
// a rise of that number was last seen and reloads when its own load is older (config/reg_table).
// For 10 seconds after each rise the registry is not read at all; otherwise every query reads
// the value once (the registry layer serves an unchanged value from its cache).
//
// Ticks are 64-bit milliseconds (GetTickCount64), so nothing changes after 49.7 days. Every rise
// and every signal gets a change tick above the one before, even within one millisecond, so a
// holder that stamps its load with the change tick it saw before loading (config/reg_table)
// always notices a save made after that moment. The
// stored value is compared in serial-number arithmetic (a rise is a positive 32-bit distance),
// which is the signed comparison of the value's own era and keeps working when the seconds pass
// 2^31 in 2038; a value that goes down (a clock set back) is not a rise.
//
// Ownership: the counter owns its key handle and closes it when reopened or destroyed.
// Locks: m_Lock guards the registry read, the comparison and the updates. The fast path reads
// m_dwNextCheck and m_dwChangeTick without it (atomics); a stale read only delays a reload to the
// next query. Holders take the counter's lock inside their own lock, never the other way round.
#pragma once

#include <atomic>

#include "base/counted_lock.h"
#include "platform/string.h"
#include "platform/types.h"

class CChangeCounter {
  public:
    // The source of ticks; the program uses GetTickCount64, tests a clock of their own.
    typedef ULONGLONG (*TickSource)();

    // How long after a rise readers do not read the registry.
    static constexpr ULONGLONG CHECK_INTERVAL = 10000;

    explicit CChangeCounter(TickSource pfnTicks = nullptr);
    ~CChangeCounter();
    CChangeCounter(const CChangeCounter&) = delete;
    CChangeCounter& operator=(const CChangeCounter&) = delete;

    // Closes the key held so far and opens hParent\pszSubkey (without creating it). With a key,
    // writes the current time to the value and takes the current tick as the change tick. The
    // registry is not read again for CHECK_INTERVAL.
    void Open(HKEY hParent, LPCSTR pszSubkey, LPCSTR pszValueName);
    // Closes the key: the change tick becomes 0 at the next query after the quiet interval.
    void Close();
    // Records a save: writes the current time and moves the change tick to now. FALSE when the
    // counter has a key and the write failed (no key: TRUE, there is nothing to tell).
    BOOL Signal();
    // The tick of the last rise seen (0 without a key).
    ULONGLONG GetChangeTick();

    HKEY m_hKey;
    CString m_strValueName;
    std::atomic<ULONGLONG> m_dwChangeTick;
    DWORD m_dwLastValue;
    std::atomic<ULONGLONG> m_dwNextCheck;
    CCountedLock m_Lock;

  private:
    ULONGLONG Now() const;
    // The tick a new rise gets: now, or one more than the last change tick when the clock has
    // not moved past it (two saves in one millisecond are two changes). Caller holds m_Lock.
    ULONGLONG NextChangeTick(ULONGLONG now) const;
    // Writes the current time as the value; caller holds m_Lock and m_hKey is set.
    LONG WriteCurrentTime();

    TickSource m_pfnTicks;
};

// Raises the counter value pszValueName of hParent\pszSubkey as a save does, for a registry whose
// counter no CChangeCounter of this process holds (another machine's, or the one portolan-reg
// edits): the current time, or one more than the stored value when that is not below it, so it
// always rises. ERROR_FILE_NOT_FOUND when the key is missing (nothing is created); else the
// registry's code. Takes no lock.
LONG RaiseChangeCounterValue(HKEY hParent, LPCSTR pszSubkey, LPCSTR pszValueName);

// The configuration change counter of the program.
extern CChangeCounter g_ConfigChangeCounter;
