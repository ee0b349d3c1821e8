// Further operations of the certificate layer over toolkit keys: verifying a signature given
// with its algorithm identifier, the size of a public key, and whether a private and a public
// key form one pair. Statuses are the layer's (cert_status.h, with MapToolkitStatus).
//
// The caller owns the keys; each call owns and destroys its algorithm objects. No state, no lock.
#pragma once

#include "crypto/cert_handle.h"
#include "crypto/toolkit.h"

// The signature (a BIT STRING's bytes and unused-bit count) over the data under the algorithm
// the identifier names: 257 when it does not verify or has unused bits, 317 when no signature
// algorithm of the table accepts the identifier, 316 when the verification cannot be set up.
int VerifySignedData(const unsigned char* pData, unsigned int nData, const CryptoItem* pAlgorithmId,
                     const unsigned char* pSignature, unsigned int nSignature,
                     unsigned int nUnusedBits, CKeyObject* pPublicKey,
                     const NotifyContext* pNotify);
// The modulus size in bits.
int GetPublicKeySize(unsigned int* pnBits, CKeyObject* pPublicKey, const NotifyContext* pNotify);
// The modulus size in bits of an RSA private key.
int GetPrivateKeySize(unsigned int* pnBits, CKeyObject* pPrivateKey, const NotifyContext* pNotify);
// 0 when modulus and public exponent agree, 311 when they differ.
int CheckKeysBelongTogether(CKeyObject* pPrivateKey, CKeyObject* pPublicKey,
                            const NotifyContext* pNotify);
