// Modular exponentiation: sliding windows over the exponent's bits from the top, the powers of
// the base made on first use. For an odd modulus (every RSA modulus and prime) the base is taken
// into Montgomery form once and every product after is a Montgomery product, brought back at the
// end; an even modulus reduces each product by Barrett's method. The work runs on 64-bit limbs in
// one allocated work area that is cleared and freed on every exit.
#include <memory>

#include "crypto/bignum.h"
#include "crypto/bignum_limbs.h"
#include "crypto/crypto_memory.h"

using security::kMethodOk;
using security::kMethodOutOfMemory;
using security::bn::kMaxLimbs;
using security::bn::Limb;
using security::bn::LimbModulus;

namespace {

constexpr int kPowers = 32;

struct ExpWork {
    Limb powers[kPowers][kMaxLimbs];
    bool bHave[kPowers];
    Limb accumulator[kMaxLimbs];
    security::bn::LimbScratch scratch;
};

// Clears and frees the work area when it leaves scope.
struct ExpWorkDeleter {
    void operator()(ExpWork* p) const {
        CryptoZero(p, sizeof *p);
        CryptoFree(p);
    }
};

int WindowWidth(int nExponentBits) {
    return nExponentBits < 4     ? 1
           : nExponentBits < 16  ? 2
           : nExponentBits < 64  ? 3
           : nExponentBits < 256 ? 4
                                 : 5;
}

// The two products of the exponentiation, in Montgomery form for an odd modulus.
void Square(ExpWork* w, Limb* r, const Limb* a, const LimbModulus& modulus) {
    if (modulus.bOdd) {
        security::bn::MontgomerySquare(r, a, modulus);
    } else {
        security::bn::LimbModSquare(r, a, modulus, &w->scratch);
    }
}

void Multiply(ExpWork* w, Limb* r, const Limb* a, const Limb* b, const LimbModulus& modulus) {
    if (modulus.bOdd) {
        security::bn::MontgomeryMul(r, a, b, modulus);
    } else {
        security::bn::LimbModMul(r, a, b, modulus, &w->scratch);
    }
}

// base^j, made from base^(j/2) squared or base^(j-1) times base.
int Power(ExpWork* w, const LimbModulus& modulus, int j, const SurrenderContext* pSurrender) {
    if (w->bHave[j]) {
        return kMethodOk;
    }
    const bool bEven = (j & 1) == 0;
    int nStatus = Power(w, modulus, bEven ? j / 2 : j - 1, pSurrender);
    if (nStatus != kMethodOk) {
        return nStatus;
    }
    if (bEven) {
        Square(w, w->powers[j], w->powers[j / 2], modulus);
    } else {
        Multiply(w, w->powers[j], w->powers[j - 1], w->powers[1], modulus);
    }
    nStatus = CheckSurrender(pSurrender);
    w->bHave[j] = nStatus == kMethodOk;
    return nStatus;
}

// Clears a digit or limb array when it leaves scope.
template <typename T, int n>
struct Cleared {
    T a[n];
    ~Cleared() { CryptoZero(a, sizeof a); }
};

}  // namespace

namespace security::bn {

int LimbModExp(Limb* r, const Limb* base, const BnDigit* exponent, int nExponentDigits,
               const LimbModulus& modulus, const SurrenderContext* pSurrender) {
    std::unique_ptr<ExpWork, ExpWorkDeleter> w(static_cast<ExpWork*>(CryptoAlloc(sizeof(ExpWork))));
    if (!w) {
        return kMethodOutOfMemory;
    }
    CryptoFill(w.get(), 0, sizeof(ExpWork));
    const int k = modulus.k;
    if (modulus.bOdd) {
        MontgomeryMul(w->powers[1], base, modulus.rSquared, modulus);  // base R mod m
    } else {
        for (int i = 0; i < k; ++i) {
            w->powers[1][i] = base[i];
        }
    }
    w->bHave[1] = true;

    const int nBits =
        BnDigits(exponent, nExponentDigits) == 0 ? 0 : BnBitLength(exponent, nExponentDigits);
    const int nWidth = WindowWidth(nBits);
    const int nClose = 1 << (nWidth - 1);
    bool bStarted = false;
    int nWindow = 0;
    for (int nBit = nBits - 1; nBit >= 0; --nBit) {
        if (bStarted) {
            Square(w.get(), w->accumulator, w->accumulator, modulus);
            const int nStatus = CheckSurrender(pSurrender);
            if (nStatus != kMethodOk) {
                return nStatus;
            }
        }
        const int bit = (exponent[nBit / 16] >> (nBit % 16)) & 1;
        if (nWindow == 0 && bit == 0) {
            continue;
        }
        nWindow = 2 * nWindow + bit;
        if (nWindow < nClose && nBit > 0) {
            continue;
        }
        int nStatus = Power(w.get(), modulus, nWindow, pSurrender);
        if (nStatus != kMethodOk) {
            return nStatus;
        }
        if (bStarted) {
            Multiply(w.get(), w->accumulator, w->accumulator, w->powers[nWindow], modulus);
            nStatus = CheckSurrender(pSurrender);
            if (nStatus != kMethodOk) {
                return nStatus;
            }
        } else {
            for (int i = 0; i < k; ++i) {
                w->accumulator[i] = w->powers[nWindow][i];
            }
            bStarted = true;
        }
        nWindow = 0;
    }
    for (int i = 0; i < k; ++i) {
        r[i] = 0;
    }
    if (!bStarted) {
        // A zero exponent: 1 mod m (0 for a modulus of 1).
        r[0] = k == 1 && modulus.m[0] == 1 ? 0 : 1;
        return kMethodOk;
    }
    if (modulus.bOdd) {
        // Out of Montgomery form: times 1, divided by R.
        Limb* one = w->powers[0];
        one[0] = 1;
        MontgomeryMul(r, w->accumulator, one, modulus);
        return kMethodOk;
    }
    for (int i = 0; i < k; ++i) {
        r[i] = w->accumulator[i];
    }
    return kMethodOk;
}

}  // namespace security::bn

int BnModExp(BnDigit* r, const BnDigit* base, const BnDigit* exponent, const BnDigit* m, int n,
             const SurrenderContext* pSurrender) {
    Cleared<LimbModulus, 1> modulus;
    security::bn::InitModulus(&modulus.a[0], m, n);
    int nStatus = CheckSurrender(pSurrender);
    if (nStatus != kMethodOk) {
        return nStatus;
    }
    Cleared<BnDigit, kBnMaxDigits> reduced, quotient;
    Cleared<Limb, kMaxLimbs> limbs, result;
    BnDivMod(quotient.a, reduced.a, base, n, m, n);
    const int k = modulus.a[0].k;
    security::bn::ToLimbs(limbs.a, k, reduced.a, n);
    nStatus = security::bn::LimbModExp(result.a, limbs.a, exponent, n, modulus.a[0], pSurrender);
    if (nStatus == kMethodOk) {
        security::bn::FromLimbs(r, n, result.a, k);
    }
    return nStatus;
}
