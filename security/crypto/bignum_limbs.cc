// Products on 64-bit limbs through 128-bit intermediates, and Barrett reduction on them.
#include "security/crypto/bignum_limbs.h"

#include "security/crypto/crypto_memory.h"

namespace security::bn {
namespace {

using Wide = unsigned __int128;

void ZeroLimbs(Limb* a, int n) {
    CryptoFill(a, 0, static_cast<unsigned int>(n) * sizeof(Limb));
}

// r (na + nb limbs) = a * b.
void MulLimbs(Limb* r, const Limb* a, int na, const Limb* b, int nb) {
    // The rows below accumulate into r, so it must start at zero and must not overlap a or b.
    ZeroLimbs(r, na + nb);
    for (int i = 0; i < na; ++i) {
        Limb carry = 0;
        const Limb ai = a[i];
        for (int j = 0; j < nb; ++j) {
            // The largest possible sum, (2^64 - 1)^2 + 2(2^64 - 1), is exactly 2^128 - 1, so the
            // intermediate cannot overflow.
            const Wide t = static_cast<Wide>(ai) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<Limb>(t);
            carry = static_cast<Limb>(t >> 64);
        }
        // No earlier row has reached this limb, so the carry is stored rather than added.
        r[i + nb] = carry;
    }
}

// r (2k limbs) = a * a: the cross products once, doubled, then the squares on the diagonal.
void SquareLimbs(Limb* r, const Limb* a, int k) {
    ZeroLimbs(r, 2 * k);
    for (int i = 0; i < k; ++i) {
        Limb carry = 0;
        for (int j = i + 1; j < k; ++j) {
            const Wide t = static_cast<Wide>(a[i]) * a[j] + r[i + j] + carry;
            r[i + j] = static_cast<Limb>(t);
            carry = static_cast<Limb>(t >> 64);
        }
        r[i + k] = carry;
    }
    // Twice the cross products is at most a * a, which fits in 2k limbs, so the last bit shifted
    // out is zero.
    Limb top = 0;
    for (int i = 0; i < 2 * k; ++i) {
        const Limb next = r[i] >> 63;
        r[i] = (r[i] << 1) | top;
        top = next;
    }
    Limb carry = 0;
    // Each square lands on limbs 2i and 2i + 1. For limbs {3, 2}, the cross product 6 was doubled
    // to 12, and adding 9 and 4 gives {9, 12, 4, 0}.
    for (int i = 0; i < k; ++i) {
        Wide t = static_cast<Wide>(a[i]) * a[i] + r[2 * i] + carry;
        r[2 * i] = static_cast<Limb>(t);
        t = (t >> 64) + r[2 * i + 1];
        r[2 * i + 1] = static_cast<Limb>(t);
        carry = static_cast<Limb>(t >> 64);
    }
}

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
        // A negative difference wraps, which sets the whole upper half, so its low bit is the
        // borrow: 0 - 1 leaves 2^64 - 1 and borrow 1.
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

void ShiftRightOne(Limb* a, int n) {
    for (int i = 0; i < n - 1; ++i) {
        a[i] = (a[i] >> 1) | (a[i + 1] << 63);
    }
    a[n - 1] >>= 1;
}

// r (k limbs) = x mod m for x < m^2 (2k limbs).
void Reduce(Limb* r, const Limb* x, const BarrettModulus& modulus) {
    const int k = modulus.k;
    // q3 = floor(floor(x / 2^(64(k-1))) * mu / 2^(64(k+1))): at most two below x / m.
    Limb q2[2 * kMaxLimbs + 4];
    // Starting at limb k - 1 and later skipping k + 1 limbs of the product does both divisions by
    // dropping limbs. With decimal digits for limbs, m = 7, mu = 14 and x = 42: q3 = 588 / 100 =
    // 5, the rest is 42 - 35 = 7, and one subtraction gives 0.
    MulLimbs(q2, x + (k - 1), k + 1, modulus.mu, k + 2);
    const Limb* q3 = q2 + (k + 1);
    // r = (x - q3 * m) mod 2^(64(k+1)), then less m while not below it.
    Limb rest[kMaxLimbs + 1];
    Limb qm[kMaxLimbs + 1];
    ZeroLimbs(qm, k + 1);
    for (int i = 0; i <= k; ++i) {
        Limb carry = 0;
        // Only the low k + 1 limbs of q3 * m are made: the remainder before correction is below
        // 3m, which fits in them.
        for (int j = 0; j < k && i + j <= k; ++j) {
            const Wide t = static_cast<Wide>(q3[i]) * modulus.m[j] + qm[i + j] + carry;
            qm[i + j] = static_cast<Limb>(t);
            carry = static_cast<Limb>(t >> 64);
        }
        // True for row 0 only; the carries of later rows belong above the limbs that are kept.
        if (i + k <= k) {
            qm[i + k] += carry;
        }
    }
    for (int i = 0; i <= k; ++i) {
        rest[i] = x[i];
    }
    // The borrow is dropped because the subtraction is meant modulo 2^(64(k+1)).
    SubLimbs(rest, qm, k + 1);
    Limb m[kMaxLimbs + 1];
    for (int i = 0; i < k; ++i) {
        m[i] = modulus.m[i];
    }
    m[k] = 0;
    // Runs at most twice, because the estimated quotient is at most two too small.
    while (CompareLimbs(rest, m, k + 1) >= 0) {
        SubLimbs(rest, m, k + 1);
    }
    for (int i = 0; i < k; ++i) {
        r[i] = rest[i];
    }
    CryptoZero(q2, sizeof q2);
    CryptoZero(rest, sizeof rest);
    CryptoZero(qm, sizeof qm);
}

}  // namespace

// Packs four 16-bit digits into each limb, lowest first: digits {1, 2} give 0x20001. Digits
// missing from the input read as zero; those beyond nLimbs limbs are dropped.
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

// The modulus must be non-zero, since it is the divisor here. k counts its limbs without leading
// zeros, and that count sets the operand length for every later reduction.
void InitBarrett(BarrettModulus* pModulus, const BnDigit* m, int n) {
    ZeroLimbs(pModulus->m, kMaxLimbs);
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
    // mu is at most 2^(64(k+1)), so k + 2 limbs hold it. For k = 1 the quotient has 9 digits,
    // fewer than the 12 of three limbs, and the smaller count bounds the loop.
    const int nMuDigits = 4 * (k + 2) < nPower ? 4 * (k + 2) : nPower;
    for (int i = 0; i < nMuDigits; ++i) {
        pModulus->mu[i / 4] |= static_cast<Limb>(quotient[i]) << (16 * (i % 4));
    }
    CryptoZero(quotient, sizeof quotient);
    CryptoZero(rest, sizeof rest);
}

// Both operands must be below the modulus, so that the product is below m^2 as Reduce needs. The
// product goes to its own buffer first, so r may be a or b.
void LimbModMul(Limb* r, const Limb* a, const Limb* b, const BarrettModulus& modulus) {
    Limb product[2 * kMaxLimbs];
    MulLimbs(product, a, modulus.k, b, modulus.k);
    Reduce(r, product, modulus);
    CryptoZero(product, sizeof product);
}

void LimbModSquare(Limb* r, const Limb* a, const BarrettModulus& modulus) {
    Limb product[2 * kMaxLimbs];
    SquareLimbs(product, a, modulus.k);
    Reduce(r, product, modulus);
    CryptoZero(product, sizeof product);
}

// m must be odd. Returns false, with r untouched, when a and m share a factor. For a = 3, m = 7: v
// becomes 4 with x2 = 6, halving gives 2 with 3, then 1 with (3 + 7) / 2 = 5, and 3 * 5 = 15 is 1
// mod 7.
bool LimbInverseModOdd(Limb* r, const Limb* a, const Limb* m, int k) {
    // The binary algorithm: u = x1 * a and v = x2 * a (mod m) throughout.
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
    auto isOne = [n](const Limb* p) { return p[0] == 1 && LimbCount(p + 1, n - 1) == 0; };
    auto halve = [&](Limb* p, Limb* x) {
        // p must not be zero or this would never end; the outer loop's condition sees to that.
        while ((p[0] & 1) == 0) {
            ShiftRightOne(p, n);
            // Adding the odd modulus makes an odd x even without changing its residue. The sum can
            // need the extra limb; the halved value is below the modulus again.
            if ((x[0] & 1) != 0) {
                AddLimbs(x, mod, n);
            }
            ShiftRightOne(x, n);
        }
    };
    bool bFound = false;
    while (LimbCount(u, n) != 0 && LimbCount(v, n) != 0) {
        halve(u, x1);
        halve(v, x2);
        if (isOne(u) || isOne(v)) {
            bFound = true;
            break;
        }
        // Both values are odd here, so their difference is even and the next round can halve it.
        if (CompareLimbs(u, v, n) >= 0) {
            SubLimbs(u, v, n);
            // Adding the modulus first keeps the coefficient from going below zero.
            if (CompareLimbs(x1, x2, n) < 0) {
                AddLimbs(x1, mod, n);
            }
            SubLimbs(x1, x2, n);
        } else {
            SubLimbs(v, u, n);
            if (CompareLimbs(x2, x1, n) < 0) {
                AddLimbs(x2, mod, n);
            }
            SubLimbs(x2, x1, n);
        }
    }
    if (bFound) {
        const Limb* x = isOne(u) ? x1 : x2;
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
