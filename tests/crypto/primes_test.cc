/*
 * Checks prime search, the primality test and the modular inverse, mostly by running the same
 * inputs through libcrypto. Numbers are arrays of 16-bit digits, lowest digit first, and ToBn
 * turns them into BIGNUMs for the comparison. Random inputs come from generators with fixed seeds,
 * so a failing case repeats on the next run. FindPrime derives its start from bytes the caller
 * supplies and answers 8 when the window after that start holds no suitable prime, so callers must
 * treat 8 as a normal result.
 */
#include "crypto/primes.h"

#include <gtest/gtest.h>

#include "tests/crypto/crypto_oracle.h"

namespace {

using crypto_test::BnCtxPtr;
using crypto_test::BnFromBytes;
using crypto_test::BnPtr;
using crypto_test::Bytes;
using crypto_test::FromHex;

// 32 digits of 16 bits hold the 512 bits; the 33rd stays zero above the set top bit.
constexpr int kDigits = 33;  // a 512-bit prime with the sign

// Goes through octets, two for each digit, so leading zero digits become leading zero octets and
// do not change the value.
BnPtr ToBn(const BnDigit* a, int n) {
    Bytes octets(2 * static_cast<size_t>(n));
    EXPECT_EQ(0, BnToOctets(octets.data(), static_cast<unsigned int>(octets.size()), a, n));
    return BnFromBytes(octets);
}

TEST(PrimesTest, FoundPrimesHaveTheirShape) {
    crypto_test::SeededBytes random(1113);
    BnCtxPtr ctx(BN_CTX_new());
    // Lowest digit first, {1, 1, 0} is 1 + 1 * 65536 = 65537. The zero on top is the sign digit.
    BnDigit three[2] = {3, 0}, f4[3] = {1, 1, 0};
    int nFound = 0;
    for (int i = 0; i < 24; ++i) {
        const bool bThree = i % 2 == 0;
        BnDigit prime[kDigits];
        const Bytes bytes = random.Next(2 * kDigits);
        const int nStatus = FindPrime(prime, 512, kDigits, bThree ? three : f4, bThree ? 2 : 3,
                                      bytes.data(), nullptr);
        if (nStatus == 8) {
            continue;  // no prime in this window
        }
        ASSERT_EQ(0, nStatus);
        ++nFound;
        BnPtr p = ToBn(prime, kDigits);
        EXPECT_TRUE(BN_is_odd(p.get()));
        // With bits 511 and 510 both set, p is at least 0.75 * 2^512, so the product of two such
        // primes is at least 0.5625 * 2^1024 and has the full 1024 bits.
        EXPECT_EQ(512, BN_num_bits(p.get()));
        EXPECT_TRUE(BN_is_bit_set(p.get(), 510));
        EXPECT_EQ(1, BN_check_prime(p.get(), ctx.get(), nullptr));
        if (bThree) {
            EXPECT_NE(1u, BN_mod_word(p.get(), 3)) << "p - 1 divisible by e = 3";
        }
    }
    // Near 2^512 about one number in 355 is prime, so a window of 1000 is now and then empty; up
    // to 6 of the 24 tries may end that way.
    EXPECT_GE(nFound, 18);
}

// A start with no prime in its window of 1000 (found once, confirmed here with libcrypto).
TEST(PrimesTest, WindowWithoutPrimeAsksForNewBytes) {
    const Bytes bytes = FromHex(
        "009ac137638aeff38fcd761749c3d9db76e5b2dba9c7d1864b541a7230269fa21ebe08db5a2fa9332e394a00"
        "1f0dfa39e86dfc81a29b60ab469c57a4c7998bf32151");
    ASSERT_EQ(66u, bytes.size());
    BnDigit start[kDigits];
    // Rebuilds the expected start by hand: the first byte pair is the lowest digit, with the high
    // byte first inside each pair.
    for (int i = 0; i < kDigits; ++i) {
        start[i] = static_cast<BnDigit>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    }
    BnSetBitTo(start, 511, true);
    BnSetBitTo(start, 510, true);
    // Clears bits 512 to 527, the whole sign digit.
    for (int k = 512; k < 16 * kDigits; ++k) {
        BnSetBitTo(start, k, false);
    }
    BnSetBitTo(start, 0, false);
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr candidate = ToBn(start, kDigits);
    // Tests every offset without regard to e, so the status 8 below cannot come from the condition
    // on p - 1 alone.
    for (int o = 0; o < 1000; ++o) {
        ASSERT_EQ(0, BN_check_prime(candidate.get(), ctx.get(), nullptr)) << "offset " << o;
        BN_add_word(candidate.get(), 1);
    }
    BnDigit e[3] = {1, 1, 0};
    BnDigit prime[kDigits];
    EXPECT_EQ(8, FindPrime(prime, 512, kDigits, e, 3, bytes.data(), nullptr));
}

TEST(PrimesTest, ProbablePrimeAndInverse) {
    // 561 = 3 * 11 * 17 is a Carmichael number, which a plain Fermat test passes for every base
    // coprime to it; 4294967291 is the largest prime below 2^32.
    const struct {
        unsigned int value;
        int prime;
    } cases[] = {{2, 1},
                 {3, 1},
                 {17, 1},
                 {19, 1},
                 {1, 0},
                 {0, 0},
                 {9, 0},
                 {561, 0},
                 {3215031751u, 0},  // a strong pseudoprime to 2,
                                    // 3, 5 and 7
                 {4294967291u, 1}};
    for (const auto& c : cases) {
        // Splits the value into two digits: 4294967291 is 0xFFFFFFFB and becomes {0xFFFB, 0xFFFF,
        // 0, 0}.
        BnDigit a[4] = {static_cast<BnDigit>(c.value), static_cast<BnDigit>(c.value >> 16), 0, 0};
        // Neither answer, so a call that leaves the result unset fails the comparison.
        int bPrime = -1;
        ASSERT_EQ(0, IsProbablePrime(&bPrime, a, 4, nullptr));
        EXPECT_EQ(c.prime, bPrime) << c.value;
    }
    // gcd and both inverses: 17 x = 1 mod 3120, 3120 y = 1 mod 17.
    BnDigit a[4] = {17, 0, 0, 0}, b[4] = {3120, 0, 0, 0}, g[4], x[4], y[4];
    // 17 * 2753 = 46801 = 15 * 3120 + 1. For the other side 3120 = 9 mod 17, and 9 * 2 = 18 = 1
    // mod 17.
    ModInverse(g, x, y, a, b, 4);
    EXPECT_EQ(1, g[0]);
    EXPECT_EQ(2753, x[0]);
    EXPECT_EQ((3120u * y[0]) % 17u, 1u);
    BnDigit c[4] = {12, 0, 0, 0}, d[4] = {18, 0, 0, 0};
    // With a gcd of 6 neither number has an inverse modulo the other, so only g is checked.
    ModInverse(g, x, y, c, d, 4);
    EXPECT_EQ(6, g[0]);
    EXPECT_EQ(5u, BnModSmall(b, 4, 7));  // 3120 = 445 * 7 + 5
}

// Random operands against libcrypto: the gcd, the inverse and both coefficients; and the prime
// test on 300 random odd numbers below 2^255 (a few of them prime, with this seed).
TEST(PrimesTest, InverseAndPrimeTestAgainstLibcrypto) {
    crypto_test::SeededBytes random(5113);
    BnCtxPtr ctx(BN_CTX_new());
    constexpr int n = kBnMaxDigits;
    for (int i = 0; i < 40; ++i) {
        const int nBits = i % 2 == 0 ? 1024 : 512;
        Bytes aBytes = random.Next(static_cast<size_t>(nBits / 8));
        Bytes bBytes = random.Next(static_cast<size_t>(nBits / 8));
        aBytes[0] |= 0x80;
        bBytes[0] |= 0x80;
        BnDigit a[n], b[n], g[n], x[n], y[n];
        ASSERT_EQ(0, BnFromOctets(a, n, aBytes.data(), static_cast<unsigned int>(aBytes.size())));
        ASSERT_EQ(0, BnFromOctets(b, n, bBytes.data(), static_cast<unsigned int>(bBytes.size())));
        ModInverse(g, x, y, a, b, n);
        BnPtr ba = BnFromBytes(aBytes), bb = BnFromBytes(bBytes), gcd(BN_new());
        ASSERT_EQ(1, BN_gcd(gcd.get(), ba.get(), bb.get(), ctx.get()));
        EXPECT_EQ(0, BN_cmp(gcd.get(), ToBn(g, n).get()));
        // The inverses exist only for coprime operands. libcrypto returns the reduced value, so x
        // must lie below b and y below a to compare equal.
        if (BN_is_one(gcd.get())) {
            BnPtr inverse(BN_mod_inverse(nullptr, ba.get(), bb.get(), ctx.get()));
            EXPECT_EQ(0, BN_cmp(inverse.get(), ToBn(x, n).get()));
            inverse.reset(BN_mod_inverse(nullptr, bb.get(), ba.get(), ctx.get()));
            EXPECT_EQ(0, BN_cmp(inverse.get(), ToBn(y, n).get()));
        }
    }
    int nPrimes = 0;
    for (int i = 0; i < 300; ++i) {
        Bytes bytes = random.Next(32);
        bytes[0] &= 0x7F;
        bytes.back() |= 1;
        BnDigit candidate[17];
        ASSERT_EQ(0, BnFromOctets(candidate, 17, bytes.data(), 32));
        int bPrime = -1;
        ASSERT_EQ(0, IsProbablePrime(&bPrime, candidate, 17, nullptr));
        const int expected = BN_check_prime(BnFromBytes(bytes).get(), ctx.get(), nullptr);
        EXPECT_EQ(expected, bPrime) << crypto_test::ToHex(bytes);
        // bPrime is 0 or 1, so the sum counts the primes; the check after the loop makes sure that
        // the positive answer was compared too.
        nPrimes += bPrime;
    }
    EXPECT_GT(nPrimes, 0);
}

}  // namespace
