// Fibers over Boost.Context's fcontext, with mmap'd guarded stacks.
#include "platform/fiber.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace platform {

namespace {
constinit thread_local int t_nNoSwitchDepth = 0;
}  // namespace

void EnterNoSwitchRegion() {
    ++t_nNoSwitchDepth;
}

void LeaveNoSwitchRegion() {
    --t_nNoSwitchDepth;
}

int NoSwitchRegionDepth() {
    return t_nNoSwitchDepth;
}

}  // namespace platform

#if defined(PORTOLAN_HAVE_FIBERS)

#include <sys/mman.h>
#include <unistd.h>

#include <cxxabi.h>
#include <boost/context/detail/fcontext.hpp>

#if defined(__SANITIZE_ADDRESS__)
#define PORTOLAN_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PORTOLAN_FIBER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define PORTOLAN_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PORTOLAN_FIBER_TSAN 1
#endif
#endif

#if defined(PORTOLAN_FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(PORTOLAN_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

namespace ctx = boost::context::detail;

// The C++ run-time's per-thread exception record (libsupc++'s __cxa_eh_globals): the list of
// exceptions being handled and the count of those in flight. Each fiber keeps its own.
struct ExceptionGlobals {
    void* pCaughtExceptions;
    unsigned int nUncaughtExceptions;
};

ExceptionGlobals* CurrentExceptionGlobals() {
    return reinterpret_cast<ExceptionGlobals*>(__cxxabiv1::__cxa_get_globals());
}

struct FiberObject {
    ctx::fcontext_t context = nullptr;  // saved while the fiber is suspended
    LPFIBER_START_ROUTINE pfnStart = nullptr;
    LPVOID pParameter = nullptr;
    void* pMapping = nullptr;  // guard page + stack; NULL for a thread's own fiber
    size_t nMappingSize = 0;
    size_t nGuardSize = 0;
    bool bThreadFiber = false;
    bool bFinished = false;
    ExceptionGlobals exceptions{nullptr, 0};
    // While packed (PackFiberStack): the live bytes of the stack, from pPackedFrom to its top.
    void* pPacked = nullptr;
    char* pPackedFrom = nullptr;
    size_t nPacked = 0;
#if defined(PORTOLAN_FIBER_ASAN)
    void* pFakeStack = nullptr;
    const void* pStackBottom = nullptr;  // what AddressSanitizer knows as the stack
    size_t nStackSize = 0;
#endif
#if defined(PORTOLAN_FIBER_TSAN)
    // ThreadSanitizer's record of this fiber: its own for a created fiber, the thread's for a
    // converted thread. A switch to it also orders everything before the switch before what
    // runs after it.
    void* pTsanFiber = nullptr;
#endif

    char* StackLow() const {
        return static_cast<char*>(pMapping) + nGuardSize;
    }
    size_t StackSize() const {
        return nMappingSize - nGuardSize;
    }
    char* StackTop() const {
        return static_cast<char*>(pMapping) + nMappingSize;
    }
};

// The running fiber of this thread (NULL when the thread is not a fiber). Constant-initialised
// and without a destructor.
constinit thread_local FiberObject* t_pRunning = nullptr;

size_t PageSize() {
    static const size_t s_nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return s_nPage;
}

size_t StackSizeFor(SIZE_T dwRequested) {
    size_t nSize = dwRequested < MIN_FIBER_STACK_SIZE ? MIN_FIBER_STACK_SIZE : dwRequested;
#if defined(PORTOLAN_FIBER_ASAN) || defined(PORTOLAN_FIBER_TSAN)
    nSize *= 4;  // instrumented frames are much larger
#endif
    const size_t nPage = PageSize();
    return (nSize + nPage - 1) / nPage * nPage;
}

[[noreturn]] void Fatal(const char* pszWhat) {
    std::fprintf(stderr, "fiber: %s\n", pszWhat);
    std::abort();
}

// Trimming keeps the bytes just below a suspended fiber's saved stack pointer (the red zone)
// too. Packing need not: the switch saved every register at and above that pointer, and nothing
// of the fiber runs below it before it is resumed.
constexpr size_t kRedZone = 128;

// Copies stack words as they are. The sanitizers must not look: a stack holds the poisoned
// red zones of its frames. Volatile, so that no compiler makes it a memcpy call (which the
// sanitizers intercept).
__attribute__((no_sanitize_address, no_sanitize_thread, noinline)) void CopyStackWords(
    void* pTo, const void* pFrom, size_t nBytes) {
    auto* pDst = static_cast<volatile uint64_t*>(pTo);
    const auto* pSrc = static_cast<const volatile uint64_t*>(pFrom);
    for (size_t i = 0; i < nBytes / sizeof(uint64_t); ++i) {
        pDst[i] = pSrc[i];
    }
}

// Puts a packed stack's bytes back where they were, before the fiber runs again.
void Unpack(FiberObject* pFiber) {
    if (pFiber->pPacked == nullptr) {
        return;
    }
    CopyStackWords(pFiber->pPackedFrom, pFiber->pPacked, pFiber->nPacked);
    std::free(pFiber->pPacked);
    pFiber->pPacked = nullptr;
    pFiber->pPackedFrom = nullptr;
    pFiber->nPacked = 0;
}

// Announces the switch to target (nullptr fake-stack slot: the running fiber ends). Nothing
// instrumented may run between this and the jump.
void BeginSwitch([[maybe_unused]] FiberObject* pFrom, [[maybe_unused]] FiberObject* pTo,
                 [[maybe_unused]] bool bFromEnds) {
#if defined(PORTOLAN_FIBER_ASAN)
    __sanitizer_start_switch_fiber(bFromEnds ? nullptr : &pFrom->pFakeStack, pTo->pStackBottom,
                                   pTo->nStackSize);
#endif
#if defined(PORTOLAN_FIBER_TSAN)
    __tsan_switch_to_fiber(pTo->pTsanFiber, 0);
#endif
}

// Completes a switch on the resumed side; pFrom is the fiber that switched here.
void EndSwitch([[maybe_unused]] FiberObject* pSelf, [[maybe_unused]] FiberObject* pFrom) {
#if defined(PORTOLAN_FIBER_ASAN)
    const void* pOldBottom = nullptr;
    size_t nOldSize = 0;
    __sanitizer_finish_switch_fiber(pSelf->pFakeStack, &pOldBottom, &nOldSize);
    if (pFrom != nullptr && pFrom->bThreadFiber) {
        // A thread's own stack is known to the sanitizer only this way.
        pFrom->pStackBottom = pOldBottom;
        pFrom->nStackSize = nOldSize;
    }
#endif
}

// Where a new fiber begins: t.data is the fiber that switched here the first time.
void FiberEntry(ctx::transfer_t t) {
    FiberObject* pSelf = t_pRunning;
    auto* pFrom = static_cast<FiberObject*>(t.data);
    pFrom->context = t.fctx;
    EndSwitch(pSelf, pFrom);
    *CurrentExceptionGlobals() = ExceptionGlobals{nullptr, 0};
    pSelf->pfnStart(pSelf->pParameter);
    Fatal("a fiber's start routine returned");
}

void SwitchFiber(FiberObject* pSelf, FiberObject* pTo) {
    Unpack(pTo);
    pSelf->exceptions = *CurrentExceptionGlobals();
    t_pRunning = pTo;
    BeginSwitch(pSelf, pTo, false);
    const ctx::transfer_t t = ctx::jump_fcontext(pTo->context, pSelf);
    auto* pFrom = static_cast<FiberObject*>(t.data);
    pFrom->context = t.fctx;
    EndSwitch(pSelf, pFrom);
    *CurrentExceptionGlobals() = pSelf->exceptions;
}

}  // namespace

LPVOID CreateFiber(SIZE_T dwStackSize, LPFIBER_START_ROUTINE lpStartAddress, LPVOID lpParameter) {
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t nStack = StackSizeFor(dwStackSize);
    const size_t nGuard = PageSize();
    void* pMapping = mmap(nullptr, nStack + nGuard, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (pMapping == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (mprotect(pMapping, nGuard, PROT_NONE) != 0) {
        munmap(pMapping, nStack + nGuard);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* pFiber = static_cast<FiberObject*>(std::malloc(sizeof(FiberObject)));
    if (pFiber == nullptr) {
        munmap(pMapping, nStack + nGuard);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    new (pFiber) FiberObject;
    pFiber->pfnStart = lpStartAddress;
    pFiber->pParameter = lpParameter;
    pFiber->pMapping = pMapping;
    pFiber->nMappingSize = nStack + nGuard;
    pFiber->nGuardSize = nGuard;
#if defined(PORTOLAN_FIBER_ASAN)
    pFiber->pStackBottom = pFiber->StackLow();
    pFiber->nStackSize = pFiber->StackSize();
#endif
#if defined(PORTOLAN_FIBER_TSAN)
    pFiber->pTsanFiber = __tsan_create_fiber(0);
#endif
    // fcontext takes the top of the stack (it grows downwards) and the usable size.
    pFiber->context = ctx::make_fcontext(pFiber->StackLow() + pFiber->StackSize(),
                                         pFiber->StackSize(), &FiberEntry);
    return pFiber;
}

void DeleteFiber(LPVOID lpFiber) {
    auto* pFiber = static_cast<FiberObject*>(lpFiber);
    if (pFiber == nullptr) {
        return;
    }
    if (pFiber == t_pRunning) {
        Fatal("DeleteFiber on the running fiber");
    }
    if (pFiber->bThreadFiber) {
        return;  // a thread's own fiber goes with ConvertFiberToThread
    }
#if defined(PORTOLAN_FIBER_ASAN)
    // Frames that never returned leave poisoned shadow behind; the pages may be mapped again.
    __asan_unpoison_memory_region(pFiber->StackLow(), pFiber->StackSize());
#endif
#if defined(PORTOLAN_FIBER_TSAN)
    __tsan_destroy_fiber(pFiber->pTsanFiber);
#endif
    std::free(pFiber->pPacked);
    munmap(pFiber->pMapping, pFiber->nMappingSize);
    pFiber->~FiberObject();
    std::free(pFiber);
}

LPVOID ConvertThreadToFiber(LPVOID lpParameter) {
    if (t_pRunning != nullptr) {
        return t_pRunning;
    }
    auto* pFiber = static_cast<FiberObject*>(std::malloc(sizeof(FiberObject)));
    if (pFiber == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    new (pFiber) FiberObject;
    pFiber->pParameter = lpParameter;
    pFiber->bThreadFiber = true;
#if defined(PORTOLAN_FIBER_TSAN)
    pFiber->pTsanFiber = __tsan_get_current_fiber();
#endif
    t_pRunning = pFiber;
    return pFiber;
}

BOOL ConvertFiberToThread() {
    FiberObject* pFiber = t_pRunning;
    if (pFiber == nullptr || !pFiber->bThreadFiber) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_pRunning = nullptr;
    pFiber->~FiberObject();
    std::free(pFiber);
    return TRUE;
}

void SwitchToFiber(LPVOID lpFiber) {
    if (platform::kChecksNoSwitchRegions && platform::NoSwitchRegionDepth() > 0) {
        Fatal("a fiber switch inside a registry snapshot or transaction");
    }
    FiberObject* pSelf = t_pRunning;
    auto* pTo = static_cast<FiberObject*>(lpFiber);
    if (pSelf == nullptr) {
        Fatal("SwitchToFiber from a thread that is not a fiber");
    }
    if (pTo == pSelf) {
        return;
    }
    if (pTo == nullptr || pTo->bFinished) {
        Fatal("SwitchToFiber to a fiber that ended");
    }
    SwitchFiber(pSelf, pTo);
}

LPVOID GetCurrentFiber() {
    return t_pRunning;
}

LPVOID GetFiberData() {
    return t_pRunning != nullptr ? t_pRunning->pParameter : nullptr;
}

namespace platform {

BOOL AreFibersAvailable() {
    return TRUE;
}

void ExitToFiber(LPVOID lpFiber) {
    FiberObject* pSelf = t_pRunning;
    auto* pTo = static_cast<FiberObject*>(lpFiber);
    if (pSelf == nullptr || pTo == nullptr || pTo == pSelf || pTo->bFinished) {
        Fatal("ExitToFiber without a fiber to go to");
    }
    Unpack(pTo);
    pSelf->bFinished = true;
    t_pRunning = pTo;
    BeginSwitch(pSelf, pTo, true);
    ctx::jump_fcontext(pTo->context, pSelf);
    Fatal("a fiber that ended was resumed");
}

SIZE_T GetFiberStackSize(LPVOID lpFiber) {
    const auto* pFiber = static_cast<const FiberObject*>(lpFiber);
    return pFiber == nullptr || pFiber->bThreadFiber ? 0 : pFiber->StackSize();
}

SIZE_T TrimFiberStack(LPVOID lpFiber) {
    auto* pFiber = static_cast<FiberObject*>(lpFiber);
    if (pFiber == nullptr || pFiber->bThreadFiber || pFiber->bFinished || pFiber == t_pRunning ||
        pFiber->context == nullptr || pFiber->pPacked != nullptr) {
        return 0;
    }
    // The saved context lies at the suspended fiber's stack pointer.
    const uintptr_t nLow = reinterpret_cast<uintptr_t>(pFiber->StackLow());
    const uintptr_t nSaved = reinterpret_cast<uintptr_t>(pFiber->context);
    if (nSaved < nLow + kRedZone) {
        return 0;
    }
    const uintptr_t nEnd = (nSaved - kRedZone) & ~(static_cast<uintptr_t>(PageSize()) - 1);
    if (nEnd <= nLow) {
        return 0;
    }
    const size_t nBytes = static_cast<size_t>(nEnd - nLow);
    if (madvise(pFiber->StackLow(), nBytes, MADV_DONTNEED) != 0) {
        return 0;
    }
    return nBytes;
}

SIZE_T PackFiberStack(LPVOID lpFiber, SIZE_T nLimit) {
    auto* pFiber = static_cast<FiberObject*>(lpFiber);
    if (pFiber == nullptr || pFiber->bThreadFiber || pFiber->bFinished || pFiber == t_pRunning ||
        pFiber->context == nullptr || pFiber->pPacked != nullptr) {
        return 0;
    }
    char* const pFrom = static_cast<char*>(pFiber->context);
    if (pFrom < pFiber->StackLow()) {
        return 0;
    }
    const size_t nBytes = static_cast<size_t>(pFiber->StackTop() - pFrom);
    if (nBytes > nLimit || nBytes % sizeof(uint64_t) != 0) {
        return 0;
    }
    void* pImage = std::malloc(nBytes);
    if (pImage == nullptr) {
        return 0;
    }
    CopyStackWords(pImage, pFrom, nBytes);
    if (madvise(pFiber->StackLow(), pFiber->StackSize(), MADV_DONTNEED) != 0) {
        std::free(pImage);
        return 0;
    }
    pFiber->pPacked = pImage;
    pFiber->pPackedFrom = pFrom;
    pFiber->nPacked = nBytes;
    return nBytes;
}

SIZE_T GetFiberPackedBytes(LPVOID lpFiber) {
    const auto* pFiber = static_cast<const FiberObject*>(lpFiber);
    return pFiber != nullptr ? pFiber->nPacked : 0;
}

SIZE_T GetFiberResidentBytes(LPVOID lpFiber) {
    const auto* pFiber = static_cast<const FiberObject*>(lpFiber);
    if (pFiber == nullptr || pFiber->bThreadFiber) {
        return 0;
    }
    const size_t nPage = PageSize();
    const size_t nPages = pFiber->StackSize() / nPage;
    std::vector<unsigned char> resident(nPages);
    if (mincore(pFiber->StackLow(), pFiber->StackSize(), resident.data()) != 0) {
        return 0;
    }
    size_t nCount = 0;
    for (const unsigned char c : resident) {
        nCount += c & 1;
    }
    return nCount * nPage;
}

}  // namespace platform

#else  // no Boost.Context: no fibers

LPVOID CreateFiber(SIZE_T, LPFIBER_START_ROUTINE, LPVOID) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

void DeleteFiber(LPVOID) {}

LPVOID ConvertThreadToFiber(LPVOID) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

BOOL ConvertFiberToThread() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

void SwitchToFiber(LPVOID) {
    std::fprintf(stderr, "fiber: this build has no fibers\n");
    std::abort();
}

LPVOID GetCurrentFiber() {
    return nullptr;
}

LPVOID GetFiberData() {
    return nullptr;
}

namespace platform {

BOOL AreFibersAvailable() {
    return FALSE;
}

void ExitToFiber(LPVOID) {
    std::fprintf(stderr, "fiber: this build has no fibers\n");
    std::abort();
}

SIZE_T GetFiberStackSize(LPVOID) {
    return 0;
}

SIZE_T TrimFiberStack(LPVOID) {
    return 0;
}

SIZE_T PackFiberStack(LPVOID, SIZE_T) {
    return 0;
}

SIZE_T GetFiberPackedBytes(LPVOID) {
    return 0;
}

SIZE_T GetFiberResidentBytes(LPVOID) {
    return 0;
}

}  // namespace platform

#endif
