/*
 * Checks the memory helpers at their edges: counts of zero, null pointers, overlapping ranges and
 * bytes above 0x7F. The tests share no state, and the one that allocates frees its blocks.
 */
#include "crypto/crypto_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Results are exactly 1, 0 or -1, and bytes past the count play no part: 5 2 3 equals 5 2 4 when
// two are compared.
TEST(CryptoMemoryTest, CompareIsUnsignedAndZeroCountIsEqual) {
    const struct {
        unsigned char a[3];
        unsigned char b[3];
        unsigned int count;
        int expected;
    } cases[] = {
        {{1, 0x80, 0}, {1, 0x7F, 9}, 3, 1},  // 0x80 against 0x7F: unsigned bytes
        {{1, 0x7F, 9}, {1, 0x80, 0}, 3, -1}, {{1, 2, 3}, {1, 2, 3}, 3, 0},
        {{1, 2, 3}, {9, 9, 9}, 0, 0},  // count 0
        {{5, 2, 3}, {5, 2, 4}, 2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, CryptoCompare(c.a, c.b, c.count));
    }
}

TEST(CryptoMemoryTest, SizeZeroGivesOneByteAndFreeOfNullDoesNothing) {
    void* p = CryptoAlloc(0);
    ASSERT_NE(nullptr, p);
    static_cast<unsigned char*>(p)[0] = 0xAB;  // one usable byte (the sanitizers watch this)
    // Size 0 keeps the block and its first byte.
    p = CryptoRealloc(p, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0xAB, static_cast<unsigned char*>(p)[0]);
    CryptoFree(p);
    CryptoFree(nullptr);
    // With a null block this acts as an allocation.
    void* q = CryptoRealloc(nullptr, 10);
    ASSERT_NE(nullptr, q);
    CryptoFill(q, 0x5A, 10);
    q = CryptoRealloc(q, 100);
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(0x5A, static_cast<unsigned char*>(q)[9]);
    CryptoFree(q);
}

TEST(CryptoMemoryTest, FillCopyMoveZeroAndStrlen) {
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A plain forward copy would read bytes it had already overwritten and leave 1 2 1 2 1 2 1 8.
    CryptoMove(buffer + 2, buffer, 5);  // overlapping
    const unsigned char moved[8] = {1, 2, 1, 2, 3, 4, 5, 8};
    EXPECT_EQ(0, std::memcmp(buffer, moved, 8));
    unsigned char copy[8];
    CryptoCopy(copy, buffer, 8);
    EXPECT_EQ(0, CryptoCompare(copy, buffer, 8));
    CryptoFill(buffer, 0x33, 0);  // nothing for count 0
    EXPECT_EQ(1, buffer[0]);
    CryptoFill(buffer, 0x33, 4);
    EXPECT_EQ(0x33, buffer[3]);
    // The first byte past the four filled ones keeps its value.
    EXPECT_EQ(3, buffer[4]);
    CryptoZero(buffer, sizeof buffer);
    for (const unsigned char b : buffer) {
        EXPECT_EQ(0, b);
    }
    EXPECT_EQ(0u, CryptoStrlen(""));
    EXPECT_EQ(5u, CryptoStrlen("hello"));
}

}  // namespace
