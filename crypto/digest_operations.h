// The certificate layer's one-shot operations over toolkit objects: digests found by number,
// signing a digest as a PKCS #1 DigestInfo and recovering it from a signature, single-call
// encryption, decryption, signing and digesting, and the maker of DES-CBC and RC2-CBC keys.
//
// The digest table is a list of numbered rows {digest, its identifier in BER}: 5 MD5 and 2 MD2.
// In the same array, after the digests' end row, comes the list of bulk ciphers whose keys
// MakeBulkCipherKey makes, found by the low four bits of their number: 1 DES-CBC, 2 RC2-CBC.
// For RC2 the effective key bits come from the rest of the number: (number >> 4) + 32, kept to
// 8 bits (so 0x82 is RC2 with 40 bits, 0x202 with 64).
//
// Statuses are the certificate layer's (cert_status.h, with MapToolkitStatus). The caller owns the
// keys and objects it passes; each call owns what it creates and destroys it before it
// returns, except the objects MakeBulkCipherKey hands out. No state, no lock.
#pragma once

#include "crypto/cert_handle.h"
#include "crypto/toolkit.h"

struct DigestAlgorithmRow {
    unsigned int number;
    InfoTypeFunction digest;
    InfoTypeFunction identifier;
};
// The digests, an end row, then the bulk ciphers (identifier unused), then another end row.
extern const DigestAlgorithmRow kDigestAlgorithms[];

// The row of a digest number: 294 when it is not in the table.
int FindDigestAlgorithm(const DigestAlgorithmRow** ppRow, unsigned int nNumber);
// The number of the digest a configured digest object computes: 293 when no row matches.
int GetDigestAlgorithmNumber(unsigned int* pnNumber, CAlgorithmObject* pDigest,
                             const NotifyContext* pNotify);

// The DigestInfo {the digest's identifier, the digest} as a PKCS #1 signature block with the
// private key, into pSignature (at most nCapacity, 128 bytes for a 1024-bit key).
int SignDigest(unsigned char* pSignature, unsigned int* pnSignature, unsigned int nCapacity,
               unsigned int nDigestAlgorithm, const unsigned char* pDigest, unsigned int nDigest,
               CKeyObject* pPrivateKey, const NotifyContext* pNotify);
// The digest in a signature block: 291 when the block does not hold a DigestInfo of the
// expected digest, 301 when the digest does not fit into nCapacity.
int RecoverDigest(unsigned char* pDigest, unsigned int* pnDigest, unsigned int nCapacity,
                  unsigned int nDigestAlgorithm, const unsigned char* pSignature,
                  unsigned int nSignature, CKeyObject* pPublicKey, const NotifyContext* pNotify);

// Init, one update and the final on a configured object, the final's output after the
// update's; 301 when the output does not fit. pRandom may be null where the operation needs no
// random bytes.
int EncryptOnce(CAlgorithmObject* pCipher, CKeyObject* pKey, const unsigned char* pInput,
                unsigned int nInput, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity, CCertHandle* pRandom, const NotifyContext* pNotify);
int DecryptOnce(CAlgorithmObject* pCipher, CKeyObject* pKey, const unsigned char* pInput,
                unsigned int nInput, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity, const NotifyContext* pNotify);
// A configured signature object (Md5RsaSignatureInfo and the like) over the data.
int SignOnce(CAlgorithmObject* pSigner, CKeyObject* pPrivateKey, const unsigned char* pData,
             unsigned int nData, unsigned char* pSignature, unsigned int* pnSignature,
             unsigned int nCapacity, const NotifyContext* pNotify);
// The digest of that number over the data (294 for a number not in the table).
int DigestOnce(unsigned int nDigestAlgorithm, const unsigned char* pData, unsigned int nData,
               unsigned char* pDigest, unsigned int* pnDigest, unsigned int nCapacity,
               const NotifyContext* pNotify);

// A new bulk-cipher key: an 8-byte IV and then an 8-byte key drawn from the random handle, the
// key set into a new key object (DES with odd parity) and a new cipher object configured with
// the IV (CBC with PKCS #5 padding). The IV is copied to pIv (8 bytes) when it is not null.
// 277 for a number not in the bulk-cipher list. The caller destroys both objects.
int MakeBulkCipherKey(CAlgorithmObject** ppCipher, CKeyObject** ppKey, unsigned char* pIv,
                      unsigned int nAlgorithm, CCertHandle* pRandom, const NotifyContext* pNotify);
