/*
 * Checks that operator new takes memory from the heap installed for the calling thread,
 * g_hThreadHeap, and from the process heap when that is null. CThreadHeapScope installs a heap and
 * puts the previous one back when it ends, also when an exception leaves it. A block goes back to
 * the heap it came from, whatever heap is installed and whichever thread deletes it. When memory
 * runs out, the plain forms throw a CMemoryException by pointer and the nothrow forms return null.
 */
#include "base/thread_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/exceptions.h"
#include "platform/heap.h"

namespace {

// Allocations made while the program's static objects are built go through the replaced
// operator new before any thread heap exists.
const bool g_bStaticAllocationWorked = [] {
    // No test is running yet that could report a failure, so the result is kept in a flag that a
    // later test checks.
    auto p = std::make_unique<std::string>(100, 'x');
    return p->size() == 100 && platform::GetHeapOfBlock(p.get()) == GetProcessHeap();
}();

// Gives each test a heap of its own, so the block counts start at zero and contain only what the
// test puts there.
class ThreadHeapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_hHeap = HeapCreate(0, 0x40000, 0);
        ASSERT_NE(m_hHeap, nullptr);
    }
    void TearDown() override {
        // Null after a test that has destroyed the heap itself; destroying it twice must not
        // happen.
        if (m_hHeap != nullptr) {
            HeapDestroy(m_hHeap);
        }
    }
    size_t Blocks() const { return platform::GetHeapBlockCount(m_hHeap); }

    HANDLE m_hHeap = nullptr;
};

TEST_F(ThreadHeapTest, NewUsesTheInstalledHeapAndTheRunTimeHeapOtherwise) {
    ASSERT_EQ(g_hThreadHeap, nullptr);
    auto* pPlain = new int(1);
    EXPECT_EQ(platform::GetHeapOfBlock(pPlain), GetProcessHeap());
    delete pPlain;

    // Declared outside the scope, so the blocks can be deleted after their heap is no longer
    // installed.
    int* pArray;
    std::string* pString;
    {
        CThreadHeapScope scope(m_hHeap);
        EXPECT_EQ(g_hThreadHeap, m_hHeap);
        pArray = new int[10];
        pString = new std::string(200, 'y');  // its characters come from the heap too
    }
    EXPECT_EQ(g_hThreadHeap, nullptr);
    EXPECT_EQ(platform::GetHeapOfBlock(pArray), m_hHeap);
    EXPECT_EQ(platform::GetHeapOfBlock(pString), m_hHeap);
    // The array, the string object and its 200 characters, which are too long to be kept inside
    // the object.
    EXPECT_EQ(Blocks(), 3u);
    delete[] pArray;
    delete pString;
    EXPECT_EQ(Blocks(), 0u);
}

TEST_F(ThreadHeapTest, BlockFreedWithAnotherHeapInstalledReturnsToItsHeap) {
    HANDLE hOther = HeapCreate(0, 0, 0);
    std::vector<int>* pVector;
    {
        CThreadHeapScope scope(m_hHeap);
        pVector = new std::vector<int>(1000, 7);
    }
    // The vector object and its array of 1000 numbers.
    EXPECT_EQ(Blocks(), 2u);
    {
        CThreadHeapScope scope(hOther);
        delete pVector;
    }
    EXPECT_EQ(Blocks(), 0u);
    // Deleting must look for the owner of the block; going by the installed heap would have handed
    // it to hOther.
    EXPECT_EQ(platform::GetHeapBlockCount(hOther), 0u);
    HeapDestroy(hOther);
}

TEST_F(ThreadHeapTest, BlockFreedOnAnotherThreadReturnsToItsHeap) {
    std::vector<std::string*> strings;
    // Reserved before the scope begins. Growing inside it would take the vector's array from
    // m_hHeap and spoil the count of 200, which is two blocks for each of the 100 strings.
    strings.reserve(100);  // the vector itself stays on the run-time heap
    {
        CThreadHeapScope scope(m_hHeap);
        for (int i = 0; i < 100; ++i) {
            strings.push_back(new std::string(50 + i, 'z'));
        }
    }
    EXPECT_EQ(Blocks(), 200u);
    std::thread([&strings] {
        EXPECT_EQ(g_hThreadHeap, nullptr);  // a new thread starts on the run-time heap
        for (std::string* p : strings) {
            delete p;
        }
    }).join();
    EXPECT_EQ(Blocks(), 0u);
}

TEST_F(ThreadHeapTest, ScopeRestoresTheHeapWhenAnExceptionLeaves) {
    HANDLE hOther = HeapCreate(0, 0, 0);
    {
        CThreadHeapScope outer(m_hHeap);
        try {
            // Unwinding destroys inner before the handler is entered, so the outer heap is
            // installed again by the time the check below runs.
            CThreadHeapScope inner(hOther);
            EXPECT_EQ(g_hThreadHeap, hOther);
            throw std::runtime_error("leave");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(g_hThreadHeap, m_hHeap);
        {
            // A scope with 0 goes back to the process heap for a while inside another scope; its
            // end restores m_hHeap, not null.
            CThreadHeapScope process(0);
            EXPECT_EQ(g_hThreadHeap, nullptr);
        }
        EXPECT_EQ(g_hThreadHeap, m_hHeap);
    }
    EXPECT_EQ(g_hThreadHeap, nullptr);
    HeapDestroy(hOther);
}

TEST(ThreadHeapFailureTest, FailedAllocationThrowsTheMemoryExceptionByPointer) {
    // The maximum size of 256 bytes makes the larger requests below fail reliably.
    HANDLE hSmall = HeapCreate(0, 0, 256);
    ASSERT_NE(hSmall, nullptr);
    struct Case {
        const char* pszName;
        void* (*pfnAllocate)();
    };
    const Case cases[] = {
        {"new", [] { return static_cast<void*>(new char[1024]); }},
        {"new[]", [] { return static_cast<void*>(new std::int64_t[512]); }},
        {"aligned new",
         [] {
             // An alignment of 64 is above the default one, so the compiler calls the aligned form
             // of operator new.
             struct alignas(64) Big {
                 char bytes[4096];
             };
             return static_cast<void*>(new Big);
         }},
    };
    for (const Case& c : cases) {
        bool bCaught = false;
        try {
            CThreadHeapScope scope(hSmall);
            c.pfnAllocate();
        } catch (CMemoryException* e) {
            bCaught = true;
            e->Delete();
        }
        EXPECT_TRUE(bCaught) << c.pszName;
        // The exception also passed through the scope, which must have removed the small heap.
        EXPECT_EQ(g_hThreadHeap, nullptr) << c.pszName;
    }
    HeapDestroy(hSmall);
}

TEST(ThreadHeapFailureTest, NothrowFormsReturnNull) {
    HANDLE hSmall = HeapCreate(0, 0, 256);
    void* pPlain;
    void* pArray;
    void* pAligned;
    {
        CThreadHeapScope scope(hSmall);
        // The results are only stored here and checked after the scope, because the test framework
        // may allocate memory itself and would then do so from the tiny heap.
        pPlain = ::operator new(1024, std::nothrow);
        pArray = new (std::nothrow) char[1024];
        pAligned = ::operator new(1024, std::align_val_t(128), std::nothrow);
    }
    EXPECT_EQ(pPlain, nullptr);
    EXPECT_EQ(pArray, nullptr);
    EXPECT_EQ(pAligned, nullptr);
    HeapDestroy(hSmall);
}

TEST_F(ThreadHeapTest, AlignedNewIsAlignedAndOwned) {
    struct alignas(256) Aligned {
        int n;
    };
    Aligned* p;
    {
        CThreadHeapScope scope(m_hHeap);
        p = new Aligned{5};
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u);
    // The owner has to be found from the aligned address as well, or delete could not return the
    // block.
    EXPECT_EQ(platform::GetHeapOfBlock(p), m_hHeap);
    delete p;
    EXPECT_EQ(Blocks(), 0u);
}

TEST_F(ThreadHeapTest, DestroyingTheHeapReleasesWhatWasNeverFreed) {
    // What a worker does when it ends: its heap goes with everything still in it.
    {
        CThreadHeapScope scope(m_hHeap);
        for (int i = 0; i < 50; ++i) {
            new std::string(100, 'w');  // deliberately not deleted
        }
    }
    // Two blocks for each of the 50 strings: the object and its characters.
    EXPECT_EQ(Blocks(), 100u);
    EXPECT_TRUE(HeapDestroy(m_hHeap));
    // Tells TearDown that the heap is already gone.
    m_hHeap = nullptr;
}

TEST(ThreadHeapLifetimeTest, StaticInitialisationAndThreadExitAllocate) {
    EXPECT_TRUE(g_bStaticAllocationWorked);
    // A thread-local object freed at thread exit, after the thread's own code has returned.
    std::thread([] {
        // Its destructor runs after the lambda has returned, so operator delete has to work that
        // late in the life of a thread. There is nothing to compare; the test passes when the join
        // returns normally.
        thread_local std::unique_ptr<std::string> tls;
        tls = std::make_unique<std::string>(300, 'q');
    }).join();
}

}  // namespace
