// Products on 64-bit limbs through 128-bit intermediates, with Barrett's and Montgomery's
// reductions on them.
#include "crypto/bignum_limbs.h"

#include <array>
#include <bit>
#include <utility>

#include "crypto/crypto_memory.h"

namespace security::bn {
namespace {

using Wide = unsigned __int128;

void ZeroLimbs(Limb* a, int n) {
    CryptoFill(a, 0, static_cast<unsigned int>(n) * sizeof(Limb));
}

// A column sum of 128-bit products: 192 bits, carried out once per column.
struct ColumnSum {
    Wide low = 0;
    Limb high = 0;

    void Add(Wide t) {
        low += t;
        high += low < t;
    }
    // The column's digit; the sum moves down by a limb.
    Limb Next() {
        const Limb digit = static_cast<Limb>(low);
        low = (low >> 64) | (static_cast<Wide>(high) << 64);
        high = 0;
        return digit;
    }
};

// Columns [cFrom, cTo) of a (na limbs) times b (nb limbs) into r, each column summed whole and
// carried once; the carries of the columns below cFrom are left out.
void MulColumns(Limb* r, const Limb* a, int na, const Limb* b, int nb, int cFrom, int cTo) {
    ColumnSum sum;
    for (int c = cFrom; c < cTo; ++c) {
        const int iFirst = c - nb + 1 > 0 ? c - nb + 1 : 0;
        const int iLast = c < na - 1 ? c : na - 1;
        // Two sums side by side, so the two carry chains overlap.
        ColumnSum other;
        int i = iFirst;
        for (; i + 1 <= iLast; i += 2) {
            sum.Add(static_cast<Wide>(a[i]) * b[c - i]);
            other.Add(static_cast<Wide>(a[i + 1]) * b[c - i - 1]);
        }
        if (i <= iLast) {
            sum.Add(static_cast<Wide>(a[i]) * b[c - i]);
        }
        sum.high += other.high;
        sum.Add(other.low);
        r[c] = sum.Next();
    }
}

// r (na + nb limbs) = a * b.
void MulLimbs(Limb* r, const Limb* a, int na, const Limb* b, int nb) {
    MulColumns(r, a, na, b, nb, 0, na + nb);
}

// r (na + nb limbs) = the products of a * b whose column is at least nFrom (the columns below
// nFrom are zero and their carries lost).
void MulLimbsFrom(Limb* r, const Limb* a, int na, const Limb* b, int nb, int nFrom) {
    ZeroLimbs(r, nFrom);
    MulColumns(r, a, na, b, nb, nFrom, na + nb);
}

// r (2k limbs) = a * a: each column's cross products once, doubled, and its diagonal square.
void SquareLimbs(Limb* r, const Limb* a, int k) {
    ColumnSum sum;
    for (int c = 0; c < 2 * k; ++c) {
        const int iFirst = c - k + 1 > 0 ? c - k + 1 : 0;
        ColumnSum cross, other;
        int i = iFirst;
        for (; 2 * (i + 1) < c; i += 2) {
            cross.Add(static_cast<Wide>(a[i]) * a[c - i]);
            other.Add(static_cast<Wide>(a[i + 1]) * a[c - i - 1]);
        }
        if (2 * i < c) {
            cross.Add(static_cast<Wide>(a[i]) * a[c - i]);
        }
        cross.high += other.high;
        cross.Add(other.low);
        sum.high += (cross.high << 1) | static_cast<Limb>(cross.low >> 127);
        sum.Add(cross.low << 1);
        if ((c & 1) == 0) {
            sum.Add(static_cast<Wide>(a[c / 2]) * a[c / 2]);
        }
        r[c] = sum.Next();
    }
}

// -m^-1 mod 2^64 for an odd m (Newton's iteration doubles the correct bits each step).
Limb NegativeInverse64(Limb m) {
    Limb inverse = m;  // right to 3 bits for an odd m
    for (int i = 0; i < 5; ++i) {
        inverse *= 2 - m * inverse;
    }
    return ~inverse + 1;
}

// r = a - m when that does not borrow, else a (n limbs), without a branch on the values: the
// exponentiation's products then take the same time whatever the key.
void SubtractIfNotBelow(Limb* r, const Limb* a, Limb carryIn, const Limb* m, int n) {
    Limb difference[kMaxLimbs + 1];
    Limb borrow = 0;
    for (int i = 0; i < n; ++i) {
        const Wide t = static_cast<Wide>(a[i]) - m[i] - borrow;
        difference[i] = static_cast<Limb>(t);
        borrow = static_cast<Limb>(t >> 64) & 1;
    }
    // Keep a when it was below m: no carry into the top and a borrow out.
    const Limb keep = ~Limb{0} * ((carryIn ^ 1) & borrow);
    for (int i = 0; i < n; ++i) {
        r[i] = (a[i] & keep) | (difference[i] & ~keep);
    }
}

// A three-limb column sum: products added with one carry chain through the three limbs.
struct Accumulator {
    Limb c0 = 0, c1 = 0, c2 = 0;

    void Add(Limb x, Limb y) {
        const Wide p = static_cast<Wide>(x) * y;
        unsigned char carry = AddCarry(0, c0, static_cast<Limb>(p), &c0);
        carry = AddCarry(carry, c1, static_cast<Limb>(p >> 64), &c1);
        AddCarry(carry, c2, 0, &c2);
    }
    // Another three-limb sum.
    void AddLimbs(Limb y0, Limb y1, Limb y2) {
        unsigned char carry = AddCarry(0, c0, y0, &c0);
        carry = AddCarry(carry, c1, y1, &c1);
        AddCarry(carry, c2, y2, &c2);
    }
    // The low limb out; the sum moves down by a limb.
    Limb Shift() {
        const Limb low = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
        return low;
    }
    static unsigned char AddCarry(unsigned char carry, Limb x, Limb y, Limb* pSum) {
#if defined(__x86_64__)
        // The add-with-carry instruction itself, which the compiler keeps in one flag chain.
        unsigned long long sum;
        carry = __builtin_ia32_addcarryx_u64(carry, x, y, &sum);
        *pSum = sum;
        return carry;
#else
        const Wide sum = static_cast<Wide>(x) + y + carry;
        *pSum = static_cast<Limb>(sum);
        return static_cast<unsigned char>(sum >> 64);
#endif
    }
};

// Montgomery's product column by column (each column of a * b and of the quotient digits times m
// summed whole, the next quotient digit taken from its low limb), for a modulus of K limbs; K is
// a constant so that the compiler unrolls the columns.
template <int K>
void MontgomeryMulColumns(Limb* r, const Limb* a, const Limb* b, const LimbModulus& modulus) {
    const Limb* m = modulus.m;
    const Limb inverse = modulus.negativeInverse;
    Limb q[K];
    Limb out[K];
    Accumulator sum;
#pragma GCC unroll 17
    for (int i = 0; i < K; ++i) {
#pragma GCC unroll 17
        for (int j = 0; j < i; ++j) {
            sum.Add(a[j], b[i - j]);
            sum.Add(q[j], m[i - j]);
        }
        sum.Add(a[i], b[0]);
        q[i] = sum.c0 * inverse;
        sum.Add(q[i], m[0]);
        sum.Shift();
    }
#pragma GCC unroll 17
    for (int i = K; i < 2 * K; ++i) {
#pragma GCC unroll 17
        for (int j = i - K + 1; j < K; ++j) {
            sum.Add(a[j], b[i - j]);
            sum.Add(q[j], m[i - j]);
        }
        out[i - K] = sum.Shift();
    }
    SubtractIfNotBelow(r, out, sum.c0, m, K);
    CryptoZero(q, sizeof q);
    CryptoZero(out, sizeof out);
}

// Montgomery's square column by column as the product above, each cross product of a column
// once and doubled.
template <int K>
void MontgomerySquareColumns(Limb* r, const Limb* a, const LimbModulus& modulus) {
    const Limb* m = modulus.m;
    const Limb inverse = modulus.negativeInverse;
    Limb q[K];
    Limb out[K];
    Accumulator sum;
#pragma GCC unroll 34
    for (int i = 0; i < 2 * K; ++i) {
        const int jFirst = i - K + 1 > 0 ? i - K + 1 : 0;
        Accumulator cross;
#pragma GCC unroll 17
        for (int j = jFirst; j < i - j; ++j) {
            cross.Add(a[j], a[i - j]);
        }
        // The column's reduction products go to a chain of their own beside the cross products.
        Accumulator reduction;
#pragma GCC unroll 17
        for (int j = jFirst; j < (i < K ? i : K); ++j) {
            reduction.Add(q[j], m[i - j]);
        }
        sum.AddLimbs(cross.c0 << 1, (cross.c1 << 1) | (cross.c0 >> 63),
                     (cross.c2 << 1) | (cross.c1 >> 63));
        sum.AddLimbs(reduction.c0, reduction.c1, reduction.c2);
        if (i % 2 == 0 && i / 2 < K) {
            sum.Add(a[i / 2], a[i / 2]);
        }
        if (i < K) {
            q[i] = sum.c0 * inverse;
            sum.Add(q[i], m[0]);
            sum.Shift();
        } else {
            out[i - K] = sum.Shift();
        }
    }
    SubtractIfNotBelow(r, out, sum.c0, m, K);
    CryptoZero(q, sizeof q);
    CryptoZero(out, sizeof out);
}

// The two products for every modulus size, indexed by k - 1.
struct MontgomeryProducts {
    void (*mul)(Limb*, const Limb*, const Limb*, const LimbModulus&);
    void (*square)(Limb*, const Limb*, const LimbModulus&);
};

template <int... Ks>
constexpr auto MakeMontgomeryTable(std::integer_sequence<int, Ks...>) {
    return std::array<MontgomeryProducts, sizeof...(Ks)>{
        MontgomeryProducts{MontgomeryMulColumns<Ks + 1>, MontgomerySquareColumns<Ks + 1>}...};
}

constexpr auto kMontgomeryTable = MakeMontgomeryTable(std::make_integer_sequence<int, kMaxLimbs>());

// -1, 0, 1 over n limbs.
int CompareLimbs(const Limb* a, const Limb* b, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// a -= b over n limbs; returns the borrow.
Limb SubLimbs(Limb* a, const Limb* b, int n) {
    Limb borrow = 0;
    for (int i = 0; i < n; ++i) {
        const Wide t = static_cast<Wide>(a[i]) - b[i] - borrow;
        a[i] = static_cast<Limb>(t);
        borrow = static_cast<Limb>(t >> 64) & 1;
    }
    return borrow;
}

// a += b over n limbs; returns the carry.
Limb AddLimbs(Limb* a, const Limb* b, int n) {
    Limb carry = 0;
    for (int i = 0; i < n; ++i) {
        const Wide t = static_cast<Wide>(a[i]) + b[i] + carry;
        a[i] = static_cast<Limb>(t);
        carry = static_cast<Limb>(t >> 64);
    }
    return carry;
}

// r (k limbs) = x mod m for x < m^2 (2k limbs); the temporaries are the caller's.
void Reduce(Limb* r, const Limb* x, const LimbModulus& modulus, LimbScratch* pScratch) {
    const int k = modulus.k;
    // q3 = floor(floor(x / 2^(64(k-1))) * mu / 2^(64(k+1))), from the columns of the product at
    // or above k - 1 only: at most three below x / m, which the subtractions below make good.
    Limb* q2 = pScratch->quotient;
    MulLimbsFrom(q2, x + (k - 1), k + 1, modulus.mu, modulus.nMu, k - 1);
    const Limb* q3 = q2 + (k + 1);
    // r = (x - q3 * m) mod 2^(64(k+1)), then less m while not below it.
    Limb* rest = pScratch->rest;
    Limb* qm = pScratch->quotientTimesModulus;
    MulColumns(qm, q3, k + 1, modulus.m, k, 0, k + 1);
    for (int i = 0; i <= k; ++i) {
        rest[i] = x[i];
    }
    SubLimbs(rest, qm, k + 1);
    while (CompareLimbs(rest, modulus.m, k + 1) >= 0) {
        SubLimbs(rest, modulus.m, k + 1);
    }
    for (int i = 0; i < k; ++i) {
        r[i] = rest[i];
    }
}

}  // namespace

void ToLimbs(Limb* out, int nLimbs, const BnDigit* in, int n) {
    for (int i = 0; i < nLimbs; ++i) {
        Limb limb = 0;
        for (int d = 3; d >= 0; --d) {
            const int nDigit = 4 * i + d;
            limb = (limb << 16) | (nDigit < n ? in[nDigit] : 0);
        }
        out[i] = limb;
    }
}

void FromLimbs(BnDigit* out, int n, const Limb* in, int nLimbs) {
    for (int i = 0; i < n; ++i) {
        out[i] = i / 4 < nLimbs ? static_cast<BnDigit>(in[i / 4] >> (16 * (i % 4))) : 0;
    }
}

int LimbCount(const Limb* a, int nLimbs) {
    while (nLimbs > 0 && a[nLimbs - 1] == 0) {
        --nLimbs;
    }
    return nLimbs;
}

void InitModulus(LimbModulus* pModulus, const BnDigit* m, int n) {
    ZeroLimbs(pModulus->m, kMaxLimbs + 1);
    ToLimbs(pModulus->m, kMaxLimbs, m, n);
    const int k = LimbCount(pModulus->m, kMaxLimbs);
    pModulus->k = k;
    // mu = floor(2^(128k) / m), found with the digit division.
    const int nPower = 8 * k + 1;
    BnDigit power[8 * kMaxLimbs + 1];
    BnDigit quotient[8 * kMaxLimbs + 1];
    BnDigit rest[kBnMaxDigits];
    BnSetBit(power, 128 * k, nPower);
    BnDivMod(quotient, rest, power, nPower, m, n);
    ZeroLimbs(pModulus->mu, kMaxLimbs + 2);
    const int nMuDigits = 4 * (k + 2) < nPower ? 4 * (k + 2) : nPower;
    for (int i = 0; i < nMuDigits; ++i) {
        pModulus->mu[i / 4] |= static_cast<Limb>(quotient[i]) << (16 * (i % 4));
    }
    // mu has k + 1 limbs unless m is a power of 2^64 (then it is 2^(64(k+1))).
    pModulus->nMu = pModulus->mu[k + 1] != 0 ? k + 2 : k + 1;
    // The rest of that division is R^2 mod m, the constant that brings a number into
    // Montgomery form.
    pModulus->bOdd = (pModulus->m[0] & 1) != 0;
    pModulus->negativeInverse = pModulus->bOdd ? NegativeInverse64(pModulus->m[0]) : 0;
    ZeroLimbs(pModulus->rSquared, kMaxLimbs);
    ToLimbs(pModulus->rSquared, k, rest, n);
    CryptoZero(quotient, sizeof quotient);
    CryptoZero(rest, sizeof rest);
}

void LimbModMul(Limb* r, const Limb* a, const Limb* b, const LimbModulus& modulus,
                LimbScratch* pScratch) {
    MulLimbs(pScratch->product, a, modulus.k, b, modulus.k);
    Reduce(r, pScratch->product, modulus, pScratch);
}

void LimbModSquare(Limb* r, const Limb* a, const LimbModulus& modulus, LimbScratch* pScratch) {
    SquareLimbs(pScratch->product, a, modulus.k);
    Reduce(r, pScratch->product, modulus, pScratch);
}

void MontgomeryMul(Limb* r, const Limb* a, const Limb* b, const LimbModulus& modulus) {
    kMontgomeryTable[modulus.k - 1].mul(r, a, b, modulus);
}

void MontgomerySquare(Limb* r, const Limb* a, const LimbModulus& modulus) {
    kMontgomeryTable[modulus.k - 1].square(r, a, modulus);
}

namespace {

// a >>= nBits (below 64) over n limbs.
void ShiftRight(Limb* a, int n, int nBits) {
    if (nBits == 0) {
        return;
    }
    for (int i = 0; i < n - 1; ++i) {
        a[i] = (a[i] >> nBits) | (a[i + 1] << (64 - nBits));
    }
    a[n - 1] >>= nBits;
}

// x = x / 2^t mod m for x < m (n = k + 1 limbs, m's top limb 0, 0 < t < 64): x + q m with the
// q that clears the low t bits, shifted down as it is made, less m when not below it.
void HalveModulo(Limb* x, int t, const Limb* m, Limb minv, int n) {
    const Limb q = (x[0] * minv) & ((Limb{1} << t) - 1);
    Limb carry = 0;
    Limb previous = 0;
    for (int i = 0; i < n; ++i) {
        const Wide w = static_cast<Wide>(q) * m[i] + x[i] + carry;
        const Limb low = static_cast<Limb>(w);
        carry = static_cast<Limb>(w >> 64);
        if (i > 0) {
            x[i - 1] = (previous >> t) | (low << (64 - t));
        }
        previous = low;
    }
    x[n - 1] = previous >> t;
    if (CompareLimbs(x, m, n) >= 0) {
        SubLimbs(x, m, n);
    }
}

}  // namespace

bool LimbInverseModOdd(Limb* r, const Limb* a, const Limb* m, int k) {
    // The binary algorithm: u = x1 a and v = x2 a (mod m) throughout; u and v lose their factors
    // of two a word at a time, x1 and x2 are divided by the same power of two modulo m.
    Limb u[kMaxLimbs + 1], v[kMaxLimbs + 1], x1[kMaxLimbs + 1], x2[kMaxLimbs + 1];
    Limb mod[kMaxLimbs + 1];
    for (int i = 0; i < k; ++i) {
        u[i] = a[i];
        v[i] = m[i];
        mod[i] = m[i];
        x1[i] = x2[i] = 0;
    }
    u[k] = v[k] = mod[k] = x1[k] = x2[k] = 0;
    x1[0] = 1;
    const int n = k + 1;
    const Limb minv = NegativeInverse64(m[0]);
    auto isOne = [](const Limb* p, int nUsed) {
        return p[0] == 1 && LimbCount(p + 1, nUsed - 1) == 0;
    };
    auto strip = [&](Limb* p, int nUsed, Limb* x) {
        while ((p[0] & 1) == 0) {
            int t = 0;
            if (p[0] == 0) {
                // a whole zero limb: move down by a limb, x by 2^63 twice would also do
                for (int i = 0; i < nUsed - 1; ++i) {
                    p[i] = p[i + 1];
                }
                p[nUsed - 1] = 0;
                HalveModulo(x, 32, mod, minv, n);
                HalveModulo(x, 32, mod, minv, n);
                continue;
            }
            t = std::countr_zero(p[0]);
            ShiftRight(p, nUsed, t);
            HalveModulo(x, t, mod, minv, n);
        }
    };
    bool bFound = false;
    int nu = LimbCount(u, n), nv = LimbCount(v, n);
    while (nu != 0 && nv != 0) {
        strip(u, nu, x1);
        strip(v, nv, x2);
        nu = LimbCount(u, nu);
        nv = LimbCount(v, nv);
        if (isOne(u, nu) || isOne(v, nv)) {
            bFound = true;
            break;
        }
        const int nUsed = nu > nv ? nu : nv;
        if (CompareLimbs(u, v, nUsed) >= 0) {
            SubLimbs(u, v, nUsed);
            if (SubLimbs(x1, x2, n) != 0) {
                AddLimbs(x1, mod, n);
            }
            nu = LimbCount(u, nu);
        } else {
            SubLimbs(v, u, nUsed);
            if (SubLimbs(x2, x1, n) != 0) {
                AddLimbs(x2, mod, n);
            }
            nv = LimbCount(v, nv);
        }
    }
    if (bFound) {
        const Limb* x = isOne(u, nu) ? x1 : x2;
        for (int i = 0; i < k; ++i) {
            r[i] = x[i];
        }
    }
    CryptoZero(u, sizeof u);
    CryptoZero(v, sizeof v);
    CryptoZero(x1, sizeof x1);
    CryptoZero(x2, sizeof x2);
    return bFound;
}

}  // namespace security::bn
