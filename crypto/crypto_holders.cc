// The holders' checks and destructors.
#include "crypto/crypto_holders.h"

#include "crypto/crypto_status.h"

// Turns a toolkit status into an exception for holders that throw, and makes each holder destroy
// the object in its slot, if any.
int CCryptoObject::Check(int nStatus) const {
    if (m_bThrowOnError && nStatus != 0) {
        throw static_cast<security::CryptoStatus>(nStatus);
    }
    return nStatus;
}

CCryptoAlgorithm::~CCryptoAlgorithm() {
    if (m_pObject != nullptr) {
        DestroyAlgorithmObject(Slot());
    }
}

CCryptoKey::~CCryptoKey() {
    if (m_pObject != nullptr) {
        DestroyKeyObject(Slot());
    }
}
