// Named mutexes shared between the processes of one user.
//
// A named mutex is a robust, process-shared, recursive pthread mutex inside a small named
// shared-memory object (platform/shm.h, kind "mutex"). It behaves as the original platform's
// named mutex: recursive ownership by a thread; ReleaseMutex by a thread that does not own it
// fails with ERROR_NOT_OWNER; when the owning thread or its whole process ends while it holds
// the mutex, the next thread to get it receives WAIT_ABANDONED and the mutex is usable again.
//
// Within one process every handle to a name shares one object (and one mapping). When the last
// handle closes while a thread of this process still holds the mutex (or ended holding it),
// the name goes as usual but the page stays mapped for the life of the process, so the
// system's list of robust mutexes never points at unmapped memory. Waits on a named
// mutex are its own (pthread time-outs on the monotonic clock), see platform/wait.h.
#pragma once

#include "platform/handles.h"
#include "platform/types.h"

namespace platform {

// Opens the named mutex, or makes it when bCreate and it does not exist. *pbExisted tells
// which. bInitialOwner gives a newly made mutex to the calling thread. nullptr with the last
// error on failure (ERROR_FILE_NOT_FOUND when it does not exist and bCreate is false).
KernelObjectPtr OpenNamedMutex(LPCSTR lpName, bool bCreate, bool bInitialOwner, bool* pbExisted);

// ReleaseMutex for a named mutex object; false when pObject is not one.
bool IsNamedMutex(const KernelObject& object);
BOOL ReleaseNamedMutex(KernelObject& object);

}  // namespace platform
