// The prepared private keys of the SSL layer and the per-thread table that keeps them.
#include "ssl/prepared_key.h"

#include <cstring>

#include "base/thread_heap.h"
#include "crypto/choosers.h"
#include "crypto/crypto_status.h"
#include "crypto/info_types.h"
#include "crypto/rsa.h"

namespace security::ssl {

// Keeps RSA private keys loaded and ready to decrypt, so that a thread does not load a listener's
// key again for each use. ThreadPreparedKey finds or builds the entry in the calling thread's own
// table, which needs no lock, and the caller runs Decrypt on the result. That reference lasts only
// until a later call on the same thread replaces the entry. Start readies the algorithm object,
// and m_bStarted tells Decrypt whether to do so again.
bool IsBadBlock(int nStatus) {
    return nStatus == Code(CryptoStatus::kInvalidInput) ||
           nStatus == Code(CryptoStatus::kIncompleteInput);
}

PreparedKey::PreparedKey(const CByteString& key) {
    // Holds compares later keys with this copy.
    m_Key.Assign(key.m_pData, key.m_nLength);
    m_PrivateKey.Check(CreateKeyObject(m_PrivateKey.Slot()));
    CryptoItem item{m_Key.m_pData, static_cast<unsigned int>(m_Key.m_nLength)};
    m_PrivateKey.Check(SetKeyInfo(m_PrivateKey.Object(), RsaPrivateKeyInfo, &item));
    void* pValue = nullptr;
    m_PrivateKey.Check(GetKeyInfo(&pValue, m_PrivateKey.Object(), RsaKeyComponentsInfo));
    const CryptoItem& modulus = static_cast<const RsaPrivateKeyRecord*>(pValue)->modulus;
    unsigned int nSkip = 0;
    // Leading zero bytes do not count towards the modulus size: 129 bytes that begin with one 00
    // give 128.
    while (nSkip < modulus.len && modulus.data[nSkip] == 0) {
        ++nSkip;
    }
    m_nModulusLength = modulus.len - nSkip;
    m_Rsa.Check(CreateAlgorithmObject(m_Rsa.Slot()));
    m_Rsa.Check(SetAlgorithmInfo(m_Rsa.Object(), RsaDecryptionInfo, nullptr));
    Start();
}

void PreparedKey::Start() {
    // Cleared first, so that if Check throws, the next Decrypt starts again.
    m_bStarted = false;
    m_Rsa.Check(DecryptInit(m_Rsa.Object(), m_PrivateKey.Object(), kSslChooser, nullptr));
    m_bStarted = true;
}

bool PreparedKey::Holds(const CByteString& key) const {
    // The length test keeps memcmp away from the pointers of empty keys.
    return key.m_nLength == m_Key.m_nLength &&
           (key.m_nLength == 0 ||
            std::memcmp(key.m_pData, m_Key.m_pData, static_cast<size_t>(key.m_nLength)) == 0);
}

int PreparedKey::Decrypt(BYTE* pOutput, unsigned int* pnOutput, unsigned int nCapacity,
                         const BYTE* pInput, unsigned int nInput) {
    if (!m_bStarted) {
        Start();
    }
    unsigned int n = 0;
    unsigned int m = 0;
    int nStatus =
        DecryptUpdate(m_Rsa.Object(), pOutput, &n, nCapacity, pInput, nInput, nullptr, nullptr);
    if (nStatus == 0) {
        // Writes behind the first n bytes: with n = 100 and a capacity of 128, 28 bytes remain.
        nStatus = DecryptFinal(m_Rsa.Object(), pOutput + n, &m, nCapacity - n, nullptr, nullptr);
    }
    *pnOutput = n + m;
    // A block that does not decrypt leaves the decryption started; anything else is not
    // trusted to have.
    if (nStatus != 0 && !IsBadBlock(nStatus)) {
        m_bStarted = false;
    }
    return nStatus;
}

namespace {

// A null pKey marks an empty entry, whose other fields are then not looked at.
struct ThreadEntry {
    ULONGLONG nListener = 0;
    ULONGLONG nLastUse = 0;
    std::unique_ptr<PreparedKey> pKey;
};

struct ThreadKeys {
    ThreadEntry entries[kThreadKeys];
    // Counts lookups and serves as the clock for nLastUse; a larger number means more recent.
    ULONGLONG nUses = 0;
};

thread_local ThreadKeys t_keys;

}  // namespace

PreparedKey& ThreadPreparedKey(ULONGLONG nListener, const CByteString& key) {
    ThreadKeys& keys = t_keys;
    ThreadEntry* pEntry = nullptr;
    for (ThreadEntry& entry : keys.entries) {
        // A match ends the search at once. Without one, pEntry ends up at the first empty entry
        // or, in a full table with last uses 5, 3 and 9, at the one with 3.
        if (entry.pKey != nullptr && entry.nListener == nListener) {
            pEntry = &entry;
            break;
        }
        // An empty entry, else the least recently used one.
        if (pEntry == nullptr || (pEntry->pKey != nullptr &&
                                  (entry.pKey == nullptr || entry.nLastUse < pEntry->nLastUse))) {
            pEntry = &entry;
        }
    }
    // Holds catches a listener whose key has changed; its own entry is then rebuilt.
    if (pEntry->pKey == nullptr || pEntry->nListener != nListener || !pEntry->pKey->Holds(key)) {
        std::unique_ptr<PreparedKey> pPrepared;
        {
            const CThreadHeapScope heap(0);  // the entry outlives any fiber's heap
            // Built before the old key is dropped, so a key that fails to load leaves the entry as
            // it was.
            pPrepared = std::make_unique<PreparedKey>(key);
            pEntry->pKey = std::move(pPrepared);  // the old entry (if any) goes here
        }
        pEntry->nListener = nListener;
    }
    pEntry->nLastUse = ++keys.nUses;
    return *pEntry->pKey;
}

}  // namespace security::ssl
