#include "platform/heap.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <span>

#include "platform/exceptions.h"
#include "platform/fault_plan.h"

#if defined(__SANITIZE_ADDRESS__)
#define PORTOLAN_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PORTOLAN_HEAP_ASAN 1
#endif
#endif
#if defined(PORTOLAN_HEAP_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr uint32_t kBlockMagic = 0x6B6C4248u;  // live block
constexpr uint32_t kFreedMagic = 0x65657246u;  // block already given back
constexpr uint32_t kHeapMagic = 0x70616548u;   // live heap
constexpr uint32_t kDeadHeapMagic = 0x64616544u;
constexpr uint32_t kKeptMagic = 0x7470654Bu;  // block kept for reuse (HEAP_REUSE_SMALL_BLOCKS)

// Kept blocks come in classes of 16-byte steps; class c (1..kClassCount) holds 16 * c bytes.
constexpr size_t kClassStep = 16;
constexpr int kClassCount = 32;
constexpr size_t kLargestKept = kClassStep * kClassCount;
// What one heap keeps at most; a free beyond it goes back to malloc.
constexpr size_t kKeptBytesLimit = 64 * 1024;

constexpr uint32_t ClassOf(size_t nBytes) {
    return nBytes == 0 ? 1u : static_cast<uint32_t>((nBytes + kClassStep - 1) / kClassStep);
}
constexpr size_t ClassBytes(uint32_t nClass) {
    return nClass * kClassStep;
}

struct HeapObject;

// Sits right in front of every block. 48 bytes keep the block 16-byte aligned.
struct BlockHeader {
    HeapObject* heap;  // NULL: the process (run-time) heap, not tracked
    BlockHeader* prev;
    BlockHeader* next;
    size_t size;      // bytes asked for
    uint32_t offset;  // from the malloc base to the block
    uint32_t magic;
    uint32_t sizeClass;  // 0, or the class of a block of a heap that reuses small blocks
    uint32_t reserved;
};
static_assert(sizeof(BlockHeader) == 48, "the header keeps blocks 16-byte aligned");

struct HeapObject {
    uint32_t magic = kHeapMagic;
    DWORD options = 0;
    size_t maximum = 0;  // 0: growable
    std::mutex lock;
    BlockHeader* first = nullptr;  // guarded by lock
    size_t count = 0;              // guarded by lock
    size_t bytes = 0;              // guarded by lock (a classed block counts its class size)
    bool reuse = false;            // HEAP_REUSE_SMALL_BLOCKS
    // The kept blocks by class (a singly linked list through each block's first bytes) and
    // their total size: touched only by the thread that has the heap installed, no lock. The
    // table of lists is made with the first kept block and freed by a trim, so an idle heap
    // (a kept-alive connection waiting) carries none.
    void** kept = nullptr;
    size_t keptBytes = 0;
};

constinit HeapObject g_processHeap;

// Depth of the ProcessHeapScopes open on this thread.
constinit thread_local int t_nProcessHeapScopes = 0;

HeapObject* ProcessHeap() {
    return &g_processHeap;
}

// In sanitizer builds a block's header is poisoned for its whole life, so a write just in
// front of a block is reported instead of silently breaking a heap's block list. The heap's own
// accesses go through the functions marked HEADER_ACCESS, which the sanitizer does not check:
// several threads may touch neighbouring headers at once, so the poison is never lifted while
// a block lives.
#if defined(PORTOLAN_HEAP_ASAN)
#define HEADER_ACCESS __attribute__((no_sanitize_address, noinline))
void PoisonHeader(void* h) {
    __asan_poison_memory_region(h, sizeof(BlockHeader));
}
void UnpoisonHeader(void* h) {
    __asan_unpoison_memory_region(h, sizeof(BlockHeader));
}
void PoisonBytes(void* p, size_t n) {
    __asan_poison_memory_region(p, n);
}
void UnpoisonBytes(void* p, size_t n) {
    __asan_unpoison_memory_region(p, n);
}
#else
#define HEADER_ACCESS
void PoisonHeader(void*) {}
void UnpoisonHeader(void*) {}
void PoisonBytes(void*, size_t) {}
void UnpoisonBytes(void*, size_t) {}
#endif

// A classed block is usable up to its requested size only: the rest of its class is poisoned,
// so the sanitizer reports an overrun as it would for a block of the exact size.
void PoisonTail(void* block, size_t nBytes, uint32_t nClass) {
    if (nClass != 0) {
        PoisonBytes(static_cast<char*>(block) + nBytes, ClassBytes(nClass) - nBytes);
    }
}

BlockHeader* HeaderOf(const void* p) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(p)) -
                                          sizeof(BlockHeader));
}

void* BlockOf(BlockHeader* h) {
    return reinterpret_cast<char*>(h) + sizeof(BlockHeader);
}

[[noreturn]] void HeapCorruption(const char* what) {
    static const char kPrefix[] = "portolan heap: ";
    (void)!write(STDERR_FILENO, kPrefix, sizeof(kPrefix) - 1);
    (void)!write(STDERR_FILENO, what, strlen(what));
    (void)!write(STDERR_FILENO, "\n", 1);
    abort();
}

// ---- the only code that reads or writes headers -----------------------------------------------

// What a header says about its block.
struct BlockInfo {
    HeapObject* heap;
    size_t size;
    void* base;
    uint32_t sizeClass;
};

HEADER_ACCESS void InitHeader(BlockHeader* h, HeapObject* heap, size_t size, size_t offset,
                              uint32_t nClass) {
    h->heap = heap;
    h->prev = nullptr;
    h->next = nullptr;
    h->size = size;
    h->offset = static_cast<uint32_t>(offset);
    h->magic = kBlockMagic;
    h->sizeClass = nClass;
    h->reserved = 0;
}

// What a block counts in its heap's byte total.
HEADER_ACCESS size_t AccountedBytes(const BlockHeader* h) {
    return h->sizeClass != 0 ? ClassBytes(h->sizeClass) : h->size;
}

// Reads the header of a block, stopping the process when no heap made the block.
HEADER_ACCESS BlockInfo ReadHeader(const void* p) {
    const BlockHeader* h = HeaderOf(p);
    const uint32_t magic = h->magic;
    if (magic != kBlockMagic) {
        HeapCorruption(magic == kFreedMagic || magic == kKeptMagic
                           ? "block freed twice"
                           : "pointer not allocated by any heap");
    }
    BlockInfo info;
    info.heap = h->heap;
    info.size = h->size;
    info.base = static_cast<char*>(const_cast<void*>(p)) - h->offset;
    info.sizeClass = h->sizeClass;
    return info;
}

// The malloc base of a block in a heap's list, live or kept; its header is retired and the
// whole block unpoisoned, ready for free.
HEADER_ACCESS void* RetireLinked(BlockHeader* h) {
    void* base = reinterpret_cast<char*>(h) + sizeof(BlockHeader) - h->offset;
    if (h->sizeClass != 0) {
        UnpoisonBytes(BlockOf(h), ClassBytes(h->sizeClass));
    }
    h->magic = kFreedMagic;
    UnpoisonHeader(h);
    return base;
}

// ---- kept blocks (only the thread with the heap installed gets here) ---------------------------

// FALSE when the table of lists cannot be made: the block is then freed as any other.
HEADER_ACCESS bool Keep(HeapObject* heap, void* block, uint32_t nClass) {
    if (heap->kept == nullptr) {
        heap->kept = static_cast<void**>(calloc(kClassCount, sizeof(void*)));
        if (heap->kept == nullptr) {
            return false;
        }
    }
    BlockHeader* h = HeaderOf(block);
    h->magic = kKeptMagic;  // a second free of it is reported as a double free
    *static_cast<void**>(block) = heap->kept[nClass - 1];
    heap->kept[nClass - 1] = block;
    heap->keptBytes += ClassBytes(nClass);
    PoisonBytes(block, ClassBytes(nClass));
    return true;
}

// A kept block of the class made live again for nBytes, or NULL when none is kept.
HEADER_ACCESS void* TakeKept(HeapObject* heap, size_t nBytes, uint32_t nClass) {
    if (heap->kept == nullptr) {
        return nullptr;
    }
    void* block = heap->kept[nClass - 1];
    if (block == nullptr) {
        return nullptr;
    }
    void* next = *static_cast<void**>(block);
    heap->kept[nClass - 1] = next;
    if (next != nullptr) {
        __builtin_prefetch(next,
                           1);  // a kept block is cold after other fibers ran: fetch its link now
    }
    heap->keptBytes -= ClassBytes(nClass);
    BlockHeader* h = HeaderOf(block);
    h->size = nBytes;
    h->magic = kBlockMagic;
    UnpoisonBytes(block, nBytes);
    return block;
}

HEADER_ACCESS void SetSize(BlockHeader* h, size_t size) {
    h->size = size;
}

HEADER_ACCESS BlockHeader* NextOf(const BlockHeader* h) {
    return h->next;
}

// Caller holds heap->lock.
HEADER_ACCESS void Link(HeapObject* heap, BlockHeader* h) {
    h->prev = nullptr;
    h->next = heap->first;
    if (heap->first != nullptr) {
        heap->first->prev = h;
    }
    heap->first = h;
    ++heap->count;
    heap->bytes += AccountedBytes(h);
}

// Caller holds heap->lock.
HEADER_ACCESS void Unlink(HeapObject* heap, BlockHeader* h) {
    if (h->prev != nullptr) {
        h->prev->next = h->next;
    } else {
        heap->first = h->next;
    }
    if (h->next != nullptr) {
        h->next->prev = h->prev;
    }
    --heap->count;
    heap->bytes -= AccountedBytes(h);
}

// ---- blocks -----------------------------------------------------------------------------------

HeapObject* ToHeap(HANDLE hHeap) {
    if (hHeap == nullptr) {
        return nullptr;
    }
    auto* heap = static_cast<HeapObject*>(hHeap);
    return heap->magic == kHeapMagic ? heap : nullptr;
}

// Makes one block for heap (the process heap when heap is NULL or the process heap).
void* Allocate(HeapObject* heap, size_t nBytes, size_t nAlignment, bool bZero) {
    if (heap == ProcessHeap()) {
        heap = nullptr;
    }
    if (platform::InjectedFault(platform::FaultKind::kAllocation) != 0) {
        return nullptr;
    }
    size_t offset = sizeof(BlockHeader);
    void* base = nullptr;
    uint32_t nClass = 0;
    if (nAlignment <= 16) {
        if (nBytes > SIZE_MAX - offset) {
            return nullptr;
        }
        size_t nMade = nBytes;
        if (heap != nullptr && heap->reuse && nBytes <= kLargestKept) {
            nClass = ClassOf(nBytes);
            nMade = ClassBytes(nClass);
        }
        base = bZero ? calloc(1, offset + nMade) : malloc(offset + nMade);
    } else {
        if ((nAlignment & (nAlignment - 1)) != 0 || nAlignment > 0x80000000u) {
            return nullptr;
        }
        offset = (sizeof(BlockHeader) + nAlignment - 1) & ~(nAlignment - 1);
        if (nBytes > SIZE_MAX - offset || posix_memalign(&base, nAlignment, offset + nBytes) != 0) {
            base = nullptr;
        }
        if (base != nullptr && bZero) {
            memset(static_cast<char*>(base) + offset, 0, nBytes);
        }
    }
    if (base == nullptr) {
        return nullptr;
    }
    void* block = static_cast<char*>(base) + offset;
    BlockHeader* h = HeaderOf(block);
    InitHeader(h, heap, nBytes, offset, nClass);
    if (heap != nullptr) {
        std::lock_guard<std::mutex> guard(heap->lock);
        if (heap->maximum != 0 && AccountedBytes(h) > heap->maximum - heap->bytes) {
            free(base);
            return nullptr;
        }
        Link(heap, h);
    }
    PoisonHeader(h);
    PoisonTail(block, nBytes, nClass);
    return block;
}

void FailAllocation(const HeapObject* heap, DWORD dwFlags) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    DWORD options = dwFlags | (heap != nullptr ? heap->options : 0);
    if ((options & HEAP_GENERATE_EXCEPTIONS) != 0) {
        AfxThrowMemoryException();
    }
}

}  // namespace

namespace platform {

ProcessHeapScope::ProcessHeapScope() noexcept {
    ++t_nProcessHeapScopes;
}

ProcessHeapScope::~ProcessHeapScope() {
    --t_nProcessHeapScopes;
}

void* AllocateHeapBlock(HANDLE hHeap, size_t nBytes, size_t nAlignment) noexcept {
    if (t_nProcessHeapScopes != 0) {
        hHeap = nullptr;
    }
    auto* heap = static_cast<HeapObject*>(hHeap);
    if (heap != nullptr && heap->reuse && nAlignment <= 16 && nBytes <= kLargestKept &&
        platform::InjectedFault(platform::FaultKind::kAllocation) == 0) {
        void* block = TakeKept(heap, nBytes, ClassOf(nBytes));
        if (block != nullptr) {
            return block;
        }
    }
    return Allocate(heap, nBytes, nAlignment, false);
}

void FreeHeapBlock(void* p, HANDLE hInstalledHeap) noexcept {
    if (p == nullptr) {
        return;
    }
    const BlockInfo info = ReadHeader(p);
    if (info.sizeClass != 0 && info.heap == hInstalledHeap &&
        info.heap->keptBytes + ClassBytes(info.sizeClass) <= kKeptBytesLimit &&
        Keep(info.heap, p, info.sizeClass)) {
        return;
    }
    BlockHeader* h = HeaderOf(p);
    if (info.heap != nullptr) {
        std::lock_guard<std::mutex> guard(info.heap->lock);
        Unlink(info.heap, h);
    }
    free(RetireLinked(h));
}

void TrimHeap(HANDLE hHeap) noexcept {
    HeapObject* heap = ToHeap(hHeap);
    if (heap == nullptr || heap == ProcessHeap() || !heap->reuse) {
        return;
    }
    if (heap->kept == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(heap->lock);
    for (void*& first : std::span(heap->kept, kClassCount)) {
        while (first != nullptr) {
            void* block = first;
            UnpoisonBytes(block, sizeof(void*));
            first = *static_cast<void**>(block);
            BlockHeader* h = HeaderOf(block);
            Unlink(heap, h);
            free(RetireLinked(h));
        }
    }
    heap->keptBytes = 0;
    free(heap->kept);
    heap->kept = nullptr;
}

void ReleaseFreeHeapMemory() {
    malloc_trim(0);
}

HANDLE GetHeapOfBlock(const void* p) noexcept {
    const BlockInfo info = ReadHeader(p);
    return info.heap != nullptr ? static_cast<HANDLE>(info.heap) : GetProcessHeap();
}

size_t GetHeapBlockCount(HANDLE hHeap) {
    HeapObject* heap = ToHeap(hHeap);
    if (heap == nullptr || heap == ProcessHeap()) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(heap->lock);
    return heap->count;
}

size_t GetHeapBytesInUse(HANDLE hHeap) {
    HeapObject* heap = ToHeap(hHeap);
    if (heap == nullptr || heap == ProcessHeap()) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(heap->lock);
    return heap->bytes;
}

}  // namespace platform

HANDLE HeapCreate(DWORD flOptions, SIZE_T /*dwInitialSize*/, SIZE_T dwMaximumSize) {
    // The heap object lives in plain malloc memory: it must never sit inside another heap
    // (for example the thread heap installed by the caller), whose end would take it along.
    void* storage = malloc(sizeof(HeapObject));
    if (storage == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* heap = new (storage) HeapObject;
    heap->options = flOptions;
    heap->maximum = dwMaximumSize;
    heap->reuse = (flOptions & HEAP_REUSE_SMALL_BLOCKS) != 0;
    return heap;
}

BOOL HeapDestroy(HANDLE hHeap) {
    HeapObject* heap = ToHeap(hHeap);
    if (heap == nullptr || heap == ProcessHeap()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(heap->lock);
        BlockHeader* h = heap->first;
        while (h != nullptr) {
            BlockHeader* next = NextOf(h);
            free(RetireLinked(h));  // kept blocks too: they stay in the list
            h = next;
        }
        heap->first = nullptr;
        heap->count = 0;
        heap->bytes = 0;
        heap->magic = kDeadHeapMagic;
    }
    free(heap->kept);
    heap->~HeapObject();
    free(heap);
    return TRUE;
}

HANDLE GetProcessHeap() {
    return ProcessHeap();
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    HeapObject* heap = ToHeap(hHeap);
    if (heap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* p = Allocate(heap, dwBytes, 16, (dwFlags & HEAP_ZERO_MEMORY) != 0);
    if (p == nullptr) {
        FailAllocation(heap, dwFlags);
    }
    return p;
}

LPVOID HeapReAlloc(HANDLE /*hHeap*/, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
    if (lpMem == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BlockInfo info = ReadHeader(lpMem);
    if ((dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) != 0) {
        if (dwBytes > info.size) {
            FailAllocation(info.heap, dwFlags);
            return nullptr;
        }
        if (info.heap != nullptr && info.sizeClass == 0) {
            std::lock_guard<std::mutex> guard(info.heap->lock);
            info.heap->bytes -= info.size - dwBytes;
            SetSize(HeaderOf(lpMem), dwBytes);
        } else {
            SetSize(HeaderOf(lpMem), dwBytes);  // a classed block still counts its class
            PoisonTail(lpMem, dwBytes, info.sizeClass);
        }
        return lpMem;
    }
    // A new block in the owning heap, then the old one goes: the bounds a sanitizer checks are
    // always exactly the new size.
    void* p = Allocate(info.heap, dwBytes, 16, false);
    if (p == nullptr) {
        FailAllocation(info.heap, dwFlags);
        return nullptr;
    }
    memcpy(p, lpMem, info.size < dwBytes ? info.size : dwBytes);
    if (dwBytes > info.size && (dwFlags & HEAP_ZERO_MEMORY) != 0) {
        memset(static_cast<char*>(p) + info.size, 0, dwBytes - info.size);
    }
    platform::FreeHeapBlock(lpMem);
    return p;
}

BOOL HeapFree(HANDLE /*hHeap*/, DWORD /*dwFlags*/, LPVOID lpMem) {
    platform::FreeHeapBlock(lpMem);
    return TRUE;
}

SIZE_T HeapSize(HANDLE /*hHeap*/, DWORD /*dwFlags*/, LPCVOID lpMem) {
    if (lpMem == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<SIZE_T>(-1);
    }
    return ReadHeader(lpMem).size;
}
