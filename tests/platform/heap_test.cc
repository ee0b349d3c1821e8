#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/exceptions.h"

namespace {

// Destroys the heap at the end of a test, whatever happens.
class HeapOwner {
  public:
    explicit HeapOwner(SIZE_T nMaximum = 0) : m_hHeap(HeapCreate(0, 0x40000, nMaximum)) {}
    ~HeapOwner() {
        if (m_hHeap != nullptr) {
            HeapDestroy(m_hHeap);
        }
    }
    HANDLE Get() const { return m_hHeap; }
    HANDLE Release() {
        HANDLE h = m_hHeap;
        m_hHeap = nullptr;
        return h;
    }

  private:
    HANDLE m_hHeap;
};

bool IsAligned(const void* p, uintptr_t nAlignment) {
    return (reinterpret_cast<uintptr_t>(p) & (nAlignment - 1)) == 0;
}

TEST(HeapTest, BlocksHaveTheirSizeAndAlignment) {
    HeapOwner heap;
    ASSERT_NE(heap.Get(), nullptr);
    const SIZE_T sizes[] = {0, 1, 15, 16, 17, 100, 4096, 1 << 20};
    std::vector<void*> blocks;
    SIZE_T nTotal = 0;
    for (SIZE_T n : sizes) {
        void* p = HeapAlloc(heap.Get(), 0, n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_TRUE(IsAligned(p, 16)) << n;
        EXPECT_EQ(HeapSize(heap.Get(), 0, p), n);
        EXPECT_EQ(platform::GetHeapOfBlock(p), heap.Get());
        memset(p, 0xAB, n);  // the whole block is usable
        blocks.push_back(p);
        nTotal += n;
    }
    EXPECT_EQ(platform::GetHeapBlockCount(heap.Get()), blocks.size());
    EXPECT_EQ(platform::GetHeapBytesInUse(heap.Get()), nTotal);
    for (void* p : blocks) {
        EXPECT_TRUE(HeapFree(heap.Get(), 0, p));
    }
    EXPECT_EQ(platform::GetHeapBlockCount(heap.Get()), 0u);
    EXPECT_EQ(platform::GetHeapBytesInUse(heap.Get()), 0u);
}

TEST(HeapTest, ZeroMemoryFlagClearsTheBlock) {
    HeapOwner heap;
    auto* p = static_cast<unsigned char*>(HeapAlloc(heap.Get(), HEAP_ZERO_MEMORY, 300));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(p[i], 0) << i;
    }
}

TEST(HeapTest, ReAllocKeepsTheContentsInTheOwningHeap) {
    HeapOwner owner;
    HeapOwner other;
    auto* p = static_cast<char*>(HeapAlloc(owner.Get(), 0, 10));
    memcpy(p, "0123456789", 10);
    // The block stays in its own heap even when another handle is named.
    auto* q = static_cast<char*>(HeapReAlloc(other.Get(), HEAP_ZERO_MEMORY, p, 20));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(memcmp(q, "0123456789", 10), 0);
    for (int i = 10; i < 20; ++i) {
        EXPECT_EQ(q[i], 0);
    }
    EXPECT_EQ(HeapSize(owner.Get(), 0, q), 20u);
    EXPECT_EQ(platform::GetHeapOfBlock(q), owner.Get());
    EXPECT_EQ(platform::GetHeapBlockCount(owner.Get()), 1u);
    EXPECT_EQ(platform::GetHeapBlockCount(other.Get()), 0u);

    // In place only: growing fails and leaves the block alone, shrinking works.
    EXPECT_EQ(HeapReAlloc(owner.Get(), HEAP_REALLOC_IN_PLACE_ONLY, q, 40), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(HeapReAlloc(owner.Get(), HEAP_REALLOC_IN_PLACE_ONLY, q, 5), q);
    EXPECT_EQ(HeapSize(owner.Get(), 0, q), 5u);
    EXPECT_EQ(platform::GetHeapBytesInUse(owner.Get()), 5u);
    EXPECT_EQ(HeapReAlloc(owner.Get(), 0, nullptr, 5), nullptr);
}

TEST(HeapTest, FreeThroughAnotherHandleReturnsTheBlockToItsHeap) {
    HeapOwner owner;
    HeapOwner other;
    void* p = HeapAlloc(owner.Get(), 0, 64);
    void* q = HeapAlloc(other.Get(), 0, 64);
    EXPECT_TRUE(HeapFree(other.Get(), 0, p));
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, q));
    EXPECT_EQ(platform::GetHeapBlockCount(owner.Get()), 0u);
    EXPECT_EQ(platform::GetHeapBlockCount(other.Get()), 0u);
}

TEST(HeapTest, BlocksFreedOnOtherThreadsReturnToTheirHeap) {
    HeapOwner heap;
    constexpr int kThreads = 4;
    constexpr int kBlocksPerThread = 2000;
    std::vector<std::vector<void*>> blocks(kThreads);
    for (auto& list : blocks) {
        for (int i = 0; i < kBlocksPerThread; ++i) {
            list.push_back(HeapAlloc(heap.Get(), 0, static_cast<SIZE_T>(8 + i % 200)));
        }
    }
    // Each thread frees its share while also allocating and freeing in the same heap, so the
    // heap's list is changed from several threads at once.
    std::vector<std::thread> threads;
    for (auto& list : blocks) {
        threads.emplace_back([&list, h = heap.Get()] {
            for (void* p : list) {
                HeapFree(h, 0, p);
                HeapFree(h, 0, HeapAlloc(h, 0, 32));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(platform::GetHeapBlockCount(heap.Get()), 0u);
    EXPECT_EQ(platform::GetHeapBytesInUse(heap.Get()), 0u);
}

TEST(HeapTest, DestroyFreesEveryBlockStillInTheHeap) {
    HANDLE h = HeapCreate(0, 0, 0);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_NE(HeapAlloc(h, 0, static_cast<SIZE_T>(i)), nullptr);
    }
    ASSERT_NE(platform::AllocateHeapBlock(h, 100, 256), nullptr);
    EXPECT_EQ(platform::GetHeapBlockCount(h), 1001u);
    // Nothing is freed one by one; a leak check of the sanitizer build would report any block
    // the destruction missed.
    EXPECT_TRUE(HeapDestroy(h));
}

TEST(HeapTest, MaximumSizeLimitsTheLiveBlocks) {
    HeapOwner heap(1024);
    void* p = HeapAlloc(heap.Get(), 0, 1000);
    ASSERT_NE(p, nullptr);
    SetLastError(0);
    EXPECT_EQ(HeapAlloc(heap.Get(), 0, 100), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_NE(HeapAlloc(heap.Get(), 0, 24), nullptr);  // exactly up to the maximum
    HeapFree(heap.Get(), 0, p);
    EXPECT_NE(HeapAlloc(heap.Get(), 0, 100), nullptr);
}

TEST(HeapTest, GenerateExceptionsThrowsTheMemoryException) {
    HeapOwner heap(64);
    bool bCaught = false;
    try {
        HeapAlloc(heap.Get(), HEAP_GENERATE_EXCEPTIONS, 128);
    } catch (CMemoryException* e) {
        bCaught = true;
        e->Delete();
    }
    EXPECT_TRUE(bCaught);
}

TEST(HeapTest, ProcessHeapIsUntrackedAndCannotBeDestroyed) {
    HANDLE hProcess = GetProcessHeap();
    ASSERT_NE(hProcess, nullptr);
    void* p = HeapAlloc(hProcess, 0, 50);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(platform::GetHeapOfBlock(p), hProcess);
    EXPECT_EQ(HeapSize(hProcess, 0, p), 50u);
    EXPECT_TRUE(HeapFree(hProcess, 0, p));
    EXPECT_FALSE(HeapDestroy(hProcess));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Handle 0 on the allocation road is the same run-time heap.
    void* q = platform::AllocateHeapBlock(nullptr, 10);
    EXPECT_EQ(platform::GetHeapOfBlock(q), hProcess);
    platform::FreeHeapBlock(q);
}

TEST(HeapTest, InvalidArguments) {
    EXPECT_EQ(HeapAlloc(nullptr, 0, 10), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(HeapDestroy(nullptr));
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, nullptr));
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, nullptr), static_cast<SIZE_T>(-1));
}

TEST(HeapTest, OverAlignedBlocks) {
    HeapOwner heap;
    for (size_t nAlignment : {32u, 64u, 4096u}) {
        void* p = platform::AllocateHeapBlock(heap.Get(), 100, nAlignment);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(IsAligned(p, nAlignment)) << nAlignment;
        EXPECT_EQ(HeapSize(heap.Get(), 0, p), 100u);
        memset(p, 1, 100);
        platform::FreeHeapBlock(p);
    }
    EXPECT_EQ(platform::AllocateHeapBlock(heap.Get(), 8, 48), nullptr);  // not a power of two
    EXPECT_EQ(platform::GetHeapBlockCount(heap.Get()), 0u);
}

TEST(HeapTest, ProcessHeapScopeOverridesTheGivenHeap) {
    HeapOwner heap;
    void* p;
    {
        platform::ProcessHeapScope outer;
        platform::ProcessHeapScope inner;
        p = platform::AllocateHeapBlock(heap.Get(), 16);
    }
    EXPECT_EQ(platform::GetHeapOfBlock(p), GetProcessHeap());
    platform::FreeHeapBlock(p);
    void* q = platform::AllocateHeapBlock(heap.Get(), 16);
    EXPECT_EQ(platform::GetHeapOfBlock(q), heap.Get());
    platform::FreeHeapBlock(q);
}

// A heap that reuses small blocks: what its installing thread frees comes back to it, a free
// by any other thread goes back the locked way, and the kept blocks stay the heap's until
// TrimHeap or HeapDestroy.
TEST(HeapTest, ReusingHeapKeepsSmallBlocksOfItsInstallingThread) {
    const HANDLE h = HeapCreate(HEAP_REUSE_SMALL_BLOCKS, 0, 0);
    ASSERT_NE(h, nullptr);
    // bKept: the freed block stays the heap's; bSameBlock: the second request gets it back.
    struct Case {
        size_t nFirst;
        size_t nSecond;
        bool bKept;
        bool bSameBlock;
    };
    const Case cases[] = {
        {0, 16, true, true},      {1, 16, true, true},        {24, 32, true, true},
        {33, 48, true, true},     {500, 512, true, true},     {16, 17, true, false},
        {513, 513, false, false}, {4096, 4096, false, false},
    };
    for (const Case& c : cases) {
        void* p = platform::AllocateHeapBlock(h, c.nFirst);
        ASSERT_NE(p, nullptr);
        memset(p, 0x5A, c.nFirst);
        EXPECT_EQ(HeapSize(h, 0, p), c.nFirst);
        platform::FreeHeapBlock(p, h);
        EXPECT_EQ(platform::GetHeapBlockCount(h), c.bKept ? 1u : 0u) << c.nFirst;
        void* q = platform::AllocateHeapBlock(h, c.nSecond);
        if (c.bKept) {
            EXPECT_EQ(q == p, c.bSameBlock) << c.nFirst << " then " << c.nSecond;
        }
        EXPECT_EQ(HeapSize(h, 0, q), c.nSecond);
        EXPECT_EQ(platform::GetHeapOfBlock(q), h);
        memset(q, 0xA5, c.nSecond);  // the whole requested size is usable
        platform::FreeHeapBlock(q, h);
        platform::TrimHeap(h);
        EXPECT_EQ(platform::GetHeapBlockCount(h), 0u) << c.nFirst;
        EXPECT_EQ(platform::GetHeapBytesInUse(h), 0u) << c.nFirst;
    }

    // Freed with another heap installed (or none): given back at once, nothing kept.
    void* p = platform::AllocateHeapBlock(h, 40);
    platform::FreeHeapBlock(p, nullptr);
    EXPECT_EQ(platform::GetHeapBlockCount(h), 0u);
    void* q = platform::AllocateHeapBlock(h, 40);
    std::thread([q] { platform::FreeHeapBlock(q, nullptr); }).join();
    EXPECT_EQ(platform::GetHeapBlockCount(h), 0u);

    // Kept blocks count as the heap's until they are trimmed; destroying the heap frees them
    // (the sanitizer build's leak check would report any it missed).
    std::vector<void*> blocks;
    for (size_t n = 1; n <= 512; n += 7) {
        blocks.push_back(platform::AllocateHeapBlock(h, n));
    }
    for (void* b : blocks) {
        platform::FreeHeapBlock(b, h);
    }
    EXPECT_EQ(platform::GetHeapBlockCount(h), blocks.size());
    platform::TrimHeap(h);
    EXPECT_EQ(platform::GetHeapBlockCount(h), 0u);
    for (void*& b : blocks) {
        b = platform::AllocateHeapBlock(h, 64);
    }
    for (void* b : blocks) {
        platform::FreeHeapBlock(b, h);
    }
    EXPECT_TRUE(HeapDestroy(h));
}

// What one heap keeps is bounded: freeing many small blocks keeps at most 64 KB of them.
TEST(HeapTest, ReusingHeapKeepsABoundedAmount) {
    const HANDLE h = HeapCreate(HEAP_REUSE_SMALL_BLOCKS, 0, 0);
    std::vector<void*> blocks;
    for (int i = 0; i < 10000; ++i) {
        blocks.push_back(platform::AllocateHeapBlock(h, 256));
    }
    for (void* b : blocks) {
        platform::FreeHeapBlock(b, h);
    }
    EXPECT_EQ(platform::GetHeapBytesInUse(h), 64u * 1024u);
    EXPECT_TRUE(HeapDestroy(h));
}

TEST(HeapDeathTest, FreeingAKeptBlockAgainStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            HANDLE h = HeapCreate(HEAP_REUSE_SMALL_BLOCKS, 0, 0);
            void* p = platform::AllocateHeapBlock(h, 24);
            platform::FreeHeapBlock(p, h);
            platform::FreeHeapBlock(p, h);
        },
        "freed twice");
}

TEST(HeapDeathTest, FreeingAPointerNoHeapMadeStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    alignas(16) char buffer[128] = {};
    EXPECT_DEATH(platform::FreeHeapBlock(buffer + 64), "not allocated by any heap");
}

#if defined(__SANITIZE_ADDRESS__)
TEST(HeapDeathTest, SanitizerReportsAWriteIntoTheHeader) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            HANDLE h = HeapCreate(0, 0, 0);
            auto* p = static_cast<volatile char*>(HeapAlloc(h, 0, 16));
            p[-1] = 'x';
        },
        "use-after-poison");
}

// A block of a reusing heap is as long as asked for, and a kept one cannot be touched.
TEST(HeapDeathTest, SanitizerReportsTouchingBeyondOrAfterAReusedBlock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            HANDLE h = HeapCreate(HEAP_REUSE_SMALL_BLOCKS, 0, 0);
            auto* p = static_cast<volatile char*>(platform::AllocateHeapBlock(h, 20));
            p[24] = 'x';
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            HANDLE h = HeapCreate(HEAP_REUSE_SMALL_BLOCKS, 0, 0);
            auto* p = static_cast<volatile char*>(platform::AllocateHeapBlock(h, 20));
            platform::FreeHeapBlock(const_cast<char*>(p), h);
            p[8] = 'x';
        },
        "use-after-poison");
}
#endif

}  // namespace
