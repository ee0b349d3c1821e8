// GenerateSiteKeys: a new RSA key pair of 1024 bits and a PKCS #10 certificate request for the
// name the administrator typed, written as printable text into a site's secure texts (the
// request, then the private key, then the public key), as the secure page's Generate command
// does it.
//
// The random generator is seeded from the kernel (getrandom) in 64-byte pieces until it wants
// no more. The keys pass through StoreGeneratedKeyPair's fixed buffers, which refuse an
// encoding that does not fit; every copy of key material is zero-filled before it is freed.
// A failure leaves the texts already replaced as they are.
//
// Runs on the window thread; key generation takes a moment. No state, no lock.
#pragma once

#include "config/site_settings.h"
#include "program/certificate_name_dialog.h"

// Where the key-pair sink copies the new keys: the private key's PrivateKeyInfo (at most 668
// bytes) and the public key's SubjectPublicKeyInfo (at most 184 bytes).
struct GeneratedKeyPair {
    unsigned char privateKey[668];
    unsigned int nPrivateKey;
    unsigned char publicKey[184];
    unsigned int nPublicKey;
};

// The KeyPairSink routine: copies both keys into the GeneratedKeyPair at pUserData; nonzero
// (nothing copied) when either does not fit.
int StoreGeneratedKeyPair(const unsigned char* pPublicKey, unsigned int nPublicKey,
                          const unsigned char* pPrivateKey, unsigned int nPrivateKey,
                          void* pUserData);

namespace core {

// Whether every field holds printable ASCII only (blank to tilde).
bool IsPrintableAsciiName(const CCertificateNameDialog& name);

// 0, or the certificate layer's status of the step that failed (263 for a field that is not
// printable ASCII, 283 when the kernel gives no random bytes).
int GenerateSiteKeys(const CCertificateNameDialog& name, CSecureTexts* pTexts);

}  // namespace core
