/*
 * Checks that a growable text buffer remains a valid CString while it is filled, resized, copied
 * and changed through the string interface. ExpectValid states the shared rules and runs after
 * most changes. An append that does not fit gives a new capacity of the current length plus the
 * larger of the step and the characters needed. A buffer with capacity 0 owns no storage and
 * points at the block shared by empty strings, which must not be written to.
 */
#include "base/text_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace {

// The shared empty block of the string class (every empty CString points at it).
LPCSTR SharedEmpty() {
    // Static, so that the returned pointer stays valid after the function has returned.
    static const CString empty;
    return empty;
}

// The invariants that make a text buffer a valid CString at every moment.
void ExpectValid(const CTextBuffer& buf) {
    // The ASSERT forms leave the helper at once, so the terminator is not looked up with a length
    // that is negative or beyond the capacity.
    ASSERT_GE(buf.GetLength(), 0);
    ASSERT_LE(buf.GetLength(), buf.GetCapacity());
    EXPECT_EQ(buf.GetData()[buf.GetLength()], 0);
    if (buf.GetCapacity() == 0) {
        // Without storage of its own the buffer has to use the shared block; any other pointer
        // would mean that something was allocated or is no longer owned.
        EXPECT_EQ(buf.GetData(), SharedEmpty());
    }
    EXPECT_EQ(buf.GetAllocLength(), buf.GetCapacity());
}

TEST(TextBufferTest, InitSetsCapacityAndStep) {
    struct Case {
        int nInitial;
        int nGrowBy;
        int nCapacity;
        int nStep;
    };
    // A step of -1 takes over the initial size: 128 gives step 128. A negative initial size counts
    // as 0. An explicit step is kept as given, also 64 with no initial storage, and 0 stays 0.
    const Case cases[] = {
        {0, -1, 0, 0},       {-5, -1, 0, 0},       {0, 64, 0, 64},
        {128, -1, 128, 128}, {512, 512, 512, 512}, {16, 0, 16, 0},
    };
    for (const Case& c : cases) {
        CTextBuffer buf;
        buf.Init(c.nInitial, c.nGrowBy);
        EXPECT_EQ(buf.GetCapacity(), c.nCapacity) << c.nInitial << "," << c.nGrowBy;
        EXPECT_EQ(buf.GetGrowBy(), c.nStep) << c.nInitial << "," << c.nGrowBy;
        EXPECT_EQ(buf.GetLength(), 0);
        ExpectValid(buf);
    }
}

TEST(TextBufferTest, GrowthIsLinearByTheStep) {
    // Each row: initial size, step, sizes appended one after the other, capacity after each.
    struct Case {
        int nInitial;
        int nGrowBy;
        std::vector<int> appends;
        std::vector<int> capacities;
    };
    // In the last row the second append finds length 500 and needs 500 more; the step is larger,
    // so the capacity becomes 500 + 512 = 1012. The third needs 600, more than the step, and gives
    // 1000 + 600 = 1600. The step is added to the length, not to the old capacity, which would
    // have given 1024.
    const Case cases[] = {
        // Init(0), step 0: grows exactly to what is needed.
        {0, -1, {5, 1}, {5, 6}},
        // The step wins when it is larger than what is needed.
        {0, 10, {3, 7, 1}, {10, 10, 20}},
        // What is needed wins when it is larger than the step.
        {4, 4, {3, 9, 2}, {4, 12, 16}},
        {512, 512, {500, 500, 600}, {512, 1012, 1600}},
    };
    for (const Case& c : cases) {
        CTextBuffer buf(c.nInitial, c.nGrowBy);
        std::string expected;
        for (size_t i = 0; i < c.appends.size(); ++i) {
            // Each append uses its own letter, so text lost or misplaced by a reallocation shows
            // up in the final comparison.
            const std::string piece(static_cast<size_t>(c.appends[i]), static_cast<char>('a' + i));
            buf.Append(piece.data(), static_cast<int>(piece.size()));
            expected += piece;
            EXPECT_EQ(buf.GetCapacity(), c.capacities[i]) << "row " << c.nInitial << " step " << i;
            ExpectValid(buf);
        }
        EXPECT_EQ(buf.View(), expected);
    }
}

TEST(TextBufferTest, AppendCharGrowsByAtLeastOne) {
    // With step 0 the growth still has to make room for the one character, so the capacity follows
    // the length: 1, 2, 3.
    CTextBuffer zero(0, 0);
    for (int i = 0; i < 3; ++i) {
        zero.AppendChar('x');
        EXPECT_EQ(zero.GetCapacity(), i + 1);
        ExpectValid(zero);
    }
    CTextBuffer stepped(0, 8);
    stepped.AppendChar('a');
    EXPECT_EQ(stepped.GetCapacity(), 8);
    // Seven of these fill the block behind the 'a'; the eighth finds length 8 at capacity 8 and
    // forces the growth.
    for (int i = 0; i < 8; ++i) {
        stepped.AppendChar('b');
    }
    EXPECT_EQ(stepped.GetCapacity(), 16);  // length 8 + step 8
    EXPECT_EQ(stepped.View(), "abbbbbbbb");
    ExpectValid(stepped);
}

TEST(TextBufferTest, EmptyAppendsAllocateNothing) {
    CTextBuffer buf(0);
    buf.Append("abc", 0);
    // A null source counts as nothing to append even when a positive count comes with it.
    buf.Append(nullptr, 5);
    buf.Append(static_cast<LPCSTR>(nullptr));
    buf.Append("");
    buf.Append("abc", -3);
    EXPECT_EQ(buf.GetCapacity(), 0);
    EXPECT_EQ(buf.GetData(), SharedEmpty());
    buf.SetLength(7);  // never writes into the shared block
    EXPECT_EQ(buf.GetLength(), 0);
    EXPECT_EQ(SharedEmpty()[0], 0);
    ExpectValid(buf);
}

TEST(TextBufferTest, AppendKeepsNulBytesAndCountsThem) {
    CTextBuffer buf(4);
    buf.Append("a\0b", 3);
    buf.Append(CString("c\0d", 3));
    EXPECT_EQ(buf.GetLength(), 6);
    // Compared as six counted bytes, because a comparison with a plain literal would end at the
    // first NUL.
    EXPECT_EQ(std::string(buf.GetData(), 6), std::string("a\0bc\0d", 6));
    ExpectValid(buf);
}

TEST(TextBufferTest, GrowLetsCallersWriteDirectly) {
    CTextBuffer buf(4, 0);
    buf.Append("ab");
    const int n = 10;
    if (buf.GetLength() + n > buf.GetCapacity()) {
        // Grow takes the number of characters to be added, not a new capacity: length 2 plus 10
        // gives 12 with step 0.
        buf.Grow(n);
    }
    EXPECT_EQ(buf.GetCapacity(), 12);
    std::memcpy(buf.GetData() + buf.GetLength(), "0123456789", 10);
    // Bytes written directly belong to the text only once SetLength has been told about them.
    buf.SetLength(buf.GetLength() + n);
    EXPECT_EQ(buf.View(), "ab0123456789");
    buf.SetLength(100);  // clamped to the capacity
    EXPECT_EQ(buf.GetLength(), 12);
    buf.SetLength(-4);
    EXPECT_EQ(buf.GetLength(), 0);
    EXPECT_EQ(buf.GetCapacity(), 12);  // emptying for reuse keeps the storage
    ExpectValid(buf);
}

TEST(TextBufferTest, AppendFromItselfSurvivesReallocation) {
    // Step 0 leaves no spare room, so each doubling has to reallocate while the source lies in the
    // block being replaced. That block must stay readable until the copy is done. Five doublings
    // turn 3 characters into 3 * 32 = 96.
    CTextBuffer buf(0, 0);
    buf.Append("abc");
    for (int i = 0; i < 5; ++i) {
        buf.Append(buf.GetData(), buf.GetLength());
        ExpectValid(buf);
    }
    EXPECT_EQ(buf.GetLength(), 3 * 32);
    // The source may also start inside the text; with length 96 and no room left, this append
    // moves the block too.
    buf.Append(buf.GetData() + 1, 2);
    EXPECT_EQ(buf.Right(2), "bc");
}

TEST(TextBufferTest, FailedGrowthKeepsContents) {
    CTextBuffer buf(16);
    buf.Append("keep me");
    LPCSTR const pBefore = buf.GetData();
    bool bThrown = false;
    try {
        // The length is 7, so the sum exceeds INT_MAX. This has to be noticed before the source is
        // read, as "x" has far fewer bytes than the count claims.
        buf.Append("x", INT_MAX - 2);  // more than an int length can hold
    } catch (CMemoryException* e) {
        bThrown = true;
        // The exception is thrown by pointer, so the handler has to release it.
        e->Delete();
    }
    EXPECT_TRUE(bThrown);
    EXPECT_EQ(buf.GetData(), pBefore);
    EXPECT_EQ(buf.View(), "keep me");
    ExpectValid(buf);
}

TEST(TextBufferTest, StringOperationsReadAndChangeTheBuffer) {
    CTextBuffer buf(8, 8);
    buf.Append("Hello, ");
    buf += "World";
    buf += '!';
    const CString& asString = buf;
    EXPECT_EQ(asString, "Hello, World!");
    EXPECT_EQ(buf.Find("World"), 7);
    EXPECT_EQ(buf.Mid(7, 5), "World");
    EXPECT_EQ(CString("x") + buf, "xHello, World!");
    EXPECT_STREQ(static_cast<LPCSTR>(buf), "Hello, World!");

    // Changes made through the string interface leave a valid buffer to append to.
    buf.MakeUpper();
    // The qualified name calls the base class operator, which bypasses the buffer's own += and so
    // tests growth done by the string class.
    buf.CString::operator+=(" more");
    ExpectValid(buf);
    buf.Append(" end");
    EXPECT_EQ(buf.View(), "HELLO, WORLD! more end");
    buf.FreeExtra();
    ExpectValid(buf);
    // FreeExtra has just trimmed the spare room, so even a single character may need new storage.
    buf.AppendChar('.');
    EXPECT_EQ(buf.View(), "HELLO, WORLD! more end.");
    // Unlike SetLength(0), which keeps the storage for reuse, Empty gives it up and returns to the
    // shared block.
    buf.Empty();
    ExpectValid(buf);
    EXPECT_EQ(buf.GetData(), SharedEmpty());
    buf.Append("again");
    EXPECT_EQ(buf.View(), "again");
    ExpectValid(buf);
}

TEST(TextBufferTest, CopiesTakeBytesAndStep) {
    CTextBuffer source(4, 32);
    source.Append("some text");
    CTextBuffer copy(source);
    EXPECT_EQ(copy.View(), "some text");
    EXPECT_EQ(copy.GetGrowBy(), 32);
    // The copy has storage of its own, so appending to one cannot change the other.
    EXPECT_NE(copy.GetData(), source.GetData());

    CTextBuffer assigned(0, 1);
    assigned = source;
    EXPECT_EQ(assigned.View(), "some text");
    // Assigning another buffer takes over its step as well; the 1 set at construction is gone.
    EXPECT_EQ(assigned.GetGrowBy(), 32);

    CTextBuffer moved(std::move(copy));
    EXPECT_EQ(moved.View(), "some text");
    EXPECT_EQ(moved.GetGrowBy(), 32);
    ExpectValid(moved);

    // Assigning a text keeps the buffer's own step.
    assigned = "other";
    EXPECT_EQ(assigned.View(), "other");
    EXPECT_EQ(assigned.GetGrowBy(), 32);
    assigned = CString("third");
    EXPECT_EQ(assigned.View(), "third");
    ExpectValid(assigned);
}

TEST(TextBufferTest, InitAgainReplacesStorage) {
    CTextBuffer buf(8);
    buf.Append("abcdefghij");
    // Both the ten characters and the old storage are dropped; the length starts again at 0.
    buf.Init(32, 16);
    EXPECT_EQ(buf.GetLength(), 0);
    EXPECT_EQ(buf.GetCapacity(), 32);
    EXPECT_EQ(buf.GetGrowBy(), 16);
    buf.Init(0);
    EXPECT_EQ(buf.GetData(), SharedEmpty());
    ExpectValid(buf);
}

TEST(TextBufferTest, DefaultBufferGrowsByScratchStep) {
    CTextBuffer buf;
    EXPECT_EQ(buf.GetCapacity(), 0);
    // A default buffer has a step but no storage, so the first character allocates one whole step.
    buf.AppendChar('a');
    EXPECT_EQ(buf.GetCapacity(), CTextBuffer::DEFAULT_GROW_BY);
    ExpectValid(buf);
}

}  // namespace
