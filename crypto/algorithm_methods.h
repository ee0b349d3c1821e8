// The toolkit's algorithm methods over the algorithm modules: RSA private-key (CRT) and public-key
// operations, RSA key-pair generation, MD5, MD2, the MD5 generator, RC4, DES-CBC (whole blocks, and
// the form that holds back the last block for the padding handler), RC2-CBC.
//
// Key forms: the RSA private-key method takes the full RSA key components (its blinding needs the
// public exponent), the public-key method the RSA public key, DES the 8-byte DES key, RC2 and RC4
// the key bytes. Parameters: DES-CBC its 8-byte IV, RC2-CBC an Rc2CbcParameters. Read-only
// statics; no state, no lock.
#pragma once

#include "crypto/method_handlers.h"

// The entries of a key-pair generation method.
struct KeyGenMethod {
    // Sizes of the context and the auxiliary block, random bytes per attempt, result info type.
    int (*query)(unsigned int* pnContextSize, unsigned int* pnAuxiliarySize,
                 unsigned int* pnRandomBytes, InfoTypeFunction* pResultInfo,
                 const void* pParameters);
    int (*init)(void* pContext, void* pAuxiliary, const void* pParameters,
                const SurrenderContext* pSurrender);
    // 8 asks for fresh random bytes.
    int (*generate)(void* pContext, void** ppResult, const unsigned char* pRandom,
                    const SurrenderContext* pSurrender);
};

namespace security::toolkit {

extern const AlgorithmMethod kRsaPrivateMethod;
extern const AlgorithmMethod kRsaPublicMethod;
extern const AlgorithmMethod kRsaKeyGenMethod;
extern const AlgorithmMethod kMd5Method;
extern const AlgorithmMethod kMd2Method;
extern const AlgorithmMethod kMd5RandomMethod;
extern const AlgorithmMethod kRc4Method;
extern const AlgorithmMethod kDesCbcEncryptMethod;  // every whole block at once
extern const AlgorithmMethod kDesCbcDecryptMethod;
extern const AlgorithmMethod kDesCbcPadEncryptMethod;  // for the padding handler
extern const AlgorithmMethod kDesCbcPadDecryptMethod;
extern const AlgorithmMethod kRc2CbcEncryptMethod;
extern const AlgorithmMethod kRc2CbcDecryptMethod;

}  // namespace security::toolkit
