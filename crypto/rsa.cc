// The RSA private-key (CRT, blinded and checked) and public-key modules.
#include "crypto/rsa.h"

#include "crypto/bignum_limbs.h"
#include "crypto/crypto_memory.h"
#include "platform/random.h"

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

int LoadComponent(BnDigit* pDigits, int n, const CryptoItem& item) {
    return BnFromOctets(pDigits, n, item.data, item.len) == kMethodOk ? kMethodOk
                                                                      : kMethodComponentTooLarge;
}

// Buffers input and runs the block operation on every complete block.
template <typename Context, typename Block>
int UpdateBlocks(Context* pContext, Block block, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nRoom, const unsigned char* pInput, unsigned int nInput,
                 const SurrenderContext* pSurrender) {
    const unsigned int k = pContext->blockLength;
    *pnOutput = 0;
    if (k == 0) {
        return security::kMethodNotKeyed;  // never initialised, or its init failed
    }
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
        if (pContext->inputLength < k) {
            break;
        }
        unsigned int nWritten = 0;
        const int nStatus = block(pContext, pOutput + *pnOutput, &nWritten, nRoom - *pnOutput,
                                  pContext->input, pSurrender);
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
    return BnCompare(c, modulus, kN) < 0 ? kMethodOk : kMethodBadInput;
}

// m (kN digits) = the number below p q that is m1 mod p and m2 mod q (h digits each, reduced),
// by Garner's step: m2 + q ((m1 - m2) qInv mod p).
int CrtCombine(BnDigit* m, const BnDigit* m1, const BnDigit* m2, const BnDigit* p, const BnDigit* q,
               const BnDigit* qInv, int h, const SurrenderContext* pSurrender) {
    ScratchDigits<4, kBnMaxProductDigits> s;
    BnDigit* quotient = s.a[0];
    BnDigit* part = s.a[1];
    BnDigit* product = s.a[2];
    BnDigit* sum = s.a[3];
    // part = (m1 - m2) qInv mod p
    BnSub(part, m1, m2, h);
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
    BnZero(sum, 2 * h);
    BnCopy(sum, m2, h);
    BnAdd(sum, sum, product, 2 * h);
    BnZero(m, kN);
    BnCopy(m, sum, 2 * h < kN ? 2 * h : kN);
    return kMethodOk;
}

// A random r in [2, n) with its inverse mod n, as k-limb numbers. The inverse is found modulo
// each prime (numbers of half the length, a quarter of the work each) and put together.
int MakeBlinding(security::bn::Limb* r, security::bn::Limb* rInverse,
                 const RsaPrivateContext& context, int k) {
    using security::bn::Limb;
    const int h = context.halfDigits;
    unsigned char bytes[kRsaMaxBlock];
    ScratchDigits<6, kN> s;
    BnDigit* inverses[2] = {s.a[3], s.a[4]};
    Limb limbs[3][security::bn::kMaxLimbs] = {};
    int nStatus = kMethodFailed;
    for (int nTry = 0; nTry < kBlindingTries && nStatus != kMethodOk; ++nTry) {
        if (!platform::FillRandom(bytes, context.blockLength)) {
            break;
        }
        BnFromOctets(s.a[0], kN, bytes, context.blockLength);
        BnDivMod(s.a[1], s.a[2], s.a[0], kN, context.modulus, kN);
        if (BnBitLength(s.a[2], kN) < 2) {
            continue;
        }
        bool bInvertible = true;
        for (int i = 0; i < 2 && bInvertible; ++i) {
            // limbs[0] = r mod prime, limbs[1] = the prime, limbs[2] = the inverse
            BnDivMod(s.a[0], s.a[5], s.a[2], kN, context.prime[i], h);
            const int kPrime = (h + 3) / 4;
            security::bn::ToLimbs(limbs[0], kPrime, s.a[5], h);
            security::bn::ToLimbs(limbs[1], kPrime, context.prime[i], h);
            CryptoFill(limbs[2], 0, sizeof limbs[2]);
            bInvertible =
                security::bn::LimbCount(limbs[0], kPrime) != 0 &&
                security::bn::LimbInverseModOdd(limbs[2], limbs[0], limbs[1],
                                                security::bn::LimbCount(limbs[1], kPrime));
            BnZero(inverses[i], kN);
            security::bn::FromLimbs(inverses[i], h, limbs[2], kPrime);
        }
        if (bInvertible) {
            security::bn::ToLimbs(r, k, s.a[2], kN);
            nStatus = CrtCombine(s.a[5], inverses[0], inverses[1], context.prime[0],
                                 context.prime[1], context.coefficient, h, nullptr);
            security::bn::ToLimbs(rInverse, k, s.a[5], kN);
        }
    }
    CryptoZero(bytes, sizeof bytes);
    CryptoZero(limbs, sizeof limbs);
    return nStatus;
}

// How many operations one drawn blinding pair serves (squared after each) before a new one.
constexpr int kBlindingUses = 32;

// The blinding pair (r^e, r^-1 mod n) of the last key this thread used. Squaring both gives the
// pair of r^2, so each operation takes the pair and leaves its square for the next one; a new r
// is drawn every kBlindingUses operations and for another key. Per thread, so no lock: an
// operation runs to its end on its thread (nothing in it waits or yields). Cleared when the
// thread ends.
struct BlindingPair {
    BnDigit modulus[kN];  // the key's modulus and public exponent
    BnDigit publicExponent[kN];
    security::bn::Limb a[security::bn::kMaxLimbs];         // r^e mod n
    security::bn::Limb aInverse[security::bn::kMaxLimbs];  // r^-1 mod n
    int k = 0;
    int nUses = 0;  // operations left for this r
    ~BlindingPair() { CryptoZero(this, sizeof *this); }
};

thread_local BlindingPair t_blinding;

// a = r^e and aInverse = r^-1 mod n for this operation (k limbs each).
int TakeBlinding(security::bn::Limb* a, security::bn::Limb* aInverse,
                 const RsaPrivateContext& context, int k, security::bn::LimbScratch* pScratch,
                 const SurrenderContext* pSurrender) {
    BlindingPair& pair = t_blinding;
    if (pair.nUses <= 0 || pair.k != k || BnCompare(pair.modulus, context.modulus, kN) != 0 ||
        BnCompare(pair.publicExponent, context.publicExponent, kN) != 0) {
        // Made in the caller's arrays first: a surrender callback may let another operation of
        // this thread run meanwhile, so the thread's pair is only written once this one is whole.
        security::bn::Limb r[security::bn::kMaxLimbs] = {};
        int nStatus = MakeBlinding(r, aInverse, context, k);
        if (nStatus == kMethodOk) {
            nStatus = security::bn::LimbModExp(a, r, context.publicExponent, kN,
                                               context.modulusReduction, pSurrender);
        }
        CryptoZero(r, sizeof r);
        if (nStatus != kMethodOk) {
            return nStatus;
        }
        for (int i = 0; i < k; ++i) {
            pair.a[i] = a[i];
            pair.aInverse[i] = aInverse[i];
        }
        BnCopy(pair.modulus, context.modulus, kN);
        BnCopy(pair.publicExponent, context.publicExponent, kN);
        pair.k = k;
        pair.nUses = kBlindingUses;
    }
    for (int i = 0; i < k; ++i) {
        a[i] = pair.a[i];
        aInverse[i] = pair.aInverse[i];
    }
    security::bn::LimbModSquare(pair.a, pair.a, context.modulusReduction, pScratch);
    security::bn::LimbModSquare(pair.aInverse, pair.aInverse, context.modulusReduction, pScratch);
    --pair.nUses;
    return kMethodOk;
}

// Limb arrays that are cleared when they leave scope.
struct ScratchLimbs {
    security::bn::Limb c[security::bn::kMaxLimbs], r[security::bn::kMaxLimbs],
        rInverse[security::bn::kMaxLimbs], blinded[security::bn::kMaxLimbs],
        m[security::bn::kMaxLimbs], check[security::bn::kMaxLimbs];
    security::bn::LimbScratch scratch;
    ~ScratchLimbs() { CryptoZero(this, sizeof *this); }
};

}  // namespace

int RsaCrtExponentiate(BnDigit* m, const BnDigit* c, const BnDigit* p, const BnDigit* q,
                       const BnDigit* dP, const BnDigit* dQ, const BnDigit* qInv, int h,
                       const SurrenderContext* pSurrender) {
    ScratchDigits<4, kBnMaxProductDigits> s;
    BnDigit* quotient = s.a[0];
    BnDigit* m1 = s.a[1];
    BnDigit* m2 = s.a[2];
    BnDigit* part = s.a[3];
    const BnDigit* primes[2] = {p, q};
    const BnDigit* exponents[2] = {dP, dQ};
    BnDigit* results[2] = {m1, m2};
    for (int i = 0; i < 2; ++i) {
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
    return CrtCombine(m, m1, m2, p, q, qInv, h, pSurrender);
}

int RsaPrivateInit(RsaPrivateContext* pContext, const RsaPrivateKeyRecord* pKey) {
    pContext->blockLength = 0;  // unusable until the key is in
    const unsigned int nBits = OctetBitLength(pKey->modulus.data, pKey->modulus.len);
    if (nBits > kRsaMaxModulusBits) {
        return kMethodModulusTooLarge;
    }
    const unsigned int nPrimeBits = OctetBitLength(pKey->prime[0].data, pKey->prime[0].len);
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
    if (nStatus == kMethodOk && (nBits < 2 || (pContext->modulus[0] & 1) == 0 ||
                                 BnDigits(pContext->publicExponent, kN) == 0)) {
        nStatus = kMethodBadParameters;
    }
    if (nStatus == kMethodOk) {
        security::bn::InitModulus(&pContext->modulusReduction, pContext->modulus, kN);
    } else {
        CryptoZero(pContext, sizeof *pContext);
    }
    return nStatus;
}

int RsaPrivateBlock(RsaPrivateContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                    unsigned int nRoom, const unsigned char* pInput,
                    const SurrenderContext* pSurrender) {
    const unsigned int nBlock = pContext->blockLength;
    const security::bn::LimbModulus& modulus = pContext->modulusReduction;
    const int k = modulus.k;
    *pnOutput = 0;
    ScratchDigits<2, kN> s;
    BnDigit* c = s.a[0];
    BnDigit* m = s.a[1];
    ScratchLimbs l;
    int nStatus = ReadBlock(c, pInput, nBlock, pContext->modulus, nRoom);
    if (nStatus == kMethodOk) {
        security::bn::ToLimbs(l.c, k, c, kN);
        // l.r = r^e, l.rInverse = r^-1 for this operation's r.
        nStatus = TakeBlinding(l.r, l.rInverse, *pContext, k, &l.scratch, pSurrender);
    }
    // c r^e through the private operation gives m r; times r^-1 it is m.
    if (nStatus == kMethodOk) {
        security::bn::LimbModMul(l.blinded, l.r, l.c, modulus, &l.scratch);
        security::bn::FromLimbs(c, kN, l.blinded, k);
        nStatus = RsaCrtExponentiate(m, c, pContext->prime[0], pContext->prime[1],
                                     pContext->primeExponent[0], pContext->primeExponent[1],
                                     pContext->coefficient, pContext->halfDigits, pSurrender);
    }
    if (nStatus == kMethodOk) {
        security::bn::ToLimbs(l.m, k, m, kN);
        security::bn::LimbModMul(l.m, l.m, l.rInverse, modulus, &l.scratch);
        nStatus = security::bn::LimbModExp(l.check, l.m, pContext->publicExponent, kN, modulus,
                                           pSurrender);
    }
    // The result must give the input back under the public exponent.
    if (nStatus == kMethodOk) {
        for (int i = 0; i < k; ++i) {
            if (l.check[i] != l.c[i]) {
                nStatus = kMethodFailed;
            }
        }
    }
    if (nStatus == kMethodOk) {
        security::bn::FromLimbs(m, kN, l.m, k);
        BnToOctets(pOutput, nBlock, m, kN);
        *pnOutput = nBlock;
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

int RsaPublicInit(RsaPublicContext* pContext, const RsaPublicKeyRecord* pKey) {
    pContext->blockLength = 0;  // unusable until the key is in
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
    if (nStatus == kMethodOk && nBits < 2) {
        nStatus = kMethodBadParameters;
    }
    if (nStatus != kMethodOk) {
        pContext->blockLength = 0;
    }
    return nStatus;
}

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
