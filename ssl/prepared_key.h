// security::ssl::PreparedKey: a site's RSA private key made ready for the handshake's one
// private operation: the key decoded once, its modulus length known, and an RSA decryption
// started with it, so that a full handshake pays only for the operation itself.
//
// A started decryption is used again after its final step (the toolkit leaves it started, and
// a failed block, bad padding included, leaves it as it was), so a bad block and a good one
// take the same road and leave the next handshake's cost unchanged.
//
// ThreadPreparedKey keeps the prepared keys of the calling thread, one per listener (a site's
// local address and port), at most kThreadKeys of them, the least recently used dropped first.
// An entry is made again when the listener's key bytes change (a configuration reload with a
// new key), so the next handshake on that listener uses the new key.
//
// Ownership: the entries belong to the thread (thread-local) and are freed, their secrets
// zeroed, when it ends; they are made on the process heap, never on a fiber's private heap,
// which may end before the thread. The toolkit's own memory comes from the run-time heap. An
// entry is used only by its thread and takes no lock: a reference from ThreadPreparedKey is
// good until the caller next waits, parks or calls it again, so a fiber takes it after its last
// read and uses it at once (it may be resumed on another port thread later).
#pragma once

#include <memory>

#include "crypto/crypto_holders.h"
#include "platform/types.h"

namespace security::ssl {

// Listeners whose prepared keys one thread keeps.
inline constexpr int kThreadKeys = 8;

// Whether a decryption's status says only that the block did not decrypt (bad padding, a
// wrong length): what a client can cause with any bytes it sends.
bool IsBadBlock(int nStatus);

class PreparedKey {
  public:
    // Decodes key (an RSA private key as the site stores it) and starts a decryption with it.
    // A key the toolkit refuses is thrown as its security::CryptoStatus.
    explicit PreparedKey(const CByteString& key);
    PreparedKey(const PreparedKey&) = delete;
    PreparedKey& operator=(const PreparedKey&) = delete;

    // Whether this entry was made from exactly these key bytes.
    bool Holds(const CByteString& key) const;
    // The modulus length in bytes (leading zero bytes not counted).
    unsigned int ModulusLength() const { return m_nModulusLength; }
    // Decrypts one PKCS #1 block (type 2) of nInput bytes into pOutput (nCapacity bytes); the
    // bytes recovered in *pnOutput. The toolkit's status: 0, or the status of the bad block
    // (the decryption stays started), or another failure (the decryption is started afresh
    // on the next call).
    int Decrypt(BYTE* pOutput, unsigned int* pnOutput, unsigned int nCapacity, const BYTE* pInput,
                unsigned int nInput);

  private:
    void Start();

    CSslByteString m_Key;
    CCryptoKey m_PrivateKey;
    CCipherAlgorithm m_Rsa;
    unsigned int m_nModulusLength = 0;
    bool m_bStarted = false;
};

// The calling thread's prepared key for the listener nListener holding key (see above).
PreparedKey& ThreadPreparedKey(ULONGLONG nListener, const CByteString& key);

}  // namespace security::ssl
