// Modular exponentiation: sliding windows over the exponent's bits from the top, the powers of
// the base made on first use, every product reduced by Barrett's method. The work runs on 64-bit
// limbs in one allocated work area that is cleared and freed on every exit.
#include <memory>

#include "crypto/bignum.h"
#include "crypto/bignum_limbs.h"
#include "crypto/crypto_memory.h"

using security::kMethodOk;
using security::kMethodOutOfMemory;
using security::bn::BarrettModulus;
using security::bn::kMaxLimbs;
using security::bn::Limb;

namespace {

constexpr int kPowers = 16;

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
    return nExponentBits < 4 ? 1 : nExponentBits < 16 ? 2 : nExponentBits < 64 ? 3 : 4;
}

// base^j, made from base^(j/2) squared or base^(j-1) times base.
int Power(ExpWork* w, const BarrettModulus& modulus, int j, const SurrenderContext* pSurrender) {
    if (w->bHave[j]) {
        return kMethodOk;
    }
    const bool bEven = (j & 1) == 0;
    int nStatus = Power(w, modulus, bEven ? j / 2 : j - 1, pSurrender);
    if (nStatus != kMethodOk) {
        return nStatus;
    }
    if (bEven) {
        security::bn::LimbModSquare(w->powers[j], w->powers[j / 2], modulus, &w->scratch);
    } else {
        security::bn::LimbModMul(w->powers[j], w->powers[j - 1], w->powers[1], modulus,
                                 &w->scratch);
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
               const BarrettModulus& modulus, const SurrenderContext* pSurrender) {
    std::unique_ptr<ExpWork, ExpWorkDeleter> w(static_cast<ExpWork*>(CryptoAlloc(sizeof(ExpWork))));
    if (!w) {
        return kMethodOutOfMemory;
    }
    CryptoFill(w.get(), 0, sizeof(ExpWork));
    const int k = modulus.k;
    for (int i = 0; i < k; ++i) {
        w->powers[1][i] = base[i];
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
            LimbModSquare(w->accumulator, w->accumulator, modulus, &w->scratch);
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
            LimbModMul(w->accumulator, w->accumulator, w->powers[nWindow], modulus, &w->scratch);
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
    for (int i = 0; i < k; ++i) {
        r[i] = w->accumulator[i];
    }
    return kMethodOk;
}

}  // namespace security::bn

int BnModExp(BnDigit* r, const BnDigit* base, const BnDigit* exponent, const BnDigit* m, int n,
             const SurrenderContext* pSurrender) {
    Cleared<BarrettModulus, 1> modulus;
    security::bn::InitBarrett(&modulus.a[0], m, n);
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
