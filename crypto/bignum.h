// Big-number arithmetic under the RSA operations and the prime search.
//
// A number is an array of 16-bit digits, least significant first, in two's complement: the top
// bit of the highest digit (at the length the caller passes) is the sign. The caller gives every
// routine its digit count n: up to kBnMaxDigits (65 digits, a 1024-bit modulus with room for the
// sign) for single numbers, twice that for products. Results may not overlap the operands unless
// a routine says so.
//
// Temporaries hold key material and are cleared (CryptoZero) before a routine returns. Nothing
// allocates except BnModExp's one work area. Fallible routines return method statuses
// (crypto_types.h): 2 from the octet conversions, 1 when the surrender callback stops a
// computation, 128 when a work area cannot be had. No state, no lock.
#pragma once

#include <cstdint>

#include "crypto/crypto_types.h"

using BnDigit = uint16_t;

constexpr int kBnMaxDigits = 65;
constexpr int kBnMaxProductDigits = 2 * kBnMaxDigits;
// Digits of a reciprocal of an n-digit modulus (BnReciprocal).
constexpr int BnReciprocalDigits(int n) {
    return n + 2;
}

// 0 for a null context or a callback answering 0; 1 (cancelled) otherwise.
int CheckSurrender(const SurrenderContext* pSurrender);

void BnZero(BnDigit* a, int n);
void BnCopy(BnDigit* a, const BnDigit* b, int n);
// a = value, sign-extended through the n digits.
void BnSetSmall(BnDigit* a, BnDigit value, int n);
// a = 2^k (k < 16n).
void BnSetBit(BnDigit* a, int k, int n);

// r = a + b and r = a - b modulo 2^(16n); r may be a or b. Each returns the carry out (for the
// difference: 1 when no borrow occurred).
BnDigit BnAdd(BnDigit* r, const BnDigit* a, const BnDigit* b, int n);
BnDigit BnSub(BnDigit* r, const BnDigit* a, const BnDigit* b, int n);
// r = -a and r = |a|; r may be a.
void BnNegate(BnDigit* r, const BnDigit* a, int n);
void BnAbs(BnDigit* r, const BnDigit* a, int n);
void BnIncrement(BnDigit* a, int n);
void BnDecrement(BnDigit* a, int n);

// -1, 0 or 1.
int BnSign(const BnDigit* a, int n);
// Signed comparison: -1, 0 or 1.
int BnCompare(const BnDigit* a, const BnDigit* b, int n);
// Digits up to and including the highest non-zero one (0 for zero).
int BnDigits(const BnDigit* a, int n);
// Significant bits of the signed number, digits equal to the sign extension not counted (1 for
// zero).
int BnBitLength(const BnDigit* a, int n);

// r[0..n) += digit * a[0..n); returns the carry digit.
BnDigit BnMulAddRow(BnDigit* r, const BnDigit* a, BnDigit digit, int n);
// r (2n digits) = a * b for non-negative a and b.
void BnMulMagnitude(BnDigit* r, const BnDigit* a, const BnDigit* b, int n);
// r (2n digits) = a * b, signed.
void BnMul(BnDigit* r, const BnDigit* a, const BnDigit* b, int n);
// r (n digits) = the low n digits of a * b (non-negative operands).
void BnMulLow(BnDigit* r, const BnDigit* a, const BnDigit* b, int n);
// r (2n digits) = the digit products of a * b that land at or above digit nFrom, with their
// carries; the digits below nFrom are zero (non-negative operands).
void BnMulHigh(BnDigit* r, const BnDigit* a, const BnDigit* b, int n, int nFrom);
// r (2n digits) = a * a for non-negative a.
void BnSquare(BnDigit* r, const BnDigit* a, int n);

// q (nDividend digits) = a / b and r (nDivisor digits) = a mod b for non-negative a and
// positive b (nDividend up to kBnMaxProductDigits + 16). A zero divisor gives zero for both.
void BnDivMod(BnDigit* q, BnDigit* r, const BnDigit* a, int nDividend, const BnDigit* b,
              int nDivisor);

// recip (BnReciprocalDigits(n) digits) = floor(2^b / m), b being the smallest multiple of 16
// above twice the bit length of the positive modulus m.
void BnReciprocal(BnDigit* recip, const BnDigit* m, int n);
// r (n digits) = x mod m for 0 <= x < m^2 (x of 2n digits), with the reciprocal of m.
void BnBarrettReduceWith(BnDigit* r, const BnDigit* x, const BnDigit* m, const BnDigit* recip,
                         int n);
// The same, computing the reciprocal first.
void BnBarrettReduce(BnDigit* r, const BnDigit* x, const BnDigit* m, int n);
// r = a * b mod m and r = a * a mod m for 0 <= a, b < m; r may be a or b.
void BnModMul(BnDigit* r, const BnDigit* a, const BnDigit* b, const BnDigit* m,
              const BnDigit* recip, int n);
void BnModSquare(BnDigit* r, const BnDigit* a, const BnDigit* m, const BnDigit* recip, int n);

// r = base^exponent mod m for non-negative base and exponent and a modulus above 1 (n up to
// kBnMaxDigits); r may be an operand. 128 when the work area cannot be had; the surrender status
// when the callback stops it.
int BnModExp(BnDigit* r, const BnDigit* base, const BnDigit* exponent, const BnDigit* m, int n,
             const SurrenderContext* pSurrender);

// a (n digits) = the big-endian octets; 2 when the value does not fit with a clear sign bit.
int BnFromOctets(BnDigit* a, int n, const unsigned char* pOctets, unsigned int nOctets);
// The number as nOctets big-endian octets with leading zeros; 2 when it is negative or needs
// more octets.
int BnToOctets(unsigned char* pOctets, unsigned int nOctets, const BnDigit* a, int n);
// Significant bits of a big-endian octet string (0 for zero).
unsigned int OctetBitLength(const unsigned char* pOctets, unsigned int nOctets);
