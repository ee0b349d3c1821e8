// Named shared memory of this user: the backing of named file mappings and named mutexes.
//
// A named object is a file in /dev/shm (POSIX shared memory) called
// "portolan-<uid>-<kind>-<name>", where the name keeps letters, digits, '.', '_' and '-' and
// writes every other byte as %XX. It is mode 0600. An existing file is used only when it is a
// regular file of this user with mode 0600, at least as large as asked and accepted by the
// caller's check of its contents; anything else is replaced (unlinked and made anew, and the
// replacement reported through the hook below).
//
// Lifetime follows the original platform's named objects: every open object holds a shared
// flock on its descriptor, the last one to close unlinks the name, and a file that nobody holds
// (left by a process that died) counts as gone and is made anew. A normal exit of the process
// lets go of the names of the objects still open, as closing them would. A new object is filled by
// the creator's `prepare` under a temporary name and only then linked to its name, so no process
// ever sees one half made.
//
// A SharedMemory is owned by one holder (a file mapping or a named mutex object) and is not
// itself thread-safe; the shared bytes are guarded by whatever the callers keep inside them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

class SharedMemory {
  public:
    // Checks the bytes of an existing object; false replaces it.
    typedef std::function<bool(const void* pData, size_t nSize)> Check;
    // Fills a new, zeroed object before it becomes visible.
    typedef std::function<void(void* pData, size_t nSize)> Prepare;

    // Opens kind/name, or, when bCreate and no sound object exists, makes one of nSize bytes.
    // nSize 0 (open only) accepts any non-empty size. nullptr with the last error set:
    // ERROR_FILE_NOT_FOUND when it does not exist and bCreate is false, ERROR_INVALID_NAME for an
    // empty name, ERROR_FILENAME_EXCED_RANGE for one too long, else the system's reason.
    static std::unique_ptr<SharedMemory> Open(std::string_view kind, std::string_view name,
                                              size_t nSize, bool bCreate,
                                              const Check& check = nullptr,
                                              const Prepare& prepare = nullptr);

    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Lets go of the name as the destructor would (the last holder removes it) but leaves the
    // memory mapped for the rest of the process, for bytes the system may still touch (a
    // robust mutex on a live thread's list). Data() is NULL afterwards.
    void ReleaseKeepingMapping();

    void* Data() const { return m_pData; }  // the whole object, mapped read/write
    size_t Size() const { return m_nSize; }
    bool Created() const { return m_bCreated; }  // made by this Open, not found
    int Descriptor() const { return m_fd; }
    const std::string& Path() const { return m_strPath; }

  private:
    struct LiveObjects;
    SharedMemory(std::string strPath, int fd, void* pData, size_t nSize, bool bCreated);
    // With the live-object lock: closes the descriptor, removing the name when last.
    void ReleaseNameLocked();

    std::string m_strPath;
    int m_fd;
    void* m_pData;
    size_t m_nSize;
    bool m_bCreated;
};

// The file path of kind/name for this user, or "" when the name cannot be used.
std::string SharedObjectPath(std::string_view kind, std::string_view name);

// Sets the function told about every replaced object (its path); nullptr for none. The server
// points it at its event log. It runs on the thread that opened the object, without locks.
void SetSharedObjectReplacedHook(void (*pfnReport)(const char* pszPath));

}  // namespace platform
