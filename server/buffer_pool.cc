// Buffer blocks: a cache per thread, a bounded reserve for the process, the run-time heap.
#include "server/buffer_pool.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/exceptions.h"

namespace core {
namespace {

// The sizes kept for reuse (the streams use two; the rest goes straight to the heap).
constexpr int kSizeClasses = 4;

std::atomic<long> g_nAllocated{0};

// A stack of up to N blocks of one size.
template <int N>
struct BlockStack {
    size_t m_nBytes = 0;  // 0: the class is not in use yet
    int m_nCount = 0;
    BYTE* m_pBlocks[N];

    bool Push(BYTE* p) {
        if (m_nCount == N) {
            return false;
        }
        m_pBlocks[m_nCount++] = p;
        return true;
    }
    BYTE* Pop() { return m_nCount > 0 ? m_pBlocks[--m_nCount] : nullptr; }
};

// The class of nBytes in classes, made when there is a free one; NULL when all are taken.
template <int N>
BlockStack<N>* ClassOf(BlockStack<N> (&classes)[kSizeClasses], size_t nBytes) {
    for (BlockStack<N>& c : classes) {
        if (c.m_nBytes == nBytes) {
            return &c;
        }
        if (c.m_nBytes == 0) {
            c.m_nBytes = nBytes;
            return &c;
        }
    }
    return nullptr;
}

void FreeBlock(BYTE* p) {
    std::free(p);
    g_nAllocated.fetch_sub(1, std::memory_order_relaxed);
}

struct Reserve {
    std::mutex m_Lock;
    BlockStack<kBufferReserveBlocks> m_Classes[kSizeClasses];

    BYTE* Take(size_t nBytes) {
        std::lock_guard<std::mutex> lock(m_Lock);
        BlockStack<kBufferReserveBlocks>* pClass = ClassOf(m_Classes, nBytes);
        return pClass != nullptr ? pClass->Pop() : nullptr;
    }
    void GiveBack(BYTE* p, size_t nBytes) {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            BlockStack<kBufferReserveBlocks>* pClass = ClassOf(m_Classes, nBytes);
            if (pClass != nullptr && pClass->Push(p)) {
                return;
            }
        }
        FreeBlock(p);
    }
};

Reserve& TheReserve() {
    static auto* const s_pReserve = new Reserve;  // never destroyed: threads end after main
    return *s_pReserve;
}

struct ThreadCache {
    BlockStack<kBufferThreadCacheBlocks> m_Classes[kSizeClasses];

    ~ThreadCache() {
        for (BlockStack<kBufferThreadCacheBlocks>& c : m_Classes) {
            while (BYTE* p = c.Pop()) {
                TheReserve().GiveBack(p, c.m_nBytes);
            }
        }
    }
};

thread_local ThreadCache t_Cache;

}  // namespace

BYTE* TryTakeBufferBlock(size_t nBytes, bool bThreadCache) noexcept {
    if (bThreadCache) {
        if (BlockStack<kBufferThreadCacheBlocks>* pClass = ClassOf(t_Cache.m_Classes, nBytes)) {
            if (BYTE* p = pClass->Pop()) {
                return p;
            }
        }
    }
    if (BYTE* p = TheReserve().Take(nBytes)) {
        return p;
    }
    auto* p = static_cast<BYTE*>(std::malloc(nBytes));
    if (p != nullptr) {
        g_nAllocated.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

BYTE* TakeBufferBlock(size_t nBytes, bool bThreadCache) {
    BYTE* p = TryTakeBufferBlock(nBytes, bThreadCache);
    if (p == nullptr) {
        AfxThrowMemoryException();
    }
    return p;
}

void GiveBackBufferBlock(BYTE* pBlock, size_t nBytes, bool bThreadCache) noexcept {
    if (pBlock == nullptr) {
        return;
    }
    if (bThreadCache) {
        BlockStack<kBufferThreadCacheBlocks>* pClass = ClassOf(t_Cache.m_Classes, nBytes);
        if (pClass != nullptr && pClass->Push(pBlock)) {
            return;
        }
    }
    TheReserve().GiveBack(pBlock, nBytes);
}

long GetBufferBlocksAllocated() {
    return g_nAllocated.load(std::memory_order_relaxed);
}

}  // namespace core
