// Files opened beneath one directory, a path component at a time.
//
// The proxy's cache keeps files whose names come from URLs. Every name is resolved below the
// cache directory with openat: each directory component is opened with O_NOFOLLOW (and made
// when asked), the leaf is opened with O_NOFOLLOW too, so neither a planted symbolic link nor
// a ".." component can lead outside the directory. Components "." and ".." and empty ones are
// refused outright.
//
// BeneathFile owns one file descriptor and the descriptor of the directory that holds it (for
// the rename and removal of names beside it). Objects are used by one thread at a time; no
// locks. The directory at the root itself is opened as given (it is the administrator's).
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

class BeneathFile {
  public:
    enum class Mode {
        kRead,         // an existing file, for reading
        kCreateWrite,  // a new file (an existing one is replaced), for writing
    };

    BeneathFile() = default;
    ~BeneathFile() { Close(); }
    BeneathFile(const BeneathFile&) = delete;
    BeneathFile& operator=(const BeneathFile&) = delete;
    BeneathFile(BeneathFile&& other) noexcept;
    BeneathFile& operator=(BeneathFile&& other) noexcept;

    // Opens root/relative; with bMakeDirectories the missing directories on the way are made.
    // FALSE (nothing open) when a component is refused, missing or a link.
    BOOL Open(const std::string& root, const std::string& relative, Mode mode,
              BOOL bMakeDirectories);
    BOOL IsOpen() const { return m_fd >= 0; }
    // The bytes read (0 at the end), -1 on error.
    int Read(void* pBuffer, int nLength);
    // TRUE when every byte was written.
    BOOL Write(const void* pData, int nLength);
    BOOL Sync();
    // Moves the file position to nOffset from the start. TRUE on success.
    BOOL Seek(int64_t nOffset);
    // The file's size, -1 when unknown.
    int64_t Size() const;
    // The file's modification time (seconds since 1970), -1 when unknown.
    int64_t ModifiedTime() const;
    // Sets the modification time to now. TRUE on success.
    BOOL Touch();
    // Renames this file, in its directory, to newLeaf (replacing one there). TRUE on success.
    BOOL RenameTo(const std::string& newLeaf);
    // Removes this file's name (the descriptor stays open until Close).
    BOOL Unlink();
    const std::string& Leaf() const { return m_leaf; }
    void Close();

  private:
    int m_fd = -1;
    int m_dirFd = -1;
    std::string m_leaf;
};

// Removes root/relative (a file, never followed through a link). TRUE when it was removed.
BOOL UnlinkBeneath(const std::string& root, const std::string& relative);
// The size of root/relative (not followed through a link), -1 when it is not there.
int64_t SizeBeneath(const std::string& root, const std::string& relative);
// TRUE when root/relative names anything (a link is not followed).
BOOL ExistsBeneath(const std::string& root, const std::string& relative);
// Makes the directory path and its parents (mode 0700 for new ones). TRUE when it exists.
BOOL MakeDirectories(const std::string& path);
// The directory part of a path ("" for a bare name).
std::string DirectoryOf(const std::string& path);

}  // namespace platform
