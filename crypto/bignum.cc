// The digit-array routines. Products sum each column of digit products in a 64-bit accumulator
// and carry once per column.
#include "crypto/bignum.h"

#include <bit>

#include "crypto/crypto_memory.h"

using security::kMethodCancelled;
using security::kMethodOctetRange;
using security::kMethodOk;

namespace {

// Sizes the stack arrays below. Numbers are arrays of 16-bit digits, lowest first, and signed ones
// are two's complement with the sign in the top bit of digit n - 1. No routine checks its lengths
// against this size, so callers must stay within it.
constexpr int kWorkDigits = kBnMaxProductDigits + 20;

inline bool IsNegative(const BnDigit* a, int n) {
    return (a[n - 1] & 0x8000) != 0;
}

// Columns [nFrom, nTo) of a (na digits) times b (nb digits) into r; carries from the columns
// below nFrom are not included and the carry out of the last column is dropped.
void MulColumns(BnDigit* r, const BnDigit* a, int na, const BnDigit* b, int nb, int nFrom,
                int nTo) {
    uint64_t acc = 0;
    for (int c = nFrom; c < nTo; ++c) {
        // These bounds keep both i and c - i inside their arrays. With three digits each, column 3
        // sums a[1]*b[2] and a[2]*b[1].
        const int iFirst = c - nb + 1 > 0 ? c - nb + 1 : 0;
        const int iLast = c < na - 1 ? c : na - 1;
        for (int i = iFirst; i <= iLast; ++i) {
            acc += static_cast<uint64_t>(a[i]) * b[c - i];
        }
        r[c] = static_cast<BnDigit>(acc);
        acc >>= 16;
    }
}

// r (na + nb digits) = a * b, the loops bounded by the significant digits.
void MulInto(BnDigit* r, const BnDigit* a, int na, const BnDigit* b, int nb) {
    const int da = BnDigits(a, na);
    const int db = BnDigits(b, nb);
    // r is cleared before a and b are read, so it must not overlap either of them.
    BnZero(r, na + nb);
    if (da != 0 && db != 0) {
        // The last column has no products of its own and takes the final carry.
        MulColumns(r, a, da, b, db, 0, da + db);
    }
}

}  // namespace

// No context or no callback means that the work goes on; a nonzero answer from the callback
// cancels it.
int CheckSurrender(const SurrenderContext* pSurrender) {
    if (pSurrender == nullptr || pSurrender->callback == nullptr) {
        return kMethodOk;
    }
    return pSurrender->callback(pSurrender->handle) != 0 ? kMethodCancelled : kMethodOk;
}

void BnZero(BnDigit* a, int n) {
    CryptoFill(a, 0, static_cast<unsigned int>(n) * sizeof(BnDigit));
}

void BnCopy(BnDigit* a, const BnDigit* b, int n) {
    CryptoMove(a, b, static_cast<unsigned int>(n) * sizeof(BnDigit));
}

// The value is read as signed and extended: 0xFFFF fills the array with FFFF, which is -1.
void BnSetSmall(BnDigit* a, BnDigit value, int n) {
    const BnDigit fill = (value & 0x8000) != 0 ? 0xFFFF : 0;
    a[0] = value;
    for (int i = 1; i < n; ++i) {
        a[i] = fill;
    }
}

void BnSetBit(BnDigit* a, int k, int n) {
    BnZero(a, n);
    // Bit 35 lands in digit 2 as 1 << 3. k must be below 16 * n.
    a[k / 16] = static_cast<BnDigit>(1u << (k % 16));
}

// Returns the carry out of the top digit. r may be a or b, because both digits are read before the
// result is stored.
BnDigit BnAdd(BnDigit* r, const BnDigit* a, const BnDigit* b, int n) {
    uint32_t carry = 0;
    for (int i = 0; i < n; ++i) {
        carry += static_cast<uint32_t>(a[i]) + b[i];
        r[i] = static_cast<BnDigit>(carry);
        carry >>= 16;
    }
    return static_cast<BnDigit>(carry);
}

// Computes a + ~b + 1, so a return of 1 means no borrow and 0 means that b was larger as an
// unsigned number. With one digit, 3 - 5 gives FFFE and 0.
BnDigit BnSub(BnDigit* r, const BnDigit* a, const BnDigit* b, int n) {
    uint32_t carry = 1;
    for (int i = 0; i < n; ++i) {
        carry += static_cast<uint32_t>(a[i]) + static_cast<BnDigit>(~b[i]);
        r[i] = static_cast<BnDigit>(carry);
        carry >>= 16;
    }
    return static_cast<BnDigit>(carry);
}

// The most negative number has no positive counterpart and comes back unchanged: 8000 gives 8000.
void BnNegate(BnDigit* r, const BnDigit* a, int n) {
    uint32_t carry = 1;
    for (int i = 0; i < n; ++i) {
        carry += static_cast<BnDigit>(~a[i]);
        r[i] = static_cast<BnDigit>(carry);
        carry >>= 16;
    }
}

void BnAbs(BnDigit* r, const BnDigit* a, int n) {
    if (IsNegative(a, n)) {
        BnNegate(r, a, n);
    } else {
        BnCopy(r, a, n);
    }
}

void BnIncrement(BnDigit* a, int n) {
    for (int i = 0; i < n; ++i) {
        // Stops at the first digit that did not wrap to zero; a number of nothing but FFFF becomes
        // 0.
        if (++a[i] != 0) {
            return;
        }
    }
}

void BnDecrement(BnDigit* a, int n) {
    for (int i = 0; i < n; ++i) {
        // The test sees the digit before the decrement: a zero digit wraps to FFFF and the borrow
        // goes on.
        if (a[i]-- != 0) {
            return;
        }
    }
}

int BnSign(const BnDigit* a, int n) {
    if (IsNegative(a, n)) {
        return -1;
    }
    return BnDigits(a, n) == 0 ? 0 : 1;
}

int BnCompare(const BnDigit* a, const BnDigit* b, int n) {
    const bool bNegativeA = IsNegative(a, n);
    if (bNegativeA != IsNegative(b, n)) {
        return bNegativeA ? -1 : 1;
    }
    // With equal signs, two's complement numbers sort like unsigned ones, so the highest differing
    // digit decides.
    for (int i = n - 1; i >= 0; --i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// Reads the number as unsigned: zero has 0 digits, and a negative number has n.
int BnDigits(const BnDigit* a, int n) {
    while (n > 0 && a[n - 1] == 0) {
        --n;
    }
    return n;
}

int BnBitLength(const BnDigit* a, int n) {
    // Leading digits equal to the sign are skipped and the rest is counted after xor with it, so a
    // negative number is measured by its complement. 0100 has 9 bits, FF00 has 8, and zero and -1
    // both give 1.
    const BnDigit sign = IsNegative(a, n) ? 0xFFFF : 0;
    int i = n - 1;
    while (i > 0 && a[i] == sign) {
        --i;
    }
    const BnDigit top = static_cast<BnDigit>(a[i] ^ sign);
    const int nBits = 16 * i + (16 - std::countl_zero(top));
    return nBits == 0 ? 1 : nBits;
}

BnDigit BnMulAddRow(BnDigit* r, const BnDigit* a, BnDigit digit, int n) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        // The largest sum is FFFF * FFFF + FFFF + FFFF = 2^32 - 1, so the carry fits one digit. It
        // is returned for the caller to place above the row.
        carry += static_cast<uint64_t>(a[i]) * digit + r[i];
        r[i] = static_cast<BnDigit>(carry);
        carry >>= 16;
    }
    return static_cast<BnDigit>(carry);
}

void BnMulMagnitude(BnDigit* r, const BnDigit* a, const BnDigit* b, int n) {
    MulInto(r, a, n, b, n);
}

// Multiplies the magnitudes and negates the 2 * n digits if the signs differ. As the factors are
// copied first, r may overlap them.
void BnMul(BnDigit* r, const BnDigit* a, const BnDigit* b, int n) {
    BnDigit absA[kWorkDigits];
    BnDigit absB[kWorkDigits];
    const bool bNegative = IsNegative(a, n) != IsNegative(b, n);
    BnAbs(absA, a, n);
    BnAbs(absB, b, n);
    MulInto(r, absA, n, absB, n);
    if (bNegative) {
        BnNegate(r, r, 2 * n);
    }
    CryptoZero(absA, sizeof absA);
    CryptoZero(absB, sizeof absB);
}

void BnMulLow(BnDigit* r, const BnDigit* a, const BnDigit* b, int n) {
    MulColumns(r, a, n, b, n, 0, n);
}

// Digits below nFrom are zero and their carries are missing, so the result can be lower than the
// true upper part.
void BnMulHigh(BnDigit* r, const BnDigit* a, const BnDigit* b, int n, int nFrom) {
    BnZero(r, 2 * n);
    MulColumns(r, a, n, b, n, nFrom, 2 * n);
}

void BnSquare(BnDigit* r, const BnDigit* a, int n) {
    const int d = BnDigits(a, n);
    BnZero(r, 2 * n);
    uint64_t acc = 0;
    for (int c = 0; c < 2 * d; ++c) {
        const int iFirst = c - d + 1 > 0 ? c - d + 1 : 0;
        uint64_t cross = 0;
        for (int i = iFirst; 2 * i < c; ++i) {
            cross += static_cast<uint64_t>(a[i]) * a[c - i];
        }
        // Products a[i]*a[c - i] occur twice, so half of them are summed and doubled; an even
        // column adds its middle square once. Column 2 is 2*a[0]*a[2] + a[1]^2.
        acc += 2 * cross;
        if ((c & 1) == 0) {
            acc += static_cast<uint64_t>(a[c / 2]) * a[c / 2];
        }
        r[c] = static_cast<BnDigit>(acc);
        acc >>= 16;
    }
}

// Unsigned division: q gets nDividend digits and r gets nDivisor. Neither may overlap a or b,
// since q is cleared before the digits are used.
void BnDivMod(BnDigit* q, BnDigit* r, const BnDigit* a, int nDividend, const BnDigit* b,
              int nDivisor) {
    const int t = BnDigits(b, nDivisor);
    const int s = BnDigits(a, nDividend);
    BnZero(q, nDividend);
    // A zero divisor is not reported; quotient and remainder both come back as zero.
    if (t == 0) {
        BnZero(r, nDivisor);
        return;
    }
    if (s < t) {
        BnZero(r, nDivisor);
        BnCopy(r, a, s);
        return;
    }
    // One divisor digit needs its own path because the estimate below reads v[t - 2]. For 65541 /
    // 10 the digits 1 and 5 give quotient digits 0 and 6554, remainder 1.
    if (t == 1) {
        uint32_t rem = 0;
        for (int i = s - 1; i >= 0; --i) {
            const uint32_t cur = (rem << 16) | a[i];
            q[i] = static_cast<BnDigit>(cur / b[0]);
            rem = cur % b[0];
        }
        BnZero(r, nDivisor);
        r[0] = static_cast<BnDigit>(rem);
        return;
    }
    // Knuth's algorithm D: normalise so the divisor's top digit has its top bit set, estimate
    // each quotient digit from the top two digits, correct it at most twice.
    BnDigit u[kWorkDigits + 1];
    BnDigit v[kWorkDigits];
    // shift is 0 to 15. At 0 the neighbouring digit is shifted right by 16, which is defined
    // because it was widened to 32 bits, and adds nothing.
    const int shift = std::countl_zero(b[t - 1]);
    for (int i = t - 1; i > 0; --i) {
        v[i] = static_cast<BnDigit>((b[i] << shift) |
                                    (static_cast<uint32_t>(b[i - 1]) >> (16 - shift)));
    }
    v[0] = static_cast<BnDigit>(b[0] << shift);
    // The bits pushed out of the top digit need a place of their own, so u has one digit more than
    // the dividend.
    u[s] = static_cast<BnDigit>(static_cast<uint32_t>(a[s - 1]) >> (16 - shift));
    for (int i = s - 1; i > 0; --i) {
        u[i] = static_cast<BnDigit>((a[i] << shift) |
                                    (static_cast<uint32_t>(a[i - 1]) >> (16 - shift)));
    }
    u[0] = static_cast<BnDigit>(a[0] << shift);
    for (int j = s - t; j >= 0; --j) {
        const uint32_t num = (static_cast<uint32_t>(u[j + t]) << 16) | u[j + t - 1];
        uint32_t qhat = num / v[t - 1];
        uint32_t rhat = num % v[t - 1];
        while (qhat >= 0x10000 || static_cast<uint64_t>(qhat) * v[t - 2] >
                                      ((static_cast<uint64_t>(rhat) << 16) | u[j + t - 2])) {
            --qhat;
            rhat += v[t - 1];
            // Once rhat no longer fits in 16 bits the estimate cannot be too large by this test,
            // so the loop ends.
            if (rhat >= 0x10000) {
                break;
            }
        }
        int64_t k = 0;
        int64_t diff = 0;
        for (int i = 0; i < t; ++i) {
            const uint64_t p = static_cast<uint64_t>(qhat) * v[i];
            diff = static_cast<int64_t>(u[i + j]) - k - static_cast<int64_t>(p & 0xFFFF);
            u[i + j] = static_cast<BnDigit>(diff);
            // k joins the high half of the product with the borrow of the subtraction, both due in
            // the next digit.
            k = static_cast<int64_t>(p >> 16) - (diff >> 16);
        }
        diff = static_cast<int64_t>(u[j + t]) - k;
        u[j + t] = static_cast<BnDigit>(diff);
        // The estimate was still one too high: the divisor is added back once, and the carry out
        // cancels the borrow in the top digit.
        if (diff < 0) {
            --qhat;
            uint32_t carry = 0;
            for (int i = 0; i < t; ++i) {
                carry += static_cast<uint32_t>(u[i + j]) + v[i];
                u[i + j] = static_cast<BnDigit>(carry);
                carry >>= 16;
            }
            u[j + t] = static_cast<BnDigit>(u[j + t] + carry);
        }
        q[j] = static_cast<BnDigit>(qhat);
    }
    BnZero(r, nDivisor);
    for (int i = 0; i < t; ++i) {
        // Undoes the normalising shift. At shift 0 the upper neighbour moves out of the low 16
        // bits and the mask removes it.
        r[i] = static_cast<BnDigit>((u[i] >> shift) |
                                    ((static_cast<uint32_t>(u[i + 1]) << (16 - shift)) & 0xFFFF));
    }
    CryptoZero(u, sizeof u);
    CryptoZero(v, sizeof v);
}

namespace {

// The exponent b of the reciprocal of a modulus of nBits bits.
int ReciprocalExponent(int nBits) {
    // Rounds up to a digit boundary above 2 * nBits, so dividing by 2^b later is a plain digit
    // offset. 1024 bits give 16 * 129 = 2064.
    return 16 * ((2 * nBits) / 16 + 1);
}

}  // namespace

// Computes floor(2^b / m), the value that BnBarrettReduceWith multiplies by in place of a
// division. It depends on m alone, so one reciprocal serves many reductions.
void BnReciprocal(BnDigit* recip, const BnDigit* m, int n) {
    const int b = ReciprocalExponent(BnBitLength(m, n));
    // Bit b lies in digit b / 16, which takes one digit more than that index.
    const int nPower = b / 16 + 1;
    BnDigit power[kWorkDigits];
    BnDigit quotient[kWorkDigits];
    BnDigit rest[kWorkDigits];
    BnSetBit(power, b, nPower);
    BnDivMod(quotient, rest, power, nPower, m, n);
    BnZero(recip, BnReciprocalDigits(n));
    const int nCopy = nPower < BnReciprocalDigits(n) ? nPower : BnReciprocalDigits(n);
    BnCopy(recip, quotient, nCopy);
    CryptoZero(quotient, sizeof quotient);
    CryptoZero(rest, sizeof rest);
}

void BnBarrettReduceWith(BnDigit* r, const BnDigit* x, const BnDigit* m, const BnDigit* recip,
                         int n) {
    // x has 2 * n digits, and recip must come from BnReciprocal for the same m and n, because b is
    // derived again here and not passed along.
    const int t = BnDigits(m, n);
    const int b = ReciprocalExponent(BnBitLength(m, n));
    const int nRecip = BnReciprocalDigits(n);
    // q = ((x >> 16(t - 1)) * recip) >> (b - 16(t - 1)): at most three below the true quotient.
    const int nHigh = 2 * n - (t - 1);
    BnDigit product[2 * kWorkDigits];
    MulInto(product, x + (t - 1), nHigh, recip, nRecip);
    const int nDrop = b / 16 - (t - 1);
    const int nQuotient = nHigh + nRecip - nDrop;
    const BnDigit* quotient = product + nDrop;
    // r = (x - q * m) mod 2^(16(t + 1)), then less m until below it.
    BnDigit qm[kWorkDigits];
    const int nLow = t + 1;
    // The low t + 1 digits are enough: the true difference is below 4 * m and fits in them, so
    // what is cut off cancels in the subtraction.
    MulColumns(qm, quotient, nQuotient < nLow ? nQuotient : nLow, m, t, 0, nLow);
    BnDigit rest[kWorkDigits];
    BnDigit mod[kWorkDigits];
    BnCopy(rest, x, nLow);
    BnSub(rest, rest, qm, nLow);
    BnZero(mod, nLow);
    BnCopy(mod, m, t);
    // BnCompare is signed, but digit t of the rest is at most 3, so the sign bit stays clear and
    // the comparison works. At most three subtractions are needed.
    while (BnCompare(rest, mod, nLow) >= 0) {
        BnSub(rest, rest, mod, nLow);
    }
    // r is written after the last use of the inputs, so it may be the same array as x or m.
    BnZero(r, n);
    BnCopy(r, rest, t);
    CryptoZero(product, sizeof product);
    CryptoZero(qm, sizeof qm);
    CryptoZero(rest, sizeof rest);
}

// Includes a full division for the reciprocal, so repeated work with one modulus should keep recip
// and call BnBarrettReduceWith.
void BnBarrettReduce(BnDigit* r, const BnDigit* x, const BnDigit* m, int n) {
    BnDigit recip[kWorkDigits];
    BnReciprocal(recip, m, n);
    BnBarrettReduceWith(r, x, m, recip, n);
    CryptoZero(recip, sizeof recip);
}

// The factors are read as unsigned, and r may be one of them because the product has its own
// array.
void BnModMul(BnDigit* r, const BnDigit* a, const BnDigit* b, const BnDigit* m,
              const BnDigit* recip, int n) {
    BnDigit product[kWorkDigits];
    MulInto(product, a, n, b, n);
    BnBarrettReduceWith(r, product, m, recip, n);
    CryptoZero(product, sizeof product);
}

void BnModSquare(BnDigit* r, const BnDigit* a, const BnDigit* m, const BnDigit* recip, int n) {
    BnDigit product[kWorkDigits];
    BnSquare(product, a, n);
    BnBarrettReduceWith(r, product, m, recip, n);
    CryptoZero(product, sizeof product);
}

unsigned int OctetBitLength(const unsigned char* pOctets, unsigned int nOctets) {
    unsigned int i = 0;
    while (i < nOctets && pOctets[i] == 0) {
        ++i;
    }
    if (i == nOctets) {
        return 0;
    }
    // Octets are big-endian and leading zeros do not count: 00 01 00 gives 8 + 1 = 9.
    return 8 * (nOctets - i - 1) + (8 - static_cast<unsigned int>(std::countl_zero(pOctets[i])));
}

int BnFromOctets(BnDigit* a, int n, const unsigned char* pOctets, unsigned int nOctets) {
    // The limit of 16 * n - 1 bits keeps the sign bit clear, so the number reads as non-negative.
    if (OctetBitLength(pOctets, nOctets) > static_cast<unsigned int>(16 * n - 1)) {
        return kMethodOctetRange;
    }
    BnZero(a, n);
    for (unsigned int k = 0; k < nOctets; ++k) {
        const unsigned int nFromEnd = nOctets - 1 - k;
        // Leading zero octets may lie beyond the array when the input is longer than 2 * n, so
        // they must be passed over; the check above keeps the nonzero ones inside. 01 02 03 gives
        // a[0] = 0203 and a[1] = 0001.
        if (pOctets[k] != 0) {
            a[nFromEnd / 2] =
                static_cast<BnDigit>(a[nFromEnd / 2] | pOctets[k] << (8 * (nFromEnd % 2)));
        }
    }
    return kMethodOk;
}

int BnToOctets(unsigned char* pOctets, unsigned int nOctets, const BnDigit* a, int n) {
    if (IsNegative(a, n)) {
        return kMethodOctetRange;
    }
    const int d = BnDigits(a, n);
    // BnBitLength gives 1 for zero, so zero is handled apart and fits even an output of no octets.
    const unsigned int nNeeded =
        d == 0 ? 0 : static_cast<unsigned int>((BnBitLength(a, n) + 7) / 8);
    if (nNeeded > nOctets) {
        return kMethodOctetRange;
    }
    // The output has a fixed width with zeros in front: 0203 into four octets is 00 00 02 03. Both
    // range checks come first, so a failure leaves the output untouched.
    for (unsigned int k = 0; k < nOctets; ++k) {
        const unsigned int nFromEnd = nOctets - 1 - k;
        const unsigned int nDigit = nFromEnd / 2;
        pOctets[k] = nDigit < static_cast<unsigned int>(n)
                         ? static_cast<unsigned char>(a[nDigit] >> (8 * (nFromEnd % 2)))
                         : 0;
    }
    return kMethodOk;
}
