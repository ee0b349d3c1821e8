// The 64-bit-limb engine under the big-number routines: the numbers of bignum.h are converted to
// limbs of four digits for the long computations (modular exponentiation, the inverse that
// unblinds an RSA block) and back at the end. Internal to the toolkit.
//
// A modulus carries two reductions: Barrett's for any modulus (single products), and
// Montgomery's for an odd one (the exponentiation's long chains of products, which stay in
// Montgomery form from the first power to the last).
//
// Limb arrays are least significant first and non-negative. No state, no lock; the caller
// clears what it passes once it is done.
#pragma once

#include <cstdint>

#include "crypto/bignum.h"

namespace security::bn {

using Limb = uint64_t;

// Limbs enough for kBnMaxDigits digits.
constexpr int kMaxLimbs = (kBnMaxDigits + 3) / 4;

// out (nLimbs limbs) = the n digits of in (non-negative; the digits past 4 nLimbs must be 0).
void ToLimbs(Limb* out, int nLimbs, const BnDigit* in, int n);
// out (n digits) = the limbs (the value must fit).
void FromLimbs(BnDigit* out, int n, const Limb* in, int nLimbs);
// Limbs up to and including the highest non-zero one.
int LimbCount(const Limb* a, int nLimbs);

// A modulus of k limbs: Barrett's mu = floor(2^(128k) / m), and for an odd m Montgomery's
// constants for R = 2^(64k).
struct LimbModulus {
    Limb m[kMaxLimbs + 1];  // m[k] is 0
    Limb mu[kMaxLimbs + 2];
    int k;
    int nMu;  // limbs of mu in use
    bool bOdd;
    Limb negativeInverse;      // -m^-1 mod 2^64 (odd m only)
    Limb rSquared[kMaxLimbs];  // R^2 mod m (odd m only)
};

// The temporaries of one modular product, owned by the caller (who clears them when done).
struct LimbScratch {
    Limb product[2 * kMaxLimbs];
    Limb quotient[2 * kMaxLimbs + 4];
    Limb quotientTimesModulus[kMaxLimbs + 1];
    Limb rest[kMaxLimbs + 1];
};

// Sets up the modulus (n digits, positive).
void InitModulus(LimbModulus* pModulus, const BnDigit* m, int n);
// r (k limbs) = a * b mod m for a, b < m (k limbs each); r may be a or b.
void LimbModMul(Limb* r, const Limb* a, const Limb* b, const LimbModulus& modulus,
                LimbScratch* pScratch);
// r (k limbs) = a * a mod m; r may be a.
void LimbModSquare(Limb* r, const Limb* a, const LimbModulus& modulus, LimbScratch* pScratch);

// Montgomery products for an odd modulus: r (k limbs) = a * b / R mod m for a, b < m, and
// r = a * a / R mod m; r may be a or b. The result is below m.
void MontgomeryMul(Limb* r, const Limb* a, const Limb* b, const LimbModulus& modulus);
void MontgomerySquare(Limb* r, const Limb* a, const LimbModulus& modulus);

// r (k limbs) = base^exponent mod m for base < m (k limbs) and a non-negative exponent of
// nExponentDigits digits; the method statuses of BnModExp.
int LimbModExp(Limb* r, const Limb* base, const BnDigit* exponent, int nExponentDigits,
               const LimbModulus& modulus, const SurrenderContext* pSurrender);

// r = a^-1 mod m for an odd modulus m and 0 < a < m (k limbs each); false when gcd(a, m) != 1.
bool LimbInverseModOdd(Limb* r, const Limb* a, const Limb* m, int k);

}  // namespace security::bn
