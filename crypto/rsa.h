// The raw RSA modules: the private-key operation (Chinese remainder theorem), the public-key
// operation, and the computation of a key pair from random bytes. They work on whole blocks of
// the modulus length and know nothing of padding. Moduli are limited to 1024 bits.
//
// The private-key operation blinds every block with a fresh random factor from the kernel
// (c r^e mod n, the result times r^-1) and checks the result against the public exponent before
// writing it; a failed check (or no random bytes) is status 20 and no output. Key generation
// checks each new pair and answers 8 (draw new bytes) when it fails.
//
// Method statuses: 3 even exponent, 4 exponent too large, 5 input not below the modulus, 6 data
// left at a final, 7 modulus above 1024 bits, 8 retry with new random bytes, 10 output room too
// small, 13 a key component too large, 15 a key unusable (no public exponent, even modulus),
// 20 failed check, 128 out of memory, 1 cancelled; 11 from an update on a context whose init
// failed. The caller owns the contexts; no state, no
// lock.
#pragma once

#include "crypto/bignum.h"
#include "crypto/bignum_limbs.h"
#include "crypto/crypto_types.h"

constexpr int kRsaMaxModulusBits = 1024;
constexpr int kRsaMaxBlock = kRsaMaxModulusBits / 8;
constexpr int kRsaHalfDigits = 33;  // a prime of up to 527 bits, with the sign

// A private key's components, big-endian octets, in the PKCS #1 order.
struct RsaPrivateKeyRecord {
    CryptoItem modulus;
    CryptoItem publicExponent;
    CryptoItem privateExponent;
    CryptoItem prime[2];
    CryptoItem primeExponent[2];
    CryptoItem coefficient;
};

struct RsaPublicKeyRecord {
    CryptoItem modulus;
    CryptoItem exponent;
};

struct RsaPrivateContext {
    unsigned int blockLength;  // k: modulus bytes
    unsigned char input[kRsaMaxBlock];
    unsigned int inputLength;
    int halfDigits;  // h
    BnDigit modulus[kBnMaxDigits];
    BnDigit publicExponent[kBnMaxDigits];
    BnDigit prime[2][kRsaHalfDigits];            // p, q
    BnDigit primeExponent[2][kRsaHalfDigits];    // dP, dQ
    BnDigit coefficient[kRsaHalfDigits];         // q^-1 mod p
    security::bn::LimbModulus modulusReduction;  // n's reciprocal, made once at init
};

struct RsaPublicContext {
    unsigned int blockLength;
    unsigned char input[kRsaMaxBlock];
    unsigned int inputLength;
    int digits;
    BnDigit modulus[kBnMaxDigits];
    BnDigit exponent[kBnMaxDigits];
};

int RsaPrivateInit(RsaPrivateContext* pContext, const RsaPrivateKeyRecord* pKey);
// Runs every complete block of the buffered and new input, writing k bytes per block.
int RsaPrivateUpdate(RsaPrivateContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                     unsigned int nRoom, const unsigned char* pInput, unsigned int nInput,
                     const SurrenderContext* pSurrender);
// 6 when input bytes remain buffered.
int RsaPrivateFinal(RsaPrivateContext* pContext);
// One block (k bytes in, k bytes out).
int RsaPrivateBlock(RsaPrivateContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                    unsigned int nRoom, const unsigned char* pInput,
                    const SurrenderContext* pSurrender);

int RsaPublicInit(RsaPublicContext* pContext, const RsaPublicKeyRecord* pKey);
int RsaPublicUpdate(RsaPublicContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                    unsigned int nRoom, const unsigned char* pInput, unsigned int nInput,
                    const SurrenderContext* pSurrender);
int RsaPublicFinal(RsaPublicContext* pContext);
int RsaPublicBlock(RsaPublicContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                   unsigned int nRoom, const unsigned char* pInput,
                   const SurrenderContext* pSurrender);

// m (kBnMaxDigits digits) = c^d mod pq by Garner's form, for c below the modulus; the CRT
// components have h digits.
int RsaCrtExponentiate(BnDigit* m, const BnDigit* c, const BnDigit* p, const BnDigit* q,
                       const BnDigit* dP, const BnDigit* dQ, const BnDigit* qInv, int h,
                       const SurrenderContext* pSurrender);

// Key-pair generation.

struct RsaKeyGenParameters {
    unsigned int modulusBits;
    CryptoItem publicExponent;
};

// The components of a new pair, pointing into the generation context: modulus and exponents of
// k bytes, the primes and their parts of (bits + 1) / 2 rounded up to bytes, leading zeros kept.
using RsaKeyGenResult = RsaPrivateKeyRecord;

struct RsaKeyGenContext {
    unsigned int modulusBits;
    BnDigit publicExponent[kBnMaxDigits];
    unsigned char storage[3 * kRsaMaxBlock + 5 * (kRsaMaxBlock / 2 + 1)];
    RsaKeyGenResult result;
};

// The random bytes RsaKeyGenCompute takes for a modulus of nBits.
unsigned int RsaKeyGenRandomBytes(unsigned int nBits);

// 7 outside 256 to 1024 bits, 4 when the exponent has as many bits as the modulus or does not
// fit, 3 when it is even.
int RsaKeyGenInit(RsaKeyGenContext* pContext, const RsaKeyGenParameters* pParameters);
// A new pair from RsaKeyGenRandomBytes(bits) random bytes; *ppResult points at it. 8 when a
// prime window held no prime or the pair failed its check: call again with new bytes.
int RsaKeyGenCompute(RsaKeyGenContext* pContext, RsaKeyGenResult** ppResult,
                     const unsigned char* pRandom, const SurrenderContext* pSurrender);
