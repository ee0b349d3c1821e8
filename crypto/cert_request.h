// The certificate-request builder: a seeded random generator handle, and one call that generates
// the server's RSA key pair, builds and signs a PKCS #10 CertificationRequest for a subject name,
// hands the keys to the caller's sink and writes the request through a printable stream.
//
// Statuses are the certificate layer's (cert_status.h); toolkit statuses are translated by
// MapToolkitStatus. The caller owns the random handle, the name, the stream and the sink; the
// builder owns the toolkit objects and encodings of one call and frees them (zero-filled) before
// it returns. No state, no lock.
#pragma once

#include "crypto/cert_handle.h"
#include "crypto/cert_status.h"
#include "crypto/printable_writer.h"
#include "crypto/toolkit.h"

// Random generator handles: 256 seed bytes are wanted before any output.
int CreateRandomGenerator(CCertHandle** ppRandom);
// 315 for an invalid handle; 283 when mixing in fails.
int SeedRandomGenerator(CCertHandle* pRandom, const unsigned char* pSeed, unsigned int nSeed,
                        const NotifyContext* pNotify);
// 297 while seed bytes are still wanted.
int GenerateRandomOutput(unsigned char* pOutput, unsigned int nCount, CCertHandle* pRandom,
                         const NotifyContext* pNotify);
int GetRandomSeedNeeded(unsigned int* pnNeeded, CCertHandle* pRandom, const NotifyContext* pNotify);
void DestroyRandomGenerator(CCertHandle** ppRandom);
// The handle's toolkit random object, for operations that draw from it: 315 for an invalid
// handle, 297 while seed bytes are still wanted.
int GetRandomAlgorithm(CAlgorithmObject** ppAlgorithm, CCertHandle* pRandom);

// The caller's routine for the new keys: the public key as SubjectPublicKeyInfo and the private
// key as PrivateKeyInfo (or its password-protected form); nonzero fails the call with 275.
struct KeyPairSink {
    void* pFirst;
    void* pSecond;
    int (*receive)(const unsigned char* pPublicKey, unsigned int nPublicKey,
                   const unsigned char* pPrivateKey, unsigned int nPrivateKey, void* pUserData);
    void* pFourth;
    void* pFifth;
    void* pSixth;
    void* pSeventh;
    void* pUserData;
};

// Signature algorithms by number: 7 is md5WithRSAEncryption, 6 md2WithRSAEncryption.
struct SignatureAlgorithmRow {
    unsigned int number;
    InfoTypeFunction signature;
    InfoTypeFunction identifier;
    InfoTypeFunction digest;
};
extern const SignatureAlgorithmRow kSignatureAlgorithms[];

// Exponent choice 0 is 17, any other 65537. Modulus sizes of 256 to 1024 bits (else 295);
// version 0 only (else 321); the attribute set's contents (or none) as the [0] IMPLICIT
// attributes; a signature number outside the table is 317; a name without
// contents 296; a random handle still wanting seed 297 (315 when invalid). With a password
// the sink receives the private key protected with the password algorithm of that number
// (key_protection.h; 307 when it is not in the table). The digest outputs take the request
// info's digest (at most 16 bytes) when given.
int GenerateKeyAndCertificateRequest(CPrintableWriter* pOutput, unsigned char* pDigest,
                                     unsigned int* pnDigest, CCertHandle* pSubject,
                                     unsigned int nVersion, unsigned int nSignatureAlgorithm,
                                     unsigned int nModulusBits, unsigned int nExponentChoice,
                                     CCertHandle* pAttributes, const unsigned char* pPassword,
                                     unsigned int nPassword, unsigned int nPasswordAlgorithm,
                                     CCertHandle* pRandom, const KeyPairSink* pSink,
                                     const NotifyContext* pNotify,
                                     const SurrenderContext* pSurrender);
