// Toolkit statuses as the certificate layer's.
#include "crypto/cert_status.h"

#include "crypto/crypto_status.h"

namespace s = security::cert_status;
using security::Code;
using security::CryptoStatus;

int TranslateToolkitStatus(int nStatus) {
    // Layer statuses are kept, so translating a status twice changes nothing.
    if (nStatus >= s::kFirst && nStatus <= s::kLast) {
        return nStatus;
    }
    // Several toolkit statuses share one layer status, so the original cannot be recovered from
    // the result.
    static const struct {
        int toolkit;
        int layer;
    } kTable[] = {
        {Code(CryptoStatus::kNotInitialised), s::kInvalidHandle},
        {Code(CryptoStatus::kNotConfigured), s::kInvalidHandle},
        {Code(CryptoStatus::kInvalidAlgorithm), s::kInvalidHandle},
        {Code(CryptoStatus::kWrongFamily), s::kInvalidHandle},
        {Code(CryptoStatus::kInvalidKey), s::kInvalidHandle},
        {532, s::kInvalidHandle},  // a status the toolkit has no name for
        {Code(CryptoStatus::kOutOfMemory), s::kOutOfMemory},
        {Code(CryptoStatus::kCancelled), s::kCancelled},
        {Code(CryptoStatus::kEvenExponent), s::kEvenExponent},
        {Code(CryptoStatus::kExponentTooLong), s::kExponentTooLong},
        {Code(CryptoStatus::kStopWalk), s::kRandomFailed},
        {Code(CryptoStatus::kInvalidInput), s::kBadEncoding},
        {Code(CryptoStatus::kIncompleteInput), s::kIncompleteInput},
        {Code(CryptoStatus::kModulusSize), s::kModulusSize},
        {Code(CryptoStatus::kNotPresent), s::kNotSupported},
        {Code(CryptoStatus::kOutputTooSmall), s::kOutputTooSmall},
        {Code(CryptoStatus::kEncodingTooLong), s::kEncodingTooLong},
        {Code(CryptoStatus::kRandomNotInitialised), s::kInvalidRandom},
        {Code(CryptoStatus::kInvalidRandom), s::kInvalidRandom},
        {Code(CryptoStatus::kBadSignature), s::kBadSignature},
    };
    for (const auto& row : kTable) {
        if (row.toolkit == nStatus) {
            return row.layer;
        }
    }
    // No path returns 0, not even for a status of 0, so callers must test for success themselves.
    return s::kToolkitFailure;
}

int MapToolkitStatus(int nStatus, int nDefault, unsigned int nSite, const NotifyContext* pNotify) {
    const int nLayer = TranslateToolkitStatus(nStatus);
    // These come back whatever the default is, and without a notification.
    if (nLayer == s::kOutOfMemory || nLayer == s::kCancelled || nLayer == s::kKeysRefused ||
        nLayer == s::kRandomFailed) {
        return nLayer;
    }
    // With default 274, a modulus-size failure translates to 295: the hook is told 295 and the
    // caller gets 274. A status outside the table translates to 274 itself, so there is nothing
    // further to tell.
    if (nLayer != nDefault) {
        NotifyDetail(pNotify, nSite, nLayer);
    }
    return nDefault;
}
