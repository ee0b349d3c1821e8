// The RSA private-key (CRT, blinded and checked) and public-key modules.
#include "security/crypto/rsa.h"

#include "platform/random.h"
#include "security/crypto/bignum_limbs.h"
#include "security/crypto/crypto_memory.h"

using security::kMethodBadInput;
using security::kMethodBadParameters;
using security::kMethodComponentTooLarge;
using security::kMethodDataLeft;
using security::kMethodFailed;
using security::kMethodModulusTooLarge;
using security::kMethodOk;
using security::kMethodOutputTooSmall;

namespace {

constexpr int kN = kBnMaxDigits;
constexpr int kBlindingTries = 8;

// Clears its arrays when it leaves scope.
template <int nArrays, int nDigits>
struct ScratchDigits {
    BnDigit a[nArrays][nDigits];
    ~ScratchDigits() { CryptoZero(a, sizeof a); }
};

// Any failure to convert is reported as a component too large for its n digits.
int LoadComponent(BnDigit* pDigits, int n, const CryptoItem& item) {
    return BnFromOctets(pDigits, n, item.data, item.len) == kMethodOk ? kMethodOk
                                                                       : kMethodComponentTooLarge;
}

// r = a * b mod m over kN digits.
void ModMul(BnDigit* r, const BnDigit* a, const BnDigit* b, const BnDigit* m) {
    // The product is built in scratch space, so r may be the same array as a or b; RsaPrivateBlock
    // relies on this.
    ScratchDigits<2, kBnMaxProductDigits> s;
    BnMulMagnitude(s.a[0], a, b, kN);
    BnDivMod(s.a[1], r, s.a[0], 2 * kN, m, kN);
}

// Buffers input and runs the block operation on every complete block.
template <typename Context, typename Block>
int UpdateBlocks(Context* pContext, Block block, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nRoom, const unsigned char* pInput, unsigned int nInput,
                 const SurrenderContext* pSurrender) {
    const unsigned int k = pContext->blockLength;
    *pnOutput = 0;
    // Room for all blocks this call completes is checked before any input is taken, so a refusal
    // leaves the context unchanged. With 128-byte blocks, 100 bytes held and 200 new ones complete
    // two blocks and need 256 bytes.
    if (nRoom < (pContext->inputLength + nInput) / k * k) {
        return kMethodOutputTooSmall;
    }
    while (nInput > 0) {
        const unsigned int nRoomIn = k - pContext->inputLength;
        const unsigned int nTake = nInput < nRoomIn ? nInput : nRoomIn;
        CryptoCopy(pContext->input + pContext->inputLength, pInput, nTake);
        pContext->inputLength += nTake;
        pInput += nTake;
        nInput -= nTake;
        // An incomplete block stays in the context for the next call.
        if (pContext->inputLength < k) {
            break;
        }
        unsigned int nWritten = 0;
        const int nStatus =
            block(pContext, pOutput + *pnOutput, &nWritten, nRoom - *pnOutput, pContext->input,
                  pSurrender);
        // The buffer is emptied before the status is looked at, so a block that failed is
        // discarded and not run again. The output count still covers the blocks finished before
        // it.
        pContext->inputLength = 0;
        CryptoZero(pContext->input, sizeof pContext->input);
        if (nStatus != kMethodOk) {
            return nStatus;
        }
        *pnOutput += nWritten;
    }
    return kMethodOk;
}

template <typename Context>
int FinalBlocks(Context* pContext) {
    // No padding is added here, so the total input has to be a multiple of the block length;
    // leftover bytes are an error.
    if (pContext->inputLength != 0) {
        return kMethodDataLeft;
    }
    return kMethodOk;
}

// k bytes of a number below the modulus: 10 for too little room, 5 for a value not below it.
int ReadBlock(BnDigit* c, const unsigned char* pInput, unsigned int k, const BnDigit* modulus,
              unsigned int nRoom) {
    if (nRoom < k) {
        return kMethodOutputTooSmall;
    }
    BnFromOctets(c, kN, pInput, k);
    // A value at or above the modulus could not come back from the inverse operation, which yields
    // only values below it.
    return BnCompare(c, modulus, kN) < 0 ? kMethodOk : kMethodBadInput;
}

// A random r in [2, n) with its inverse mod n.
int MakeBlinding(BnDigit* r, BnDigit* rInverse, const BnDigit* modulus, unsigned int k) {
    using security::bn::Limb;
    unsigned char bytes[kRsaMaxBlock];
    ScratchDigits<2, kN> s;
    Limb limbs[3][security::bn::kMaxLimbs] = {};
    security::bn::ToLimbs(limbs[0], security::bn::kMaxLimbs, modulus, kN);
    const int nLimbs = security::bn::LimbCount(limbs[0], security::bn::kMaxLimbs);
    int nStatus = kMethodFailed;
    for (int nTry = 0; nTry < kBlindingTries; ++nTry) {
        // Without random bytes the whole operation fails; there is no fallback to working
        // unblinded.
        if (!platform::FillRandom(bytes, k)) {
            break;
        }
        BnFromOctets(s.a[0], kN, bytes, k);
        BnDivMod(s.a[1], r, s.a[0], kN, modulus, kN);
        // Fewer than two bits means 0, which has no inverse, or 1, which would hide nothing.
        if (BnBitLength(r, kN) < 2) {
            continue;
        }
        security::bn::ToLimbs(limbs[1], security::bn::kMaxLimbs, r, kN);
        // Fails when r shares a factor with the modulus, and another r is then drawn. The routine
        // needs an odd modulus, which RsaPrivateInit has checked. If all tries fail, the status
        // stays kMethodFailed.
        if (security::bn::LimbInverseModOdd(limbs[2], limbs[1], limbs[0], nLimbs)) {
            security::bn::FromLimbs(rInverse, kN, limbs[2], nLimbs);
            nStatus = kMethodOk;
            break;
        }
    }
    CryptoZero(bytes, sizeof bytes);
    CryptoZero(limbs, sizeof limbs);
    return nStatus;
}

}  // namespace

// Exponentiates modulo each prime separately and joins the halves by the Chinese remainder
// theorem, which works on numbers of half the length. With p = 7, q = 5, qInv = 3, m1 = 1 and m2 =
// 4: the difference -3 becomes 4, 4 * 3 mod 7 = 5, and m = 4 + 5 * 5 = 29.
int RsaCrtExponentiate(BnDigit* m, const BnDigit* c, const BnDigit* p, const BnDigit* q,
                       const BnDigit* dP, const BnDigit* dQ, const BnDigit* qInv, int h,
                       const SurrenderContext* pSurrender) {
    ScratchDigits<6, kBnMaxProductDigits> s;
    BnDigit* quotient = s.a[0];
    BnDigit* m1 = s.a[1];
    BnDigit* m2 = s.a[2];
    BnDigit* part = s.a[3];
    BnDigit* product = s.a[4];
    BnDigit* sum = s.a[5];
    const BnDigit* primes[2] = {p, q};
    const BnDigit* exponents[2] = {dP, dQ};
    BnDigit* results[2] = {m1, m2};
    for (int i = 0; i < 2; ++i) {
        // c is as long as the modulus, so it is reduced first to fit the h digits of the prime.
        BnDivMod(quotient, part, c, kN, primes[i], h);
        int nStatus = CheckSurrender(pSurrender);
        if (nStatus == kMethodOk) {
            nStatus = BnModExp(results[i], part, exponents[i], primes[i], h, pSurrender);
        }
        if (nStatus == kMethodOk) {
            nStatus = CheckSurrender(pSurrender);
        }
        if (nStatus != kMethodOk) {
            return nStatus;
        }
    }
    // part = (m1 - m2) qInv mod p
    BnSub(part, m1, m2, h);
    // m2 is reduced modulo q, not p, so it can be larger than m1, and by more than p when q is the
    // larger prime; hence a loop.
    while (BnSign(part, h) < 0) {
        BnAdd(part, part, p, h);
    }
    BnMulMagnitude(product, part, qInv, h);
    BnDivMod(quotient, part, product, 2 * h, p, h);
    int nStatus = CheckSurrender(pSurrender);
    if (nStatus != kMethodOk) {
        return nStatus;
    }
    // m = m2 + part q
    BnMulMagnitude(product, part, q, h);
    // m2 is widened with zeros to the length of the product before the two are added.
    BnZero(sum, 2 * h);
    BnCopy(sum, m2, h);
    BnAdd(sum, sum, product, 2 * h);
    BnZero(m, kN);
    BnCopy(m, sum, 2 * h < kN ? 2 * h : kN);
    return kMethodOk;
}

int RsaPrivateInit(RsaPrivateContext* pContext, const RsaPrivateKeyRecord* pKey) {
    const unsigned int nBits = OctetBitLength(pKey->modulus.data, pKey->modulus.len);
    if (nBits > kRsaMaxModulusBits) {
        return kMethodModulusTooLarge;
    }
    const unsigned int nPrimeBits = OctetBitLength(pKey->prime[0].data, pKey->prime[0].len);
    // The rounding always leaves the top bit of the first prime's digits clear, which the sign
    // test in RsaCrtExponentiate depends on: 512 bits give 33 digits, 511 bits give 32. The second
    // prime and the other parts must fit the same count, or loading them fails.
    const int h = static_cast<int>(nPrimeBits / 16 + 1);
    if (h > kRsaHalfDigits) {
        return kMethodComponentTooLarge;
    }
    pContext->blockLength = (nBits + 7) / 8;
    pContext->inputLength = 0;
    pContext->halfDigits = h;
    int nStatus = LoadComponent(pContext->modulus, kN, pKey->modulus);
    if (nStatus == kMethodOk) {
        nStatus = LoadComponent(pContext->publicExponent, kN, pKey->publicExponent);
    }
    for (int i = 0; i < 2 && nStatus == kMethodOk; ++i) {
        nStatus = LoadComponent(pContext->prime[i], h, pKey->prime[i]);
        if (nStatus == kMethodOk) {
            nStatus = LoadComponent(pContext->primeExponent[i], h, pKey->primeExponent[i]);
        }
    }
    if (nStatus == kMethodOk) {
        nStatus = LoadComponent(pContext->coefficient, h, pKey->coefficient);
    }
    // The modulus must be odd for the inverse in MakeBlinding, and the public exponent must be
    // present because RsaPrivateBlock uses it for blinding and for the final check.
    if (nStatus == kMethodOk &&
        (nBits < 2 || (pContext->modulus[0] & 1) == 0 ||
         BnDigits(pContext->publicExponent, kN) == 0)) {
        nStatus = kMethodBadParameters;
    }
    // A key refused after loading began leaves none of its parts in the context.
    if (nStatus != kMethodOk) {
        CryptoZero(pContext, sizeof *pContext);
    }
    return nStatus;
}

// Computes c^d mod n without exponentiating c itself: (r^e * c)^d equals r * c^d, and multiplying
// by the inverse of r leaves c^d. A new r is drawn for each block, so the numbers worked on differ
// even for equal input.
int RsaPrivateBlock(RsaPrivateContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                    unsigned int nRoom, const unsigned char* pInput,
                    const SurrenderContext* pSurrender) {
    const unsigned int k = pContext->blockLength;
    *pnOutput = 0;
    ScratchDigits<6, kN> s;
    BnDigit* c = s.a[0];
    BnDigit* r = s.a[1];
    BnDigit* rInverse = s.a[2];
    BnDigit* blinded = s.a[3];
    BnDigit* m = s.a[4];
    BnDigit* check = s.a[5];
    int nStatus = ReadBlock(c, pInput, k, pContext->modulus, nRoom);
    if (nStatus == kMethodOk) {
        nStatus = MakeBlinding(r, rInverse, pContext->modulus, k);
    }
    if (nStatus == kMethodOk) {
        nStatus = BnModExp(blinded, r, pContext->publicExponent, pContext->modulus, kN, pSurrender);
    }
    if (nStatus == kMethodOk) {
        ModMul(blinded, blinded, c, pContext->modulus);
        nStatus = RsaCrtExponentiate(m, blinded, pContext->prime[0], pContext->prime[1],
                                     pContext->primeExponent[0], pContext->primeExponent[1],
                                     pContext->coefficient, pContext->halfDigits, pSurrender);
    }
    if (nStatus == kMethodOk) {
        ModMul(m, m, rInverse, pContext->modulus);
        // Applying the public exponent must give the input back. A result that is wrong modulo
        // only one of the primes would allow the modulus to be factored, so it must not be handed
        // out.
        nStatus = BnModExp(check, m, pContext->publicExponent, pContext->modulus, kN, pSurrender);
    }
    if (nStatus == kMethodOk && BnCompare(check, c, kN) != 0) {
        nStatus = kMethodFailed;
    }
    // The output is written only after the check has passed; on any failure its count stays zero.
    if (nStatus == kMethodOk) {
        BnToOctets(pOutput, k, m, kN);
        *pnOutput = k;
    }
    return nStatus;
}

int RsaPrivateUpdate(RsaPrivateContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                     unsigned int nRoom, const unsigned char* pInput, unsigned int nInput,
                     const SurrenderContext* pSurrender) {
    return UpdateBlocks(pContext, RsaPrivateBlock, pOutput, pnOutput, nRoom, pInput, nInput,
                        pSurrender);
}

int RsaPrivateFinal(RsaPrivateContext* pContext) {
    return FinalBlocks(pContext);
}

// Takes the modulus and exponent only. The parity test of the private side is absent because no
// inverse is computed with this key.
int RsaPublicInit(RsaPublicContext* pContext, const RsaPublicKeyRecord* pKey) {
    const unsigned int nBits = OctetBitLength(pKey->modulus.data, pKey->modulus.len);
    if (nBits > kRsaMaxModulusBits) {
        return kMethodModulusTooLarge;
    }
    pContext->blockLength = (nBits + 7) / 8;
    pContext->inputLength = 0;
    pContext->digits = kN;
    int nStatus = LoadComponent(pContext->modulus, kN, pKey->modulus);
    if (nStatus == kMethodOk) {
        nStatus = LoadComponent(pContext->exponent, kN, pKey->exponent);
    }
    // Refuses the moduli 0 and 1. This also rules out a block length of zero, by which
    // UpdateBlocks would divide.
    if (nStatus == kMethodOk && nBits < 2) {
        nStatus = kMethodBadParameters;
    }
    return nStatus;
}

// A single exponentiation over the full length. Neither blinding nor a final check is used, as no
// private value takes part.
int RsaPublicBlock(RsaPublicContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                   unsigned int nRoom, const unsigned char* pInput,
                   const SurrenderContext* pSurrender) {
    const unsigned int k = pContext->blockLength;
    *pnOutput = 0;
    ScratchDigits<2, kN> s;
    int nStatus = ReadBlock(s.a[0], pInput, k, pContext->modulus, nRoom);
    if (nStatus == kMethodOk) {
        nStatus = BnModExp(s.a[1], s.a[0], pContext->exponent, pContext->modulus, kN, pSurrender);
    }
    if (nStatus == kMethodOk) {
        BnToOctets(pOutput, k, s.a[1], kN);
        *pnOutput = k;
    }
    return nStatus;
}

int RsaPublicUpdate(RsaPublicContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                    unsigned int nRoom, const unsigned char* pInput, unsigned int nInput,
                    const SurrenderContext* pSurrender) {
    return UpdateBlocks(pContext, RsaPublicBlock, pOutput, pnOutput, nRoom, pInput, nInput,
                        pSurrender);
}

int RsaPublicFinal(RsaPublicContext* pContext) {
    return FinalBlocks(pContext);
}
