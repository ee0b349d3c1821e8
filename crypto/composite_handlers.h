// The handlers that extend or combine the chooser-bound ones: PKCS #1 RSA blocks, CBC with PKCS #5
// padding, password-based encryption, key-pair generation, RSA signatures, and the printable
// encoding handler.
//
// Each is one block owned by its algorithm object (or embedded in another handler); its buffers
// are its own and zero-filled before they are freed. No state, no lock.
#pragma once

#include "crypto/method_handlers.h"

struct CRsaBlockHandler;

// The padding of one direction: pad the buffered message into a k-byte block (encrypting), or
// check a recovered block and find the message in it (decrypting).
struct RsaPadding {
    int (*pad)(CRsaBlockHandler* pHandler, CAlgorithmObject* pRandom,
               const SurrenderContext* pSurrender);
    int (*check)(const unsigned char* pBlock, unsigned int k, unsigned int* pnOffset);
};

struct CRsaBlockHandler {
    CMethodHandler base;
    unsigned char* block;
    unsigned int size;
    unsigned int buffered;
    unsigned int capacity;
    const RsaPadding* padding;
};

struct CCbcPadHandler {
    CMethodHandler base;
    unsigned int count;  // bytes processed, modulo 8
};

namespace security::toolkit {

// The private-key table pads with block type 1 and checks type 2; the public-key table pads with
// type 2 and checks type 1.
extern const RsaPadding kPrivateKeyPadding;
extern const RsaPadding kPublicKeyPadding;

ToolkitHandler* NewRsaBlockHandler(InfoTypeFunction kind, const RsaPadding* pPadding);
ToolkitHandler* NewCbcPadHandler(InfoTypeFunction kind, const void* pParameters);

// The details of a password-based type.
struct PbeDetails {
    InfoTypeFunction digestKind;
    InfoTypeFunction cipherKind;
    bool bRc2;  // an 8-byte RC2 key with {effective bits, IV}; else a DES key with parity
};
ToolkitHandler* NewPbeHandler(const PbeDetails* pDetails, const void* pParameters);

ToolkitHandler* NewKeyGenHandler(InfoTypeFunction kind, const void* pParameters);

// The digest of a signature type: its algorithm-info type and its identifier type.
struct SignatureDetails {
    InfoTypeFunction digestInfo;
    InfoTypeFunction digestIdentifier;
};
ToolkitHandler* NewSignatureHandler(const SignatureDetails* pDetails);

ToolkitHandler* NewEncodingHandler();

// The RSA block steps, for the signature handler's embedded block handlers.
void SetUpRsaBlockHandler(CRsaBlockHandler* pHandler, InfoTypeFunction kind,
                          const RsaPadding* pPadding);
void ReleaseRsaBlockHandler(CRsaBlockHandler* pHandler);
int RsaBlockInit(CRsaBlockHandler* pHandler, int nDirection, CKeyObject* pKey,
                 AlgorithmChooser chooser, const SurrenderContext* pSurrender);
int RsaBlockUpdate(CRsaBlockHandler* pHandler, const unsigned char* pInput, unsigned int nInput);
int RsaBlockEncryptFinal(CRsaBlockHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                         unsigned int nCapacity, CAlgorithmObject* pRandom,
                         const SurrenderContext* pSurrender);
int RsaBlockDecryptFinal(CRsaBlockHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                         unsigned int nCapacity, const SurrenderContext* pSurrender);

// The DER DigestInfo {identifier of the digest type, digest} into a buffer of nCapacity bytes.
int EncodeDigestInfo(InfoTypeFunction digestInfo, InfoTypeFunction digestIdentifier,
                     const unsigned char* pDigest, unsigned int nDigest, unsigned char* pOutput,
                     unsigned int* pnOutput, unsigned int nCapacity);

}  // namespace security::toolkit
