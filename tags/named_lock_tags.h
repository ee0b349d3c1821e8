// The named-lock tag: %lock(name, body) expands body while holding the lock of that name.
//
// Every name (compared lower-cased) has one core::ConnectionLock for the life of the running
// server, made by the first lock of that name and kept in g_NamedLocks until CloseNamedLocks at
// the stop (or the next start's registrar). The lock belongs to the connection: a lock of the
// same name inside the body, on the same request, goes straight in; another request waits, a
// fiber by parking. A wait that lasts longer than the named-lock time-out (60 s unless changed)
// or that the connection's stop ends leaves the body unexpanded and reports a tag error (code
// 1460), so two pages that take two names in opposite orders cannot block each other for good.
//
// Locks: g_hNamedLockMutex guards the table for the lookup only; it is never held while a body
// runs or while a name's lock is waited for. The table owns the locks.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "fibers/connection_lock.h"
#include "templates/template_value.h"

class CVariableScope;

// Lower-cased name -> that name's lock.
extern std::unordered_map<std::string, std::unique_ptr<core::ConnectionLock>> g_NamedLocks;
extern std::mutex g_hNamedLockMutex;

void RegisterNamedLockTags(CVariableScope* pHandlers);
void CloseNamedLocks();

class CNamedLockTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

namespace templates {

// How long a lock tag waits for its name's lock, in ms (60,000 unless set; INFINITE waits
// without end). For embedders and tests.
DWORD NamedLockTimeout();
void SetNamedLockTimeout(DWORD dwMilliseconds);

}  // namespace templates
