// The SSL layer's own failure codes, thrown as int (the type in which the connection stream throws
// its socket codes), and the layer's constant-time comparison.
//
// 20000 to 20005 come from the server handshake, 20006 to 20010 from the record layer and the key
// derivation. Plain constants; no state, no lock.
#pragma once

#include <cstddef>

namespace security::ssl {

constexpr int kClientHelloFailed = 20000;      // CLIENT-HELLO missing, short or not SSL 2.0
constexpr int kBadCipherSpecs = 20001;         // cipher-specs length 0 or not a multiple of 3
constexpr int kServerHelloFailed = 20002;      // bad session-id length; SERVER-HELLO not written
constexpr int kClientMasterKeyFailed = 20003;  // CLIENT-MASTER-KEY missing, short or malformed
constexpr int kClientFinishedMissing = 20004;  // SERVER-VERIFY not written; no CLIENT-FINISHED
constexpr int kClientFinishedWrong = 20005;    // CLIENT-FINISHED not the connection id
constexpr int kEscapeRecord = 20006;           // escape bit set (or a clear HTTP request)
constexpr int kPaddingByteMissing = 20007;     // three-byte header without its padding byte
constexpr int kRecordTooShort = 20008;         // body short, or MAC and padding beyond it
constexpr int kBadMac = 20009;                 // record MAC does not match
constexpr int kCipherKindRefused = 20010;      // a cipher kind other than the one we derive

// True when the n bytes at a and b are equal; the time taken depends on n only.
inline bool ConstantTimeEqual(const unsigned char* a, const unsigned char* b, size_t n) {
    unsigned char nDiff = 0;
    for (size_t i = 0; i < n; ++i) {
        nDiff = static_cast<unsigned char>(nDiff | (a[i] ^ b[i]));
    }
    return nDiff == 0;
}

}  // namespace security::ssl
