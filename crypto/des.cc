// DES with its permutations made into lookup tables at compile time: the initial and final
// permutations as eight byte-indexed tables each, and the S-boxes merged with the P permutation.
#include "crypto/des.h"

#include <array>

#include "crypto/crypto_memory.h"

namespace {

// Entries in these permutation tables are 1-based and count from the most significant bit, which
// is the convention Permute expects.
constexpr int kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr int kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Multiples of 8 are absent, which is how the parity bit of each key byte drops out and 64 bits
// become 56.
constexpr int kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr int kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, so after the last round both 28-bit halves are back at their starting
// position.
constexpr int kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is four rows of 16 stored flat, so an entry is found at row * 16 + column.
constexpr unsigned char kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit k (1 = most significant of nOut bits) takes input bit table[k - 1] of nIn bits.
constexpr uint64_t Permute(uint64_t in, const int* table, int nOut, int nIn) {
    // Bits are taken from the table in order and pushed in from the right, so the first entry ends
    // up most significant. For kP[0] = 16 with nIn 32 the shift is 32 - 16 = 16.
    uint64_t out = 0;
    for (int k = 0; k < nOut; ++k) {
        out = (out << 1) | ((in >> (nIn - table[k])) & 1);
    }
    return out;
}

using ByteTables = std::array<std::array<uint64_t, 256>, 8>;

// A permutation moves each bit independently, so the result for a 64-bit word is the OR of the
// results for its eight bytes, each taken in its own position. Entry [nByte][v] is that partial
// result, with byte 0 the most significant. The table passed in must have 64 entries.
constexpr ByteTables MakeByteTables(const int* table) {
    ByteTables tables{};
    for (int nByte = 0; nByte < 8; ++nByte) {
        for (int v = 0; v < 256; ++v) {
            tables[nByte][v] = Permute(static_cast<uint64_t>(v) << (56 - 8 * nByte), table, 64, 64);
        }
    }
    return tables;
}

struct FinalPermutation {
    int table[64];
};

// Inverts kIp by swapping index and value: output bit k + 1 came from input bit kIp[k], so the
// inverse must take bit kIp[k] from k + 1. For k = 0, kIp[0] is 58, and table[57] becomes 1.
constexpr FinalPermutation InvertIp() {
    FinalPermutation fp{};
    for (int k = 0; k < 64; ++k) {
        fp.table[kIp[k] - 1] = k + 1;
    }
    return fp;
}

constexpr FinalPermutation kFp = InvertIp();
constexpr ByteTables kIpTables = MakeByteTables(kIp);
constexpr ByteTables kFpTables = MakeByteTables(kFp.table);

// S-box i looked up by its 6-bit input, already passed through P.
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSpTables() {
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int i = 0; i < 8; ++i) {
        for (int g = 0; g < 64; ++g) {
            // The outer two bits of the group choose the row and the inner four the column. For g
            // = 27 (binary 011011) row is 1 and col is 13, so box 0 yields entry 29, which is 5.
            const int row = ((g >> 4) & 2) | (g & 1);
            const int col = (g >> 1) & 0xF;
            // Box 0 fills the top four bits and box 7 the lowest four. Placing the nibble before
            // applying P lets the eight results be combined with XOR, because they occupy
            // different bits.
            const uint64_t s = static_cast<uint64_t>(kSBoxes[i][row * 16 + col]) << (28 - 4 * i);
            sp[i][g] = static_cast<uint32_t>(Permute(s, kP, 32, 32));
        }
    }
    return sp;
}

constexpr auto kSp = MakeSpTables();

// Byte numbering here must match MakeByteTables: nByte 0 selects the top byte through a shift of
// 56.
uint64_t ApplyTables(const ByteTables& tables, uint64_t x) {
    uint64_t out = 0;
    for (int nByte = 0; nByte < 8; ++nByte) {
        out |= tables[nByte][(x >> (56 - 8 * nByte)) & 0xFF];
    }
    return out;
}

inline uint32_t RotateLeft(uint32_t x, int n) {
    // The count is reduced first because the last S-box group asks for 5 + 4 * 7 = 33, which means
    // 1. Zero is handled apart, since shifting a 32-bit value by 32 is undefined.
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

// The round keys in encryption order.
void MakeRoundKeys(unsigned char roundKeys[16][8], const unsigned char key[8]) {
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i) {
        k = (k << 8) | key[i];
    }
    uint64_t cd = Permute(k, kPc1, 56, 64);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    for (int r = 0; r < 16; ++r) {
        for (int n = 0; n < kShifts[r]; ++n) {
            // The halves live in 32-bit words, so the mask cuts off the bit that leaves position
            // 27 while c >> 27 brings it back in at the bottom.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        cd = (static_cast<uint64_t>(c) << 28) | d;
        const uint64_t k48 = Permute(cd, kPc2, 48, 56);
        for (int i = 0; i < 8; ++i) {
            // Group 0 is the top six bits (shift 42) and group 7 the lowest (shift 0). Each gets
            // its own byte, so DesProcessBlock can XOR it straight into an S-box index.
            roundKeys[r][i] = static_cast<unsigned char>((k48 >> (42 - 6 * i)) & 0x3F);
        }
    }
    k = cd = 0;
    c = d = 0;
}

}  // namespace

void DesSetEncryptKey(DesKeySchedule* pSchedule, const unsigned char key[8]) {
    MakeRoundKeys(pSchedule->roundKeys, key);
}

void DesSetDecryptKey(DesKeySchedule* pSchedule, const unsigned char key[8]) {
    // The forward schedule is built in a local and copied in reverse, so round 0 of decryption
    // uses round key 15. The local holds full key material and is therefore zeroed before
    // returning.
    DesKeySchedule forward;
    MakeRoundKeys(forward.roundKeys, key);
    for (int r = 0; r < 16; ++r) {
        CryptoCopy(pSchedule->roundKeys[r], forward.roundKeys[15 - r], 8);
    }
    CryptoZero(&forward, sizeof forward);
}

// Loads the block big-endian, applies the initial permutation, runs 16 Feistel rounds and applies
// the inverse permutation. The input is read completely before any output is written, which is
// what allows both pointers to be the same.
void DesProcessBlock(const void* pSchedule, unsigned char* pOutput, const unsigned char* pInput) {
    const auto* pKeys = static_cast<const DesKeySchedule*>(pSchedule)->roundKeys;
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i) {
        x = (x << 8) | pInput[i];
    }
    x = ApplyTables(kIpTables, x);
    uint32_t l = static_cast<uint32_t>(x >> 32);
    uint32_t r = static_cast<uint32_t>(x);
    for (int round = 0; round < 16; ++round) {
        const unsigned char* k = pKeys[round];
        uint32_t f = 0;
        for (int i = 0; i < 8; ++i) {
            // Rotating r left by 5 + 4 * i brings the six bits for box i to the bottom, so the
            // expansion step needs no table. For i = 0 these are the last bit of r followed by its
            // first five, and neighbouring groups overlap by two bits.
            f ^= kSp[i][(RotateLeft(r, 5 + 4 * i) & 0x3F) ^ k[i]];
        }
        const uint32_t t = r;
        r = l ^ f;
        l = t;
    }
    // The halves are joined with r on top, undoing the swap made by the last round. Without this,
    // running the reversed key order would not restore the plaintext.
    x = ApplyTables(kFpTables, (static_cast<uint64_t>(r) << 32) | l);
    for (int i = 7; i >= 0; --i) {
        pOutput[i] = static_cast<unsigned char>(x);
        x >>= 8;
    }
}
