// InstanceLock: the lock file that keeps one copy of the program running per registry.
//
// The first copy takes an exclusive flock on the lock file and holds it for its whole life;
// a later copy finds it taken. The kernel drops the lock with the process, however it ends, so
// a lock file left behind never keeps the next start out. The file (mode 0600) and missing
// directories above it (mode 0700) are made as needed; the file itself stays.
//
// Ownership: an InstanceLock owns the open descriptor, and so the lock, until it is destroyed.
// Threads: any; the lock belongs to the open file, not to a thread.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform::ui {

class InstanceLock {
  public:
    // Tries to take the lock at path at once, without waiting.
    explicit InstanceLock(std::string path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // TRUE when this object holds the lock.
    BOOL IsHeld() const { return m_fd >= 0 && m_bHeld; }
    // TRUE when another holder has it.
    BOOL IsHeldElsewhere() const { return m_bHeldElsewhere; }
    // Why the lock file could not be used (0 when it could): then neither is TRUE, and the
    // caller cannot tell whether another copy runs.
    DWORD GetError() const { return m_dwError; }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
    int m_fd = -1;
    BOOL m_bHeld = FALSE;
    BOOL m_bHeldElsewhere = FALSE;
    DWORD m_dwError = 0;
};

}  // namespace platform::ui
