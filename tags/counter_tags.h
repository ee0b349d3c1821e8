// The persistent counters: %counter(name) counts, %counter(name, n) sets, %counter(name, -1)
// reads; the output is the resulting count.
//
// One CCounterTag lives in the handler scope per server start. Its CCounterMap holds every
// counter (lower-cased name -> 32-bit count) in memory, loaded from the REG_DWORD values under
// HKEY_LOCAL_MACHINE\CountersKey at start. The map is saved when a count comes more than a
// minute after the last load or save, at server stop (SaveCounters, from FreeHandlerModules:
// at program exit the registry may be gone before the handler scope), and when the tag is
// destroyed. Counting never waits for the registry: a save writes a copy of the map taken under
// its lock, and a save due during counting runs on a short-lived saver thread of its own, so a
// connection fiber never blocks its port thread on a database commit.
//
// Loading reads names of up to 255 characters and skips a value whose data does not fit in
// 4 bytes (the next save removes it); a save removes every value that is not a counter.
// Counter names longer than 255 characters are a tag error.
//
// Locks: m_Lock guards the map and the save tick, held only for map operations and the copy;
// m_SaverLock guards the saver thread's handle. The two are never held together.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "base/counted_lock.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/template_value.h"

class CVariableScope;

void RegisterCounterTags(CVariableScope* pHandlers);
// Saves the running server's counters now (FreeHandlerModules at stop).
void SaveCounters();

class CCounterMap {
  public:
    CCounterMap();

    // Both lower-case the name's nameLength bytes first. GetCount leaves value untouched when
    // the name is absent (and returns FALSE).
    void SetCount(LPCSTR name, int nameLength, DWORD value);
    BOOL GetCount(LPCSTR name, int nameLength, DWORD& value);

    // Reads every counter under root\subkey (replacing what the map held).
    void Load(HKEY root, LPCSTR subkey);
    // Writes a copy of the map to root\subkey and removes values that are not counters; does
    // nothing when nothing was counted or set since the last load or save.
    void Save(HKEY root, LPCSTR subkey);

    CMap<CString, LPCSTR, DWORD, DWORD> m_Counters;
    CCountedLock m_Lock;
    ULONGLONG m_dwSaveTick = 0;  // tick of the last load or save; 0 when the key was missing
    bool m_bChanged = false;     // counted or set since the last load or save
};

class CCounterTag : public CTemplateValue {
  public:
    CCounterTag();
    ~CCounterTag() override;
    CCounterTag(const CCounterTag&) = delete;
    CCounterTag& operator=(const CCounterTag&) = delete;

    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    // Waits for a running saver, then writes the counters to the registry on the calling
    // thread (the stop and the destructor).
    void SaveNow();

    CCounterMap m_Counters;

  private:
    // Starts a saver thread unless one is still saving.
    void RequestSave();

    std::mutex m_SaverLock;  // guards m_Saver
    std::thread m_Saver;
    std::atomic<bool> m_bSaving{false};
};
