// The prime search, Miller-Rabin and the extended Euclidean algorithm.
#include "crypto/primes.h"

#include <initializer_list>

#include "crypto/crypto_memory.h"

using security::kMethodOk;
using security::kMethodRetry;

namespace {

// Finds RSA primes by sieving a window of consecutive integers and testing the survivors.
// FindPrime marks offsets with small divisors, uses ModInverse to drop candidates whose
// predecessor shares a factor with the exponent, and passes the rest to IsProbablePrime, which
// runs PassesBase for each base. A stop or error status from the tests ends the search at once.
// Working arrays that could reveal a prime are wiped before return.
constexpr int kWindow = 1000;
constexpr int kSieveLimit = 9000;
constexpr BnDigit kBases[] = {2, 3, 5, 7, 11, 13, 17};
// One digit more than the largest number, for the widened arithmetic in FindPrime.
constexpr int kWork = kBnMaxDigits + 1;

// One Miller-Rabin round to base b for an odd candidate above b: true when it passes.
int PassesBase(bool* pbPasses, const BnDigit* candidate, int n, BnDigit b,
               const SurrenderContext* pSurrender) {
    BnDigit minusOne[kWork], odd[kWork], x[kWork], base[kWork], recip[kWork + 2];
    BnCopy(minusOne, candidate, n);
    BnDecrement(minusOne, n);
    BnCopy(odd, minusOne, n);
    int s = 0;
    // Writes candidate - 1 as odd * 2^s. It ends because the candidate is odd and above 1, so the
    // value is even and not zero. For 13, 12 becomes 3 with s = 2.
    while ((odd[0] & 1) == 0) {
        for (int i = 0; i < n; ++i) {
            // Shifts the whole number right by one; the low bit of the next digit becomes the top
            // bit of this one.
            odd[i] = static_cast<BnDigit>((odd[i] >> 1) | (i + 1 < n ? odd[i + 1] << 15 : 0));
        }
        ++s;
    }
    BnSetSmall(base, b, n);
    int nStatus = BnModExp(x, base, odd, candidate, n, pSurrender);
    bool bPasses = false;
    if (nStatus == kMethodOk) {
        BnDigit one[kWork];
        BnSetSmall(one, 1, n);
        bPasses = BnCompare(x, one, n) == 0 || BnCompare(x, minusOne, n) == 0;
        if (!bPasses && s > 1) {
            BnReciprocal(recip, candidate, n);
        }
        // At most s - 1 squarings remain. For 13 and base 2, x starts as 2^3 = 8; one squaring
        // gives 64 mod 13 = 12, which is -1, so the round passes.
        for (int r = 1; r < s && !bPasses && nStatus == kMethodOk; ++r) {
            BnModSquare(x, x, candidate, recip, n);
            if (BnCompare(x, one, n) == 0) {
                break;  // a square root of 1 other than -1: composite
            }
            bPasses = BnCompare(x, minusOne, n) == 0;
            nStatus = CheckSurrender(pSurrender);
        }
    }
    *pbPasses = bPasses;
    CryptoZero(minusOne, sizeof minusOne);
    CryptoZero(odd, sizeof odd);
    CryptoZero(x, sizeof x);
    CryptoZero(recip, sizeof recip);
    return nStatus;
}

}  // namespace

unsigned int BnModSmall(const BnDigit* a, int n, BnDigit d) {
    uint32_t rem = 0;
    for (int i = n - 1; i >= 0; --i) {
        // The remainder stays below d, which fits 16 bits, so the shifted value with the next
        // digit fits 32 bits.
        rem = ((rem << 16) | a[i]) % d;
    }
    return rem;
}

void BnSetBitTo(BnDigit* a, int k, bool bValue) {
    const BnDigit mask = static_cast<BnDigit>(1u << (k % 16));
    a[k / 16] = static_cast<BnDigit>(bValue ? a[k / 16] | mask : a[k / 16] & ~mask);
}

int IsProbablePrime(int* pbPrime, const BnDigit* candidate, int n,
                    const SurrenderContext* pSurrender) {
    *pbPrime = 0;
    BnDigit small[kWork];
    // Settles small numbers and guarantees what PassesBase needs: whatever leaves this loop is odd
    // and above 17. A base itself is prime; 0 and 1 fall below 2 and count as composite; 9 is
    // caught by 3.
    for (const BnDigit b : kBases) {
        BnSetSmall(small, b, n);
        const int nOrder = BnCompare(candidate, small, n);
        if (nOrder == 0) {
            *pbPrime = 1;
            return kMethodOk;
        }
        if (nOrder < 0 || BnModSmall(candidate, n, b) == 0) {
            return kMethodOk;
        }
    }
    for (const BnDigit b : kBases) {
        bool bPasses = false;
        const int nStatus = PassesBase(&bPasses, candidate, n, b, pSurrender);
        if (nStatus != kMethodOk) {
            return nStatus;
        }
        if (!bPasses) {
            return kMethodOk;
        }
    }
    *pbPrime = 1;
    return kMethodOk;
}

// Extended Euclid over signed n-digit values. With a = 3 and b = 10 it ends with gcd 1, s0 = -3
// and t0 = 1; s0 is raised to 7, and 3 * 7 = 21 = 1 (mod 10). The gcd output is written before a
// and b are last read, so it must not share their storage.
void ModInverse(BnDigit* gcd, BnDigit* coefA, BnDigit* coefB, const BnDigit* a, const BnDigit* b,
                int n) {
    // r0 = s0 a + t0 b and r1 = s1 a + t1 b throughout.
    BnDigit r0[kWork], r1[kWork], s0[kWork], s1[kWork], t0[kWork], t1[kWork];
    BnDigit q[kWork], rem[kWork], product[2 * kWork];
    BnCopy(r0, a, n);
    BnCopy(r1, b, n);
    BnSetSmall(s0, 1, n);
    BnZero(s1, n);
    BnZero(t0, n);
    BnSetSmall(t1, 1, n);
    while (BnDigits(r1, n) != 0) {
        // When a is below b the first quotient is 0, and the step merely swaps the two.
        BnDivMod(q, rem, r0, n, r1, n);
        BnCopy(r0, r1, n);
        BnCopy(r1, rem, n);
        // (s0, s1) = (s1, s0 - q s1), and the same for t.
        BnDigit* coefficients[2][2] = {{s0, s1}, {t0, t1}};
        for (auto& c : coefficients) {
            BnMul(product, q, c[1], n);
            // rem is free as scratch here, since the new remainder has already moved to r1.
            BnSub(rem, c[0], product, n);
            BnCopy(c[0], c[1], n);
            BnCopy(c[1], rem, n);
        }
    }
    BnCopy(gcd, r0, n);
    if (BnSign(s0, n) < 0) {
        BnAdd(s0, s0, b, n);
    }
    if (BnSign(t0, n) < 0) {
        BnAdd(t0, t0, a, n);
    }
    BnCopy(coefA, s0, n);
    BnCopy(coefB, t0, n);
    for (BnDigit* p : {r0, r1, s0, s1, t0, t1, q, rem}) {
        CryptoZero(p, sizeof r0);
    }
    CryptoZero(product, sizeof product);
}

int FindPrime(BnDigit* result, int nBits, int n, const BnDigit* e, int nExponentDigits,
              const unsigned char* pRandom, const SurrenderContext* pSurrender) {
    BnDigit start[kWork + 1];
    for (int i = 0; i < n; ++i) {
        start[i] = static_cast<BnDigit>((pRandom[2 * i] << 8) | pRandom[2 * i + 1]);
    }
    BnSetBitTo(start, nBits - 1, true);
    // With the two top bits set, each prime is at least 3/4 of 2^nBits, so the product of two such
    // primes has the full 2 * nBits bits.
    BnSetBitTo(start, nBits - 2, true);
    for (int k = nBits; k < 16 * n; ++k) {
        BnSetBitTo(start, k, false);
    }
    BnSetBitTo(start, 0, false);

    bool marked[kWindow] = {};
    // The start is even, so every even offset gives an even number.
    for (int o = 0; o < kWindow; o += 2) {
        marked[o] = true;
    }
    for (int d = 3; d < kSieveLimit; d += 2) {
        const unsigned int r = BnModSmall(start, n, static_cast<BnDigit>(d));
        // The first offset that makes start + o divisible by d: for d = 7 and r = 3 it is 4, then
        // 11, 18 and so on. The outer modulo turns d into 0 when r is 0.
        for (int o = static_cast<int>((d - r) % d); o < kWindow; o += d) {
            marked[o] = true;
        }
    }

    // gcd(e, candidate - 1) in arrays wide enough for both.
    const int nWide = (n > nExponentDigits ? n : nExponentDigits) + 1;
    BnDigit exponent[kWork + 1], candidate[kWork + 1], minusOne[kWork + 1];
    BnDigit gcd[kWork + 1], x[kWork + 1], y[kWork + 1], one[kWork + 1];
    // The upper digits must be zero, because e may have fewer digits than nWide.
    BnZero(exponent, nWide);
    BnCopy(exponent, e, nExponentDigits);
    BnSetSmall(one, 1, nWide);
    BnDigit offset[kWork + 1];
    // Stands when no offset survives; result is then left untouched.
    int nStatus = kMethodRetry;
    for (int o = 0; o < kWindow; ++o) {
        if (marked[o]) {
            continue;
        }
        BnSetSmall(offset, static_cast<BnDigit>(o), n);
        BnZero(candidate, nWide);
        BnAdd(candidate, start, offset, n);
        BnCopy(minusOne, candidate, nWide);
        BnDecrement(minusOne, nWide);
        // Only the gcd matters here; the two coefficients are discarded.
        ModInverse(gcd, x, y, exponent, minusOne, nWide);
        if (BnCompare(gcd, one, nWide) != 0) {
            continue;
        }
        int bPrime = 0;
        const int nTest = IsProbablePrime(&bPrime, candidate, n, pSurrender);
        if (nTest != kMethodOk) {
            nStatus = nTest;
            break;
        }
        if (bPrime) {
            BnCopy(result, candidate, n);
            nStatus = kMethodOk;
            break;
        }
    }
    for (BnDigit* p : {start, exponent, candidate, minusOne, gcd, x, y, offset}) {
        CryptoZero(p, sizeof start);
    }
    return nStatus;
}
