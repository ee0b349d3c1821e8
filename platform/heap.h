// Private heaps with the HeapCreate / HeapAlloc / HeapFree / HeapDestroy calls, over malloc.
//
// Every block, whichever heap it comes from, carries a small header in front of it that names
// its heap and its size. So a block always goes back to the heap that owns it, even when it is
// freed through another heap handle, with another thread heap installed, or on another thread;
// and HeapDestroy frees every block still in a heap in one step. Each block is one malloc (or
// posix_memalign) allocation, so AddressSanitizer sees every block, its bounds and its lifetime.
//
// Ownership: a heap made by HeapCreate belongs to its creator until HeapDestroy; its blocks die
// with it. The process heap (GetProcessHeap) and the run-time heap (handle 0, used by the
// global operator new when no thread heap is installed) are one and the same: plain malloc
// blocks that no list tracks and that live until they are freed.
//
// A heap made with HEAP_REUSE_SMALL_BLOCKS also keeps the small blocks (up to 512 bytes) that
// operator delete frees on the thread that has the heap installed, and hands them out again to
// operator new on that thread: no lock and no malloc for the churn of a request's names,
// strings, values and scopes. A kept block stays in the heap's block list (HeapDestroy frees it
// with the rest, and the counts include it) until TrimHeap gives the kept blocks back. Whoever
// makes such a heap promises that at most one thread at a time has it installed as its thread
// heap (a connection fiber's heap: the fiber, or the helper lent its values while it waits).
//
// Locks: each created heap has one mutex, held only while a block is linked into or out of its
// block list (and while HeapDestroy and TrimHeap walk it). The kept blocks take no lock: only
// the thread with the heap installed touches them. The process heap takes no lock at all.
#pragma once

#include <cstddef>

#include "platform/types.h"

// HeapCreate / HeapAlloc flags. HEAP_NO_SERIALIZE is accepted and ignored: every created heap
// keeps its lock, because a block may be freed from any thread.
constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001;
constexpr DWORD HEAP_GROWABLE = 0x00000002;
constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004;
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;
constexpr DWORD HEAP_REALLOC_IN_PLACE_ONLY = 0x00000010;
// Our own HeapCreate option: small blocks freed by the installing thread are kept for reuse
// (see above). A block of such a heap may take up to 15 bytes more than asked for.
constexpr DWORD HEAP_REUSE_SMALL_BLOCKS = 0x00100000;

// dwMaximumSize 0 makes a growable heap; otherwise the sizes of the live blocks together never
// exceed dwMaximumSize and an allocation beyond it fails. dwInitialSize is a hint only.
// Returns 0 on failure (last error ERROR_NOT_ENOUGH_MEMORY).
HANDLE HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize);

// Frees every block still in the heap and the heap itself. The process heap cannot be
// destroyed (FALSE, ERROR_INVALID_HANDLE).
BOOL HeapDestroy(HANDLE hHeap);

// The process-wide heap: never destroyed, untracked, the same blocks as malloc with a header.
HANDLE GetProcessHeap();

// A block of dwBytes (0 is allowed and gives a unique block), 16-byte aligned; NULL on failure
// (last error ERROR_NOT_ENOUGH_MEMORY, or ERROR_INVALID_HANDLE for hHeap 0). With
// HEAP_ZERO_MEMORY the block is zeroed. With HEAP_GENERATE_EXCEPTIONS (given here or to
// HeapCreate) a failure throws the class library's memory exception instead of returning NULL.
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);

// Resizes a block within the heap that owns it. HEAP_REALLOC_IN_PLACE_ONLY succeeds only when
// the block does not grow. With HEAP_ZERO_MEMORY the added bytes are zeroed. NULL on failure,
// the old block then stays valid.
LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);

// Returns the block to the heap that owns it (hHeap is not consulted). NULL is allowed: TRUE.
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);

// The size asked for when the block was made, or (SIZE_T)-1 for NULL.
SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);

namespace platform {

// The allocation road of the global operator new (base/thread_heap): hHeap 0 or the process
// heap means the run-time heap, and so does any hHeap inside a ProcessHeapScope. nAlignment above
// 16 (a power of two) gives an over-aligned block. Returns NULL when the heap cannot give the
// block; never throws.
void* AllocateHeapBlock(HANDLE hHeap, size_t nBytes, size_t nAlignment = 16) noexcept;

// Frees a block made by AllocateHeapBlock or HeapAlloc into the heap that owns it. NULL is
// ignored. A pointer that no heap made stops the process with a message. hInstalledHeap is the
// calling thread's installed heap (operator delete's g_hThreadHeap): a small block of that heap,
// when it reuses small blocks, is kept for the next AllocateHeapBlock on this thread.
void FreeHeapBlock(void* p, HANDLE hInstalledHeap = nullptr) noexcept;

// Gives the kept small blocks of a HEAP_REUSE_SMALL_BLOCKS heap back (a connection that ends
// calls it for its fiber's heap, so an idle fiber holds nothing). Called by the thread that has
// the heap installed, or while no thread has; nothing for other heaps.
void TrimHeap(HANDLE hHeap) noexcept;

// Makes the calling thread allocate from the process heap until the scope ends, whatever
// thread heap is installed. For platform code that adds to process-wide structures (a handle
// table, a cache shared by all threads) and so must never take memory from a worker's private
// heap, which goes when the worker ends. Scopes nest. No lock; one thread-local counter.
class ProcessHeapScope {
  public:
    ProcessHeapScope() noexcept;
    ~ProcessHeapScope();
    ProcessHeapScope(const ProcessHeapScope&) = delete;
    ProcessHeapScope& operator=(const ProcessHeapScope&) = delete;
};

// Gives the run-time heap's free memory back to the system (malloc_trim): what a burst of
// connections freed stops counting as resident. Takes the run-time heap's locks for as long as
// it walks the free lists: call it off the threads that serve connections.
void ReleaseFreeHeapMemory();

// The heap that owns a block (the process heap for run-time blocks).
HANDLE GetHeapOfBlock(const void* p) noexcept;

// The number of live blocks and their total size in a created heap (the process heap is not
// tracked and reports 0); for tests and diagnostics.
size_t GetHeapBlockCount(HANDLE hHeap);
size_t GetHeapBytesInUse(HANDLE hHeap);

}  // namespace platform
