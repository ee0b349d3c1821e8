// File mappings over POSIX shared memory, memfd and files.
#include "platform/filemap.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/errno_codes.h"
#include "platform/heap.h"
#include "platform/shm.h"

namespace platform {
namespace {

// Creates mapping objects over named shared memory, unnamed memory or an open file, and hands out
// views of them. A create or open call checks its arguments, builds an object and registers it in
// the handle table; MapViewOfFile looks that object up and either maps its descriptor or copies
// file bytes into private memory. The base and length of a view go into one mutex-guarded table,
// where the flush and unmap calls find them. A view needs nothing from the mapping object once
// made, so handle and view may be released in either order.
constexpr std::string_view kSharedKind = "map";

// One of three sources backs a mapping: m_pShared, m_pFile or m_fd. The creating function fills in
// one and leaves the others empty, and NativeDescriptor relies on that to pick the descriptor.
class FileMappingObject : public KernelObject {
  public:
    bool IsWaitable() const override { return false; }
    int NativeDescriptor() const override {
        return m_pShared ? m_pShared->Descriptor() : (m_pFile ? m_pFile->NativeDescriptor() : m_fd);
    }
    ~FileMappingObject() override {
        // Only the memfd is closed here; the other two descriptors belong to the objects that
        // m_pShared and m_pFile hold. Existing views survive, since the kernel keeps mapped memory
        // alive after its descriptor is closed.
        if (m_fd >= 0) {
            close(m_fd);
        }
    }

    DWORD m_dwProtect = PAGE_READONLY;
    uint64_t m_nSize = 0;
    bool m_bFile = false;                     // the bytes of a file, not memory
    KernelObjectPtr m_pFile;                  // the file, kept open while the mapping lives
    std::unique_ptr<SharedMemory> m_pShared;  // named memory
    int m_fd = -1;                            // unnamed memory (memfd), owned
};

// Every view that MapViewOfFile made, by base address, with its length.
class ViewTable {
  public:
    void Add(void* pBase, size_t nLength) {
        // The map node must come from the process heap, because the table outlives the thread heap
        // that may be installed here.
        ProcessHeapScope heap;
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Views[pBase] = nLength;
    }
    bool Find(const void* pBase, size_t* pnLength) {
        std::lock_guard<std::mutex> lock(m_Lock);
        const auto it = m_Views.find(pBase);
        if (it == m_Views.end()) {
            return false;
        }
        *pnLength = it->second;
        return true;
    }
    // Finding and erasing under one lock means that when two threads unmap the same base, only one
    // gets true and goes on to munmap.
    bool Remove(const void* pBase, size_t* pnLength) {
        std::lock_guard<std::mutex> lock(m_Lock);
        const auto it = m_Views.find(pBase);
        if (it == m_Views.end()) {
            return false;
        }
        *pnLength = it->second;
        m_Views.erase(it);
        return true;
    }

  private:
    std::mutex m_Lock;
    std::map<const void*, size_t> m_Views;
};

ViewTable& Views() {
    static auto* const s_pViews = new ViewTable;  // never destroyed, like the handle table
    return *s_pViews;
}

size_t PageSize() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A private copy of nBytes of the file at nOffset; bytes past its current end read as zeros.
void* ReadFileView(int fd, uint64_t nOffset, size_t nBytes, bool bWritable) {
    // Anonymous pages start zeroed, which is why a read that ends early leaves zeros in the rest
    // of the view. nBytes must not be 0, as mmap refuses an empty length.
    void* const pView =
        mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pView == MAP_FAILED) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    size_t nDone = 0;
    while (nDone < nBytes) {
        // pread leaves the file position alone, so making a view does not disturb other users of
        // the same handle. A short read just continues from nDone.
        const ssize_t n = pread(fd, static_cast<char*>(pView) + nDone, nBytes - nDone,
                                static_cast<off_t>(nOffset + nDone));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // errno is saved first because munmap may overwrite it.
            const int nErrno = errno;
            munmap(pView, nBytes);
            SetLastErrorFromErrno(nErrno);
            return nullptr;
        }
        if (n == 0) {
            break;  // the file shrank meanwhile
        }
        nDone += static_cast<size_t>(n);
    }
    // Write access is dropped only after the fill, since pread itself needs to store into these
    // pages.
    if (!bWritable) {
        mprotect(pView, nBytes, PROT_READ);
    }
    return pView;
}

HANDLE CreateMemoryMapping(DWORD dwProtect, uint64_t nSize, LPCSTR lpName) {
    auto pMapping = std::make_shared<FileMappingObject>();
    pMapping->m_dwProtect = dwProtect;
    bool bExisted = false;
    if (lpName != nullptr && *lpName != '\0') {
        pMapping->m_pShared = SharedMemory::Open(kSharedKind, lpName, nSize, true);
        if (!pMapping->m_pShared) {
            return nullptr;
        }
        bExisted = !pMapping->m_pShared->Created();
        // The size comes from the shared memory rather than from the request, because an existing
        // object keeps its own size.
        pMapping->m_nSize = pMapping->m_pShared->Size();
    } else {
        pMapping->m_fd = memfd_create("portolan-mapping", MFD_CLOEXEC);
        // A new memfd is empty; ftruncate gives it its length, filled with zeros. On failure the
        // object's destructor closes the descriptor.
        if (pMapping->m_fd < 0 || ftruncate(pMapping->m_fd, static_cast<off_t>(nSize)) != 0) {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
        pMapping->m_nSize = nSize;
    }
    HANDLE h = RegisterObject(std::move(pMapping));
    // Set after registration so that the caller reads this value last; it is how a caller tells a
    // joined mapping from a new one, as both return a handle.
    SetLastError(bExisted ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE CreateFileBackedMapping(HANDLE hFile, DWORD dwProtect, uint64_t nSize) {
    KernelObjectPtr pFile = LookupObject(hFile);
    if (!pFile || pFile->NativeDescriptor() < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const int fd = pFile->NativeDescriptor();
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    const auto nFileSize = static_cast<uint64_t>(st.st_size);
    // Zero asks for the whole file: a 10000-byte file gives a 10000-byte mapping. If it is still
    // zero afterwards, the file is empty and is refused.
    if (nSize == 0) {
        nSize = nFileSize;
    }
    if (nSize == 0) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
    }
    // Asking for 8192 bytes of a 4096-byte file extends the file itself to 8192, which only
    // PAGE_READWRITE permits.
    if (nSize > nFileSize) {
        if (dwProtect != PAGE_READWRITE) {
            SetLastError(ERROR_INVALID_PARAMETER);  // a read-only mapping cannot grow the file
            return nullptr;
        }
        if (ftruncate(fd, static_cast<off_t>(nSize)) != 0) {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
    }
    auto pMapping = std::make_shared<FileMappingObject>();
    pMapping->m_dwProtect = dwProtect;
    pMapping->m_nSize = nSize;
    pMapping->m_bFile = true;
    pMapping->m_pFile = std::move(pFile);
    HANDLE h = RegisterObject(std::move(pMapping));
    SetLastError(ERROR_SUCCESS);
    return h;
}

}  // namespace
}  // namespace platform

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName) {
    // The mapping object may outlive the calling thread's heap, so its allocations go to the
    // process heap.
    platform::ProcessHeapScope heap;
    // The low byte holds the page protection; flags such as SEC_COMMIT are dropped, so 0x08000004
    // becomes PAGE_READWRITE.
    const DWORD dwProtect = flProtect & 0xFFu;
    if (dwProtect != PAGE_READONLY && dwProtect != PAGE_READWRITE && dwProtect != PAGE_WRITECOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The high half is widened before the shift, or its bits would be lost: high 1 and low 0 give
    // 4 GiB.
    const uint64_t nSize = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    if (hFile == INVALID_HANDLE_VALUE) {
        if (nSize == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return platform::CreateMemoryMapping(dwProtect, nSize, lpName);
    }
    if (lpName != nullptr && *lpName != '\0') {
        SetLastError(ERROR_NOT_SUPPORTED);  // files are mapped per process only
        return nullptr;
    }
    return platform::CreateFileBackedMapping(hFile, dwProtect, nSize);
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR lpName) {
    platform::ProcessHeapScope heap;
    if (lpName == nullptr || *lpName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto pMapping = std::make_shared<platform::FileMappingObject>();
    // Size 0 and false ask for existing memory only; its size is then read from the opened object.
    pMapping->m_pShared = platform::SharedMemory::Open(platform::kSharedKind, lpName, 0, false);
    if (!pMapping->m_pShared) {
        return nullptr;
    }
    pMapping->m_dwProtect = PAGE_READWRITE;
    pMapping->m_nSize = pMapping->m_pShared->Size();
    return platform::RegisterObject(std::move(pMapping));
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
    const auto pMapping = platform::LookupObjectAs<platform::FileMappingObject>(hFileMappingObject);
    if (!pMapping) {
        return nullptr;
    }
    // Copy mode applies only when FILE_MAP_COPY stands alone among the three bits.
    // FILE_MAP_ALL_ACCESS contains all three, so it counts as a write request.
    const bool bCopy =
        (dwDesiredAccess & (FILE_MAP_COPY | FILE_MAP_WRITE | FILE_MAP_READ)) == FILE_MAP_COPY;
    const bool bWrite = !bCopy && (dwDesiredAccess & FILE_MAP_WRITE) != 0;
    if (bWrite && pMapping->m_dwProtect != PAGE_READWRITE) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const uint64_t nOffset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    // Rejecting an offset at or past the end keeps the subtraction below from wrapping and leaves
    // at least one byte to map.
    if (nOffset >= pMapping->m_nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const uint64_t nAvailable = pMapping->m_nSize - nOffset;
    // With a 10000-byte mapping, offset 4096 and length 0 give a view of 5904 bytes.
    const uint64_t nBytes = dwNumberOfBytesToMap == 0 ? nAvailable : dwNumberOfBytesToMap;
    if (nBytes > nAvailable) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto nLength = static_cast<size_t>(nBytes);
    void* pView = nullptr;
    // File views that must not write back are copied and accept any offset. Memory mappings and
    // shared file views go through mmap, which needs a page-aligned offset.
    if (pMapping->m_bFile && (pMapping->m_dwProtect != PAGE_READWRITE || bCopy)) {
        pView = platform::ReadFileView(pMapping->NativeDescriptor(), nOffset, nLength, bCopy);
    } else {
        if (nOffset % platform::PageSize() != 0) {
            SetLastError(ERROR_MAPPED_ALIGNMENT);
            return nullptr;
        }
        const int nProt = bWrite || bCopy ? PROT_READ | PROT_WRITE : PROT_READ;
        // MAP_PRIVATE keeps writes to a copy view of memory out of the shared bytes.
        pView = mmap(nullptr, nLength, nProt, bCopy ? MAP_PRIVATE : MAP_SHARED,
                     pMapping->NativeDescriptor(), static_cast<off_t>(nOffset));
        if (pView == MAP_FAILED) {
            platform::SetLastErrorFromErrno(errno);
            pView = nullptr;
        }
    }
    if (pView != nullptr) {
        platform::Views().Add(pView, nLength);
    }
    return pView;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    size_t nLength = 0;
    // The entry leaves the table before munmap. In the other order, another thread could be given
    // the same address for a new view, and this call would erase that view's entry.
    if (lpBaseAddress == nullptr || !platform::Views().Remove(lpBaseAddress, &nLength)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    munmap(const_cast<void*>(lpBaseAddress), nLength);
    return TRUE;
}

BOOL FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
    size_t nLength = 0;
    if (lpBaseAddress == nullptr || !platform::Views().Find(lpBaseAddress, &nLength)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    // Zero or an oversized count means the whole view: for an 8192-byte view, both 0 and 20000
    // flush 8192 bytes.
    const size_t nFlush = dwNumberOfBytesToFlush == 0 || dwNumberOfBytesToFlush > nLength
                              ? nLength
                              : dwNumberOfBytesToFlush;
    // MS_SYNC returns only after the write-back is done. The address must be page-aligned, which
    // holds because only the base of a view is found in the table.
    if (msync(const_cast<void*>(lpBaseAddress), nFlush, MS_SYNC) != 0) {
        platform::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}
