/*
 * Checks fixed-width big-number arithmetic, mostly by running the same operation in libcrypto.
 * Random octets are loaded both into digit arrays and into BIGNUMs, and the two results are
 * compared as hex strings padded to the same width. The seeds are fixed, so a failing round can be
 * repeated. Octet conversion, signed helpers and cancelling an exponentiation are checked against
 * values worked out by hand. Digits hold 16 bits, lowest first, in two's complement, so the top
 * bit of an array is its sign.
 */
#include "crypto/bignum.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/crypto/crypto_oracle.h"

namespace {

using crypto_test::BnCtxPtr;
using crypto_test::BnFromBytes;
using crypto_test::BnPtr;
using crypto_test::Bytes;
using crypto_test::ToHex;

// The width of ordinary operands; full products and dividends take twice as many digits.
constexpr int kN = kBnMaxDigits;

// The octets of a non-negative number of n digits (2n bytes).
Bytes Octets(const BnDigit* a, int n) {
    Bytes out(2 * static_cast<size_t>(n));
    EXPECT_EQ(0, BnToOctets(out.data(), static_cast<unsigned int>(out.size()), a, n));
    return out;
}

// A failed ASSERT returns from this helper only; the calling test records the failure but carries
// on.
void Load(BnDigit* a, int n, const Bytes& octets) {
    ASSERT_EQ(0, BnFromOctets(a, n, octets.data(), static_cast<unsigned int>(octets.size())));
}

// A positive number of exactly nBits bits (top bit set), from the seeded source.
Bytes RandomNumber(crypto_test::SeededBytes* pRandom, int nBits, bool bOdd = false) {
    Bytes b = pRandom->Next(static_cast<size_t>((nBits + 7) / 8));
    // Position of the highest wanted bit in the first octet. For 17 bits there are 3 octets and
    // nTop is 0, so the first octet is masked with 1 and becomes 1.
    const int nTop = (nBits - 1) % 8;
    b[0] = static_cast<unsigned char>((b[0] & ((1 << (nTop + 1)) - 1)) | (1 << nTop));
    if (bOdd) {
        // Octets run from high to low, so the last one decides whether the number is odd.
        b.back() |= 1;
    }
    return b;
}

// Padding to 2n bytes keeps leading zeros, which makes the string comparable with Octets for n
// digits.
std::string Hex(const BIGNUM* bn, int n) {
    return ToHex(crypto_test::BnToBytes(bn, 2 * static_cast<size_t>(n)));
}

TEST(BignumTest, DivisionAgainstLibcrypto) {
    crypto_test::SeededBytes random(111);
    BnCtxPtr ctx(BN_CTX_new());
    const int nDividendDigits = 2 * kN;
    for (int i = 0; i < 300; ++i) {
        // One bit short of the full width, because the top bit of the array is the sign.
        const int nDividendBits = 1 + static_cast<int>(random.Below(16 * nDividendDigits - 1));
        // At least one bit long with its top bit set, so the divisor is never zero.
        const int nDivisorBits = 1 + static_cast<int>(random.Below(16 * kN - 1));
        const Bytes a = RandomNumber(&random, nDividendBits);
        const Bytes b = RandomNumber(&random, nDivisorBits);
        BnDigit x[2 * kN], m[kN], q[2 * kN], r[kN];
        Load(x, nDividendDigits, a);
        Load(m, kN, b);
        // The quotient has the dividend's width and the remainder the divisor's.
        BnDivMod(q, r, x, nDividendDigits, m, kN);
        BnPtr bq(BN_new()), br(BN_new());
        ASSERT_EQ(
            1, BN_div(bq.get(), br.get(), BnFromBytes(a).get(), BnFromBytes(b).get(), ctx.get()));
        EXPECT_EQ(Hex(bq.get(), nDividendDigits), ToHex(Octets(q, nDividendDigits))) << i;
        EXPECT_EQ(Hex(br.get(), kN), ToHex(Octets(r, kN))) << i;
    }
}

TEST(BignumTest, ProductsAndBarrettAgainstLibcrypto) {
    crypto_test::SeededBytes random(222);
    BnCtxPtr ctx(BN_CTX_new());
    for (int i = 0; i < 200; ++i) {
        // At least 17 bits, so the modulus takes two digits or more.
        const int nBits = 17 + static_cast<int>(random.Below(16 * kN - 18));
        const Bytes mBytes = RandomNumber(&random, nBits);
        // No longer than the modulus, so many pairs are below it and reach the Barrett part.
        const Bytes aBytes = RandomNumber(&random, 1 + static_cast<int>(random.Below(nBits)));
        const Bytes bBytes = RandomNumber(&random, 1 + static_cast<int>(random.Below(nBits)));
        BnDigit m[kN], a[kN], b[kN], product[2 * kN], square[2 * kN], r[kN];
        Load(m, kN, mBytes);
        Load(a, kN, aBytes);
        Load(b, kN, bBytes);
        BnPtr bm = BnFromBytes(mBytes), ba = BnFromBytes(aBytes), bb = BnFromBytes(bBytes);
        BnPtr expected(BN_new());

        BnMulMagnitude(product, a, b, kN);
        ASSERT_EQ(1, BN_mul(expected.get(), ba.get(), bb.get(), ctx.get()));
        EXPECT_EQ(Hex(expected.get(), 2 * kN), ToHex(Octets(product, 2 * kN)));
        BnSquare(square, a, kN);
        ASSERT_EQ(1, BN_sqr(expected.get(), ba.get(), ctx.get()));
        EXPECT_EQ(Hex(expected.get(), 2 * kN), ToHex(Octets(square, 2 * kN)));

        // a, b < m: Barrett of their product, with and without a reciprocal made beforehand.
        if (BN_cmp(ba.get(), bm.get()) >= 0 || BN_cmp(bb.get(), bm.get()) >= 0) {
            // Numbers of equal length can still be larger than m. The plain products of this round
            // have already been checked.
            continue;
        }
        ASSERT_EQ(1, BN_mod_mul(expected.get(), ba.get(), bb.get(), bm.get(), ctx.get()));
        BnBarrettReduce(r, product, m, kN);
        EXPECT_EQ(Hex(expected.get(), kN), ToHex(Octets(r, kN))) << "bits " << nBits;
        // Depends on the modulus alone, so one reciprocal serves both the multiplication and the
        // squaring.
        BnDigit recip[BnReciprocalDigits(kN)];
        BnReciprocal(recip, m, kN);
        BnModMul(r, a, b, m, recip, kN);
        EXPECT_EQ(Hex(expected.get(), kN), ToHex(Octets(r, kN)));
        ASSERT_EQ(1, BN_mod_sqr(expected.get(), ba.get(), bm.get(), ctx.get()));
        BnModSquare(r, a, m, recip, kN);
        EXPECT_EQ(Hex(expected.get(), kN), ToHex(Octets(r, kN)));
    }
}

// Exponents of 3, 15, 63 and 64 bits take windows of 1, 2, 3 and 4 bits; exponent 1 reduces
// the base; full-length exponents on even and odd moduli.
TEST(BignumTest, ModExpAgainstLibcrypto) {
    crypto_test::SeededBytes random(333);
    BnCtxPtr ctx(BN_CTX_new());
    for (const int nExponentBits : {1, 2, 3, 15, 16, 63, 64, 65, 512, 1024}) {
        for (int i = 0; i < 6; ++i) {
            // Three rounds at 1024 bits, then three at random lengths from 64 bits up. Even rounds
            // force an odd modulus; the others leave the low bit to chance.
            const int nModulusBits = i < 3 ? 1024 : 64 + static_cast<int>(random.Below(900));
            const Bytes mBytes = RandomNumber(&random, nModulusBits, i % 2 == 0);
            // The base is sized independently of the modulus and may exceed it, so BnModExp has to
            // reduce it first.
            const Bytes baseBytes =
                RandomNumber(&random, 1 + static_cast<int>(random.Below(16 * kN - 2)));
            const Bytes eBytes = RandomNumber(&random, nExponentBits);
            BnDigit m[kN], base[kN], e[kN], r[kN];
            Load(m, kN, mBytes);
            Load(base, kN, baseBytes);
            Load(e, kN, eBytes);
            ASSERT_EQ(0, BnModExp(r, base, e, m, kN, nullptr));
            BnPtr expected(BN_new());
            ASSERT_EQ(1,
                      BN_mod_exp(expected.get(), BnFromBytes(baseBytes).get(),
                                 BnFromBytes(eBytes).get(), BnFromBytes(mBytes).get(), ctx.get()));
            EXPECT_EQ(Hex(expected.get(), kN), ToHex(Octets(r, kN)))
                << nExponentBits << "-bit exponent, " << nModulusBits << "-bit modulus";
        }
    }
    // A zero exponent gives 1; the result may be the base itself.
    BnDigit m[kN], base[kN], e[kN];
    BnSetSmall(m, 1000, kN);
    BnSetSmall(base, 7, kN);
    BnZero(e, kN);
    ASSERT_EQ(0, BnModExp(base, base, e, m, kN, nullptr));
    EXPECT_EQ(1, base[0]);
    // The previous call wrote its result, 1, over the base.
    BnSetSmall(base, 7, kN);
    BnSetSmall(e, 3, kN);
    ASSERT_EQ(0, BnModExp(base, base, e, m, kN, nullptr));
    // 7^3 is 343, already below the modulus 1000.
    EXPECT_EQ(343, base[0]);
}

TEST(BignumTest, SurrenderStopsTheExponentiation) {
    struct Counter {
        int calls = 0;
        int stopAt = 0;
    } counter;
    counter.stopAt = 5;
    // A lambda without captures converts to a plain function pointer, so the counter has to travel
    // through the context pointer.
    const SurrenderContext surrender{[](void* h) {
                                         auto* c = static_cast<Counter*>(h);
                                         return ++c->calls >= c->stopAt ? 1 : 0;
                                     },
                                     &counter};
    crypto_test::SeededBytes random(444);
    BnDigit m[kN], base[kN], e[kN], r[kN];
    Load(m, kN, RandomNumber(&random, 1024, true));
    Load(base, kN, RandomNumber(&random, 1000));
    // A full-length exponent keeps the loop running long enough to reach the fifth poll.
    Load(e, kN, RandomNumber(&random, 1024));
    EXPECT_EQ(1, BnModExp(r, base, e, m, kN, &surrender));
    // Exactly five calls: the first nonzero answer ends the work, and its value is what BnModExp
    // returns.
    EXPECT_EQ(5, counter.calls);
    // This polls a sixth time, and the counter stays past its limit.
    EXPECT_EQ(1, CheckSurrender(&surrender));
    EXPECT_EQ(0, CheckSurrender(nullptr));
    // A context without a callback behaves like no context.
    const SurrenderContext never{nullptr, nullptr};
    EXPECT_EQ(0, CheckSurrender(&never));
}

TEST(BignumTest, OctetEdges) {
    crypto_test::SeededBytes random(555);
    const Bytes top = RandomNumber(&random, 1024);  // 128 bytes, top bit set
    BnDigit a[kN];
    EXPECT_EQ(0, BnFromOctets(a, 65, top.data(), 128));
    // 64 digits are exactly 1024 bits, so the set top bit would read as a minus sign; the 65th
    // digit above makes room for it.
    EXPECT_EQ(2, BnFromOctets(a, 64, top.data(), 128));  // no room for the sign
    Bytes out(128);
    EXPECT_EQ(0, BnToOctets(out.data(), 128, a, kN));
    EXPECT_EQ(top, out);
    // 128 significant octets do not fit in 127, and the call fails rather than cutting the number
    // short.
    EXPECT_EQ(2, BnToOctets(out.data(), 127, a, kN));
    // A shorter number is written with leading zeros.
    const unsigned char small[] = {0x00, 0x00, 0x01, 0x02};
    EXPECT_EQ(0, BnFromOctets(a, kN, small, 4));
    EXPECT_EQ(0, BnToOctets(out.data(), 128, a, kN));
    EXPECT_EQ(Bytes(126, 0), Bytes(out.begin(), out.begin() + 126));
    EXPECT_EQ(0x01, out[126]);
    EXPECT_EQ(0x02, out[127]);
    // Leading zero octets do not count: 0x0102 has 9 bits, and two zero octets have none.
    EXPECT_EQ(9u, OctetBitLength(small, 4));
    EXPECT_EQ(0u, OctetBitLength(small, 2));
    BnNegate(a, a, kN);
    EXPECT_EQ(2, BnToOctets(out.data(), 128, a, kN));  // negative
}

TEST(BignumTest, SignedHelpers) {
    constexpr int n = 4;
    BnDigit a[n], b[n], r[2 * n];
    BnSetSmall(a, 0xFFFF, n);  // -1, sign-extended
    EXPECT_EQ(-1, BnSign(a, n));
    EXPECT_EQ(0xFFFF, a[3]);
    BnSetSmall(b, 5, n);
    // The comparison is signed: the digits of -1 are all 0xFFFF, yet it is less than 5.
    EXPECT_EQ(-1, BnCompare(a, b, n));
    EXPECT_EQ(1, BnCompare(b, a, n));
    BnMul(r, a, b, n);  // -5
    BnDigit minusFive[2 * n];
    // The cast gives 0xFFFB, which BnSetSmall extends with 0xFFFF digits to the width of the
    // product.
    BnSetSmall(minusFive, static_cast<BnDigit>(-5), 2 * n);
    EXPECT_EQ(0, BnCompare(r, minusFive, 2 * n));
    BnAbs(r, minusFive, 2 * n);
    EXPECT_EQ(5, r[0]);
    // Adding 1 to -1 carries through all four digits to give 0, and the decrement borrows all the
    // way back.
    BnIncrement(a, n);
    EXPECT_EQ(0, BnSign(a, n));
    BnDecrement(a, n);
    EXPECT_EQ(-1, BnSign(a, n));
    // a was -1, yet its length is now 34 bits, so the call replaces the number with 2^33 instead
    // of adding a bit. 34 bits take 3 digits.
    BnSetBit(a, 33, n);
    EXPECT_EQ(34, BnBitLength(a, n));
    EXPECT_EQ(3, BnDigits(a, n));
    BnZero(a, n);
    // Zero counts as one bit here, unlike in OctetBitLength, where it has none.
    EXPECT_EQ(1, BnBitLength(a, n));
    BnSetSmall(a, 0xFFFF, n);
    BnSetSmall(b, 2, n);
    BnAdd(r, a, b, n);  // -1 + 2
    EXPECT_EQ(1, r[0]);
    BnSub(r, b, a, n);  // 2 - (-1)
    EXPECT_EQ(3, r[0]);
    BnDigit row[n] = {1, 0, 0, 0};
    const BnDigit digits[n] = {0xFFFF, 0xFFFF, 0, 0};
    // Adds 2 * digits to row and returns the carry out of the top digit. The row becomes
    // 0x1FFFFFFFF, which fits in four digits, so the carry is 0.
    EXPECT_EQ(0, BnMulAddRow(row, digits, 2, n));
    EXPECT_EQ(0xFFFF, row[0]);  // 1 + 2 * 0xFFFF = 0x1FFFF
    BnDigit high[2 * n];
    const BnDigit x[n] = {0xFFFF, 0xFFFF, 0xFFFF, 0};
    // Digits below index 2 come out as zero, although the true lowest digit of this square is 1,
    // as BnMulLow shows next.
    BnMulHigh(high, x, x, n, 2);
    EXPECT_EQ(0, high[0]);
    EXPECT_EQ(0, high[1]);
    BnDigit low[n];
    BnMulLow(low, x, x, n);
    EXPECT_EQ(1, low[0]);  // (2^48 - 1)^2 = 1 mod 2^16
}

}  // namespace
