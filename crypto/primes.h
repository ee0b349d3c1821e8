// The prime search for new RSA key pairs: a window of 1000 consecutive integers from a start made
// of caller-supplied random bytes, sieved by every odd divisor below 9000; the survivors whose
// predecessor is coprime to the public exponent go through Miller-Rabin to seven small bases.
// Also the extended Euclidean algorithm the key-part computation uses.
//
// Method statuses: 8 when the window holds no prime (the caller draws new bytes), 1 when the
// surrender callback stops the search, BnModExp's codes unchanged. Digit arrays as in bignum.h.
// No state, no lock.
#pragma once

#include "crypto/bignum.h"

// result (n digits) = the first probable prime p in [start, start + 1000) with gcd(e, p - 1) = 1,
// where start is made from the 2n random bytes (each pair a big-endian digit, from the least
// significant digit up) with bits nBits - 1 and nBits - 2 set, bit 0 and every bit from nBits up
// cleared.
int FindPrime(BnDigit* result, int nBits, int n, const BnDigit* e, int nExponentDigits,
              const unsigned char* pRandom, const SurrenderContext* pSurrender);

// *pbPrime = 1 for a probable prime, 0 for a composite (candidate of n digits, non-negative).
int IsProbablePrime(int* pbPrime, const BnDigit* candidate, int n,
                    const SurrenderContext* pSurrender);

// gcd (n digits) = gcd(a, b) for non-negative a and b; when it is 1, coefA * a = 1 (mod b) and
// coefB * b = 1 (mod a), both brought into [0, b) and [0, a).
void ModInverse(BnDigit* gcd, BnDigit* coefA, BnDigit* coefB, const BnDigit* a, const BnDigit* b,
                int n);

// a mod d for a non-negative a and 0 < d.
unsigned int BnModSmall(const BnDigit* a, int n, BnDigit d);
// Sets or clears bit k.
void BnSetBitTo(BnDigit* a, int k, bool bValue);
