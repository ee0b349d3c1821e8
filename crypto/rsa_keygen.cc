// RSA key-pair generation: two primes from the caller's random bytes, the key parts, a check of
// the pair, and the result record.
#include "crypto/crypto_memory.h"
#include "crypto/primes.h"
#include "crypto/rsa.h"
#include "platform/random.h"

using security::kMethodEvenExponent;
using security::kMethodExponentTooLarge;
using security::kMethodModulusTooLarge;
using security::kMethodOk;
using security::kMethodRetry;

namespace {

// Generates an RSA key pair from the caller's random bytes and proves it before handing it out.
// RsaKeyGenInit validates and stores the size and exponent; RsaKeyGenCompute then finds two
// primes, derives the other numbers in ComputeKeyParts, tests them in CheckPair and writes them as
// octets into the context. The working numbers live in one KeyParts on the stack, whose scratch
// arrays both helpers reuse, so nothing may be kept there between them.
constexpr int kN = kBnMaxDigits;
constexpr unsigned int kMinBits = 256;

// The key as digit arrays; cleared when it leaves scope.
struct KeyParts {
    BnDigit p[kN], q[kN], n[kN], d[kN], dP[kN], dQ[kN], qInv[kN];
    // Double-length arrays, because a product of two kN-digit numbers is formed in them before it
    // is reduced or cut.
    BnDigit work[8][kBnMaxProductDigits];
    // Running in the destructor, the wipe also covers the early returns in RsaKeyGenCompute.
    ~KeyParts() { CryptoZero(this, sizeof *this); }
};

// n = pq, d = e^-1 mod (p-1)(q-1), dP, dQ, qInv; false when e is not invertible.
bool ComputeKeyParts(KeyParts* k, const BnDigit* e, int h) {
    BnDigit* pMinus = k->work[0];
    BnDigit* qMinus = k->work[1];
    BnDigit* phi = k->work[2];
    BnDigit* gcd = k->work[3];
    BnDigit* other = k->work[4];
    BnDigit* quotient = k->work[5];
    BnDigit* product = k->work[6];
    BnZero(pMinus, kN);
    BnZero(qMinus, kN);
    BnCopy(pMinus, k->p, h);
    BnCopy(qMinus, k->q, h);
    BnDecrement(pMinus, kN);
    BnDecrement(qMinus, kN);
    BnMulMagnitude(product, k->p, k->q, kN);
    // Dropping the upper half loses nothing: the bit lengths of p and q add up to at most 1024.
    BnCopy(k->n, product, kN);
    BnMulMagnitude(product, pMinus, qMinus, kN);
    BnCopy(phi, product, kN);
    ModInverse(gcd, k->d, other, e, phi, kN);
    // A gcd other than 1 means e shares a factor with (p-1)(q-1), so no d exists and new primes
    // are needed.
    if (BnDigits(gcd, kN) != 1 || gcd[0] != 1) {
        return false;
    }
    BnDivMod(quotient, k->dP, k->d, kN, pMinus, kN);
    BnDivMod(quotient, k->dQ, k->d, kN, qMinus, kN);
    // RsaKeyGenCompute has already ordered the primes so that q is below p here.
    ModInverse(gcd, k->qInv, other, k->q, k->p, kN);
    return BnDigits(gcd, kN) == 1 && gcd[0] == 1;
}

// e d = 1 mod (p-1)(q-1), and a random block through the private and the public operation.
int CheckPair(KeyParts* k, const BnDigit* e, int h, const SurrenderContext* pSurrender) {
    BnDigit* x = k->work[0];
    BnDigit* y = k->work[1];
    BnDigit* z = k->work[2];
    BnDigit* quotient = k->work[3];
    BnDigit* product = k->work[4];
    BnDigit* phi = k->work[5];
    BnDigit* rest = k->work[6];
    BnDigit* one = k->work[7];
    BnZero(x, kN);
    BnZero(y, kN);
    BnCopy(x, k->p, h);
    BnCopy(y, k->q, h);
    BnDecrement(x, kN);
    BnDecrement(y, kN);
    BnMulMagnitude(product, x, y, kN);
    BnCopy(phi, product, kN);
    BnMulMagnitude(product, e, k->d, kN);
    // The dividend is the full product e d, hence 2 * kN digits. A remainder other than 1 condemns
    // the pair.
    BnDivMod(quotient, rest, product, 2 * kN, phi, kN);
    BnSetSmall(one, 1, kN);
    if (BnCompare(rest, one, kN) != 0) {
        return kMethodRetry;
    }
    unsigned char bytes[kRsaMaxBlock];
    const unsigned int nBytes = static_cast<unsigned int>(BnBitLength(k->n, kN) + 7) / 8;
    if (!platform::FillRandom(bytes, nBytes)) {
        return security::kMethodFailed;
    }
    BnFromOctets(product, kN, bytes, nBytes);
    CryptoZero(bytes, sizeof bytes);
    // The random bytes fill the modulus length and may exceed n; reducing them gives a block below
    // n, as RsaCrtExponentiate requires.
    BnDivMod(quotient, x, product, kN, k->n, kN);
    int nStatus = RsaCrtExponentiate(y, x, k->p, k->q, k->dP, k->dQ, k->qInv, h, pSurrender);
    if (nStatus == kMethodOk) {
        nStatus = BnModExp(z, y, e, k->n, kN, pSurrender);
    }
    // Raising to d and then to e must return the starting block; this also exercises dP, dQ and
    // qInv, which the test above did not touch.
    if (nStatus == kMethodOk && BnCompare(z, x, kN) != 0) {
        nStatus = kMethodRetry;
    }
    return nStatus;
}

}  // namespace

unsigned int RsaKeyGenRandomBytes(unsigned int nBits) {
    // Equals 4 h for the h of RsaKeyGenCompute, 2 h bytes for each prime. For 1024 bits, h is 33
    // and the total 132.
    return 4 * ((nBits + 1) / 32) + 4;
}

int RsaKeyGenInit(RsaKeyGenContext* pContext, const RsaKeyGenParameters* pParameters) {
    const unsigned int nBits = pParameters->modulusBits;
    if (nBits < kMinBits || nBits > kRsaMaxModulusBits) {
        return kMethodModulusTooLarge;
    }
    const CryptoItem& e = pParameters->publicExponent;
    if (BnFromOctets(pContext->publicExponent, kN, e.data, e.len) != kMethodOk ||
        OctetBitLength(e.data, e.len) >= nBits) {
        return kMethodExponentTooLarge;
    }
    // Zero is refused here too, since its low bit is clear.
    if ((pContext->publicExponent[0] & 1) == 0) {
        return kMethodEvenExponent;
    }
    pContext->modulusBits = nBits;
    return kMethodOk;
}

int RsaKeyGenCompute(RsaKeyGenContext* pContext, RsaKeyGenResult** ppResult,
                     const unsigned char* pRandom, const SurrenderContext* pSurrender) {
    const int nBits = static_cast<int>(pContext->modulusBits);
    // Digits have 16 bits, so h leaves at least one bit above the larger prime: 33 digits hold 528
    // bits for a 512-bit prime.
    const int h = (nBits + 1) / 32 + 1;
    // An odd size gives the extra bit to the first prime: 1023 splits into 512 and 511.
    const int nFirstBits = (nBits + 1) / 2;
    const BnDigit* e = pContext->publicExponent;
    const int nExponentDigits = BnDigits(e, kN) + 1;
    KeyParts k;
    // The searches are given h digits while later steps read kN, so the upper digits must be zero
    // beforehand.
    BnZero(k.p, kN);
    BnZero(k.q, kN);
    int nStatus = FindPrime(k.p, nFirstBits, h, e, nExponentDigits, pRandom, pSurrender);
    if (nStatus == kMethodOk) {
        nStatus =
            FindPrime(k.q, nBits - nFirstBits, h, e, nExponentDigits, pRandom + 2 * h, pSurrender);
    }
    if (nStatus != kMethodOk) {
        return nStatus;
    }
    const int nOrder = BnCompare(k.p, k.q, kN);
    if (nOrder == 0) {
        return kMethodRetry;
    }
    // Swaps the primes so that p is the larger, which fixes the roles of dP, dQ and qInv derived
    // next.
    if (nOrder < 0) {
        BnDigit* t = k.work[0];
        BnCopy(t, k.p, kN);
        BnCopy(k.p, k.q, kN);
        BnCopy(k.q, t, kN);
    }
    if (!ComputeKeyParts(&k, e, h)) {
        return kMethodRetry;
    }
    nStatus = CheckPair(&k, e, h, pSurrender);
    if (nStatus != kMethodOk) {
        return nStatus;
    }

    // The result record: k-byte modulus and exponents, half-size primes and parts.
    const unsigned int nFull = (static_cast<unsigned int>(nBits) + 7) / 8;
    const unsigned int nHalf = (static_cast<unsigned int>(nFirstBits) + 7) / 8;
    RsaKeyGenResult& result = pContext->result;
    CryptoItem* items[8] = {
        &result.modulus,  &result.publicExponent,   &result.privateExponent,  &result.prime[0],
        &result.prime[1], &result.primeExponent[0], &result.primeExponent[1], &result.coefficient};
    const BnDigit* values[8] = {k.n, e, k.d, k.p, k.q, k.dP, k.dQ, k.qInv};
    // The items point into the context, so the result lasts as long as the context and until the
    // next compute overwrites it. At 1024 bits this uses 3 * 128 + 5 * 64 = 704 bytes of storage.
    unsigned char* pStore = pContext->storage;
    for (int i = 0; i < 8; ++i) {
        const unsigned int nLength = i < 3 ? nFull : nHalf;
        items[i]->data = pStore;
        items[i]->len = nLength;
        if (BnToOctets(pStore, nLength, values[i], kN) != kMethodOk) {
            return kMethodRetry;
        }
        pStore += nLength;
    }
    *ppResult = &result;
    return kMethodOk;
}
