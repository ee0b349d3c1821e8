// BnModExp: sliding windows over the exponent's bits from the top, the powers of the base made
// on first use, every product reduced by Barrett's method. The work runs on 64-bit limbs in one
// allocated work area that is cleared and freed on every exit.
#include <memory>

#include "security/crypto/bignum.h"
#include "security/crypto/bignum_limbs.h"
#include "security/crypto/crypto_memory.h"

using security::kMethodOk;
using security::kMethodOutOfMemory;
using security::bn::BarrettModulus;
using security::bn::kMaxLimbs;
using security::bn::Limb;

namespace {

// The widest window has four bits, so the powers run up to 15.
constexpr int kPowers = 16;

struct ExpWork {
    BarrettModulus modulus;
    Limb powers[kPowers][kMaxLimbs];
    bool bHave[kPowers];
    Limb accumulator[kMaxLimbs];
    BnDigit base[kBnMaxDigits];
    BnDigit quotient[kBnMaxDigits];
};

// Clears and frees the work area when it leaves scope.
struct ExpWorkDeleter {
    void operator()(ExpWork* p) const {
        CryptoZero(p, sizeof *p);
        CryptoFree(p);
    }
};

// A wider window saves multiplications but needs more powers made, which pays only for longer
// exponents: the 17 bits of 65537 give width 3.
int WindowWidth(int nExponentBits) {
    return nExponentBits < 4 ? 1 : nExponentBits < 16 ? 2 : nExponentBits < 64 ? 3 : 4;
}

// base^j, made from base^(j/2) squared or base^(j-1) times base.
int Power(ExpWork* w, int j, const SurrenderContext* pSurrender) {
    // Entry 1 must be filled before the first call, as the recursion ends there: 13 needs 12, 6,
    // 3, 2, 1. j must be at least 1, since 0 would call itself without end.
    if (w->bHave[j]) {
        return kMethodOk;
    }
    int nStatus;
    if ((j & 1) == 0) {
        nStatus = Power(w, j / 2, pSurrender);
        if (nStatus == kMethodOk) {
            security::bn::LimbModSquare(w->powers[j], w->powers[j / 2], w->modulus);
            nStatus = CheckSurrender(pSurrender);
        }
    } else {
        nStatus = Power(w, j - 1, pSurrender);
        if (nStatus == kMethodOk) {
            security::bn::LimbModMul(w->powers[j], w->powers[j - 1], w->powers[1], w->modulus);
            nStatus = CheckSurrender(pSurrender);
        }
    }
    // A power counts as present only if its whole chain succeeded.
    w->bHave[j] = nStatus == kMethodOk;
    return nStatus;
}

}  // namespace

// r is written only on success. For exponent 13, binary 1101, the width is 2: window 11 loads
// base^3, two squarings give base^12, and the last bit multiplies in base^1.
int BnModExp(BnDigit* r, const BnDigit* base, const BnDigit* exponent, const BnDigit* m, int n,
             const SurrenderContext* pSurrender) {
    std::unique_ptr<ExpWork, ExpWorkDeleter> w(static_cast<ExpWork*>(CryptoAlloc(sizeof(ExpWork))));
    if (!w) {
        return kMethodOutOfMemory;
    }
    // Clearing also marks every power as not yet made.
    CryptoFill(w.get(), 0, sizeof(ExpWork));
    security::bn::InitBarrett(&w->modulus, m, n);
    int nStatus = CheckSurrender(pSurrender);
    if (nStatus != kMethodOk) {
        return nStatus;
    }
    const int k = w->modulus.k;
    // The base is reduced first because the limb products take operands below the modulus only.
    BnDivMod(w->quotient, w->base, base, n, m, n);
    security::bn::ToLimbs(w->powers[1], k, w->base, n);
    w->bHave[1] = true;

    const int nBits = BnDigits(exponent, n) == 0 ? 0 : BnBitLength(exponent, n);
    const int nWidth = WindowWidth(nBits);
    // A window starts with a 1 bit, so reaching this value means it holds nWidth bits.
    const int nClose = 1 << (nWidth - 1);
    bool bStarted = false;
    int nWindow = 0;
    for (int nBit = nBits - 1; nBit >= 0; --nBit) {
        // The squaring happens for each bit, also while a window is open, so the accumulator is
        // already shifted by the window's length when it closes.
        if (bStarted) {
            security::bn::LimbModSquare(w->accumulator, w->accumulator, w->modulus);
            nStatus = CheckSurrender(pSurrender);
            if (nStatus != kMethodOk) {
                return nStatus;
            }
        }
        const int bit = (exponent[nBit / 16] >> (nBit % 16)) & 1;
        // A zero between windows costs only the squaring above.
        if (nWindow == 0 && bit == 0) {
            continue;
        }
        nWindow = 2 * nWindow + bit;
        // The last bit closes a window that is still short.
        if (nWindow < nClose && nBit > 0) {
            continue;
        }
        nStatus = Power(w.get(), nWindow, pSurrender);
        if (nStatus != kMethodOk) {
            return nStatus;
        }
        if (bStarted) {
            security::bn::LimbModMul(w->accumulator, w->accumulator, w->powers[nWindow],
                                     w->modulus);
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
    if (!bStarted) {
        // A zero exponent: 1 mod m.
        BnSetSmall(w->base, 1, n);
        // Dividing, rather than storing 1, gives 0 for a modulus of 1.
        BnDivMod(w->quotient, r, w->base, n, m, n);
        return kMethodOk;
    }
    security::bn::FromLimbs(r, n, w->accumulator, k);
    return kMethodOk;
}
