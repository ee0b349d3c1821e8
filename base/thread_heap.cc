// The program's replacement of the global allocation and deallocation functions.
//
// Every form the language has goes through one allocation road (the installed thread heap, or
// the run-time heap) and one deallocation road (the heap recorded in the block). A failure of a
// throwing form raises the class library's memory exception, thrown by pointer; the nothrow
// forms return nullptr instead.
#include "base/thread_heap.h"

#include <cstddef>
#include <new>

#include "platform/exceptions.h"
#include "platform/heap.h"

constinit thread_local HANDLE g_hThreadHeap = 0;

namespace {

constexpr size_t kDefaultAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void* TryAllocate(size_t nBytes, size_t nAlignment) noexcept {
    return platform::AllocateHeapBlock(g_hThreadHeap, nBytes, nAlignment);
}

void* AllocateOrThrow(size_t nBytes, size_t nAlignment) {
    for (;;) {
        void* p = TryAllocate(nBytes, nAlignment);
        if (p != nullptr) {
            return p;
        }
        // A new-handler installed by the program gets its standard chance to free memory.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            AfxThrowMemoryException();
        }
        handler();
    }
}

void* AllocateNoThrow(size_t nBytes, size_t nAlignment) noexcept {
    try {
        return AllocateOrThrow(nBytes, nAlignment);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t n) {
    return AllocateOrThrow(n, kDefaultAlignment);
}
void* operator new[](std::size_t n) {
    return AllocateOrThrow(n, kDefaultAlignment);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(n, kDefaultAlignment);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(n, kDefaultAlignment);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return AllocateOrThrow(n, static_cast<size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return AllocateOrThrow(n, static_cast<size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(n, static_cast<size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(n, static_cast<size_t>(a));
}

void operator delete(void* p) noexcept {
    platform::FreeHeapBlock(p, g_hThreadHeap);
}
void operator delete[](void* p) noexcept {
    platform::FreeHeapBlock(p, g_hThreadHeap);
}
void operator delete(void* p, std::size_t) noexcept {
    platform::FreeHeapBlock(p, g_hThreadHeap);
}
void operator delete[](void* p, std::size_t) noexcept {
    platform::FreeHeapBlock(p, g_hThreadHeap);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    platform::FreeHeapBlock(p, g_hThreadHeap);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    platform::FreeHeapBlock(p, g_hThreadHeap);
}
void operator delete(void* p, std::align_val_t) noexcept {
    platform::FreeHeapBlock(p, g_hThreadHeap);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    platform::FreeHeapBlock(p, g_hThreadHeap);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    platform::FreeHeapBlock(p, g_hThreadHeap);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    platform::FreeHeapBlock(p, g_hThreadHeap);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    platform::FreeHeapBlock(p, g_hThreadHeap);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    platform::FreeHeapBlock(p, g_hThreadHeap);
}
