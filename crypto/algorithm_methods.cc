// The method tables: thin forwards to the algorithm modules, with the size checks of each query.
#include "crypto/algorithm_methods.h"

#include "crypto/des_cbc.h"
#include "crypto/digest_random.h"
#include "crypto/info_types.h"
#include "crypto/md2.h"
#include "crypto/md5.h"
#include "crypto/rc2.h"
#include "crypto/rc4.h"
#include "crypto/rsa.h"

namespace security::toolkit {

namespace {

// Adapts RSA, digest, random, RC4, DES and RC2 routines to one set of function signatures, so that
// a caller can drive them through a table. A query reports the context size and, for some
// algorithms, checks the key; init, update and final then work on a context passed as an untyped
// pointer. The context must therefore be of the type whose size the same table's query reported.
// Templates generate the wrappers that differ only in context type or target routine. Status codes
// come back as return values, and lengths through pointers.
unsigned int BitLength(const CryptoItem& item) {
    unsigned int i = 0;
    while (i < item.len && item.data[i] == 0) {
        ++i;
    }
    if (i == item.len) {
        return 0;
    }
    unsigned int nBits = (item.len - i) * 8;
    for (unsigned char top = item.data[i]; (top & 0x80) == 0; top <<= 1) {
        --nBits;
    }
    return nBits;
}

// Gives the smallest multiple of nBlock that is not below n: 20 with a block of 8 gives 27 / 8 * 8
// = 24, and 24 stays 24. A block of 0 returns n unchanged, which avoids dividing by zero.
unsigned int RoundUp(unsigned int n, unsigned int nBlock) {
    return nBlock == 0 ? n : (n + nBlock - 1) / nBlock * nBlock;
}

template <typename Context>
Context* As(void* pContext) {
    // The cast is unchecked; it holds only because each table pairs its wrappers with the context
    // type its query measured.
    return static_cast<Context*>(pContext);
}

// ---- RSA ----------------------------------------------------------------------------------------

int RsaPrivateQuery(unsigned int* pnSize, const void* pKey, const void*) {
    *pnSize = sizeof(RsaPrivateContext);
    // Significant bits are counted, so leading zero bytes in the modulus do not make it too large,
    // and a modulus of exactly kRsaMaxModulusBits passes. The context size has been stored by now,
    // even when the key is refused.
    return BitLength(static_cast<const RsaPrivateKeyRecord*>(pKey)->modulus) > kRsaMaxModulusBits
               ? kMethodModulusTooLarge
               : kMethodOk;
}

// The parameters and the surrender context are ignored, and the status is whatever RsaPrivateInit
// returns.
int RsaPrivateMethodInit(void* pContext, const void* pKey, const void*, const SurrenderContext*) {
    return RsaPrivateInit(As<RsaPrivateContext>(pContext),
                          static_cast<const RsaPrivateKeyRecord*>(pKey));
}

// The surrender context is passed on here, whereas the digest, RC4 and block cipher wrappers drop
// it.
int RsaPrivateMethodUpdate(void* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                           unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                           const SurrenderContext* pSurrender) {
    return RsaPrivateUpdate(As<RsaPrivateContext>(pContext), pOutput, pnOutput, nCapacity, pInput,
                            nInput, pSurrender);
}

// RSA output comes from the update calls, so the final reports a length of 0 and its return value
// is the only result to look at.
int RsaPrivateMethodFinal(void* pContext, unsigned char*, unsigned int* pnOutput, unsigned int,
                          const SurrenderContext*) {
    // Callers may pass a null length pointer here; the RC4 and CBC finals store through theirs
    // without this check.
    if (pnOutput != nullptr) {
        *pnOutput = 0;
    }
    return RsaPrivateFinal(As<RsaPrivateContext>(pContext));
}

// Applies the same limit as the private query, but reads the modulus from a public key record,
// which is a different type.
int RsaPublicQuery(unsigned int* pnSize, const void* pKey, const void*) {
    *pnSize = sizeof(RsaPublicContext);
    return BitLength(static_cast<const RsaPublicKeyRecord*>(pKey)->modulus) > kRsaMaxModulusBits
               ? kMethodModulusTooLarge
               : kMethodOk;
}

int RsaPublicMethodInit(void* pContext, const void* pKey, const void*, const SurrenderContext*) {
    return RsaPublicInit(As<RsaPublicContext>(pContext),
                         static_cast<const RsaPublicKeyRecord*>(pKey));
}

int RsaPublicMethodUpdate(void* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                          unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                          const SurrenderContext* pSurrender) {
    return RsaPublicUpdate(As<RsaPublicContext>(pContext), pOutput, pnOutput, nCapacity, pInput,
                           nInput, pSurrender);
}

// Mirrors the private final: no output, an optional length pointer, and the status of
// RsaPublicFinal.
int RsaPublicMethodFinal(void* pContext, unsigned char*, unsigned int* pnOutput, unsigned int,
                         const SurrenderContext*) {
    if (pnOutput != nullptr) {
        *pnOutput = 0;
    }
    return RsaPublicFinal(As<RsaPublicContext>(pContext));
}

// Both RSA contexts start with the block length.
template <typename Context>
int RsaOutputLength(void* pContext, unsigned int* pnOutput, unsigned int nInput) {
    *pnOutput = RoundUp(nInput, As<Context>(pContext)->blockLength);
    // With a block length of 64, an input of 100 bytes gives 128. The block length is read from
    // the context, so this needs an initialised one, unlike the length functions of the other
    // algorithms, which ignore it.
    return kMethodOk;
}

template <typename Context>
int RsaBlockLength(void* pContext, unsigned int* pnBlock) {
    *pnBlock = As<Context>(pContext)->blockLength;
    // Also reads the context, because the RSA block length is not a constant as it is for the
    // other algorithms.
    return kMethodOk;
}

int RsaKeyGenQuery(unsigned int* pnContextSize, unsigned int* pnAuxiliarySize,
                   unsigned int* pnRandomBytes, InfoTypeFunction* pResultInfo,
                   const void* pParameters) {
    // The outputs are filled in before the range check, so a refused request still leaves them
    // defined, with 0 random bytes wanted.
    const auto* pGen = static_cast<const RsaKeyGenParameters*>(pParameters);
    *pnContextSize = sizeof(RsaKeyGenContext);
    *pnAuxiliarySize = 0;
    *pnRandomBytes = 0;
    *pResultInfo = RsaKeyComponentsInfo;
    // Both ends are allowed: 256 and 1024 pass, 255 and 1025 do not. A modulus that is too short
    // gets the same status as one that is too long.
    if (pGen->modulusBits < 256 || pGen->modulusBits > 1024) {
        return kMethodModulusTooLarge;
    }
    *pnRandomBytes = RsaKeyGenRandomBytes(pGen->modulusBits);
    return kMethodOk;
}

// The second pointer, the auxiliary area, is ignored; the query reports a size of 0 for it.
int RsaKeyGenMethodInit(void* pContext, void*, const void* pParameters, const SurrenderContext*) {
    return RsaKeyGenInit(As<RsaKeyGenContext>(pContext),
                         static_cast<const RsaKeyGenParameters*>(pParameters));
}

int RsaKeyGenGenerate(void* pContext, void** ppResult, const unsigned char* pRandom,
                      const SurrenderContext* pSurrender) {
    // A typed local receives the result, since RsaKeyGenCompute wants a pointer to its own result
    // type and not to a void pointer. It starts as null, so the caller gets null if the
    // computation fails without setting it.
    RsaKeyGenResult* pResult = nullptr;
    const int nStatus =
        RsaKeyGenCompute(As<RsaKeyGenContext>(pContext), &pResult, pRandom, pSurrender);
    *ppResult = pResult;
    return nStatus;
}

// The entries are positional: query, init, generate. RsaKeyGenQuery also supplies the number of
// random bytes that generate needs as input.
const KeyGenMethod kRsaKeyGen = {RsaKeyGenQuery, RsaKeyGenMethodInit, RsaKeyGenGenerate};

// ---- digests and the generator ------------------------------------------------------------------

template <typename Context>
int ContextQuery(unsigned int* pnSize, const void*, const void*) {
    *pnSize = sizeof(Context);
    // Neither the key nor the parameters are looked at, so a table using this query does not have
    // them checked at this stage.
    return kMethodOk;
}

// The target routine is a template argument, so each table entry is a separate function with the
// common signature. The routine returns nothing, hence the fixed success status.
template <typename Context, void (*kInit)(Context*)>
int DigestMethodInit(void* pContext, const void*, const void*, const SurrenderContext*) {
    kInit(As<Context>(pContext));
    return kMethodOk;
}

// Only absorbs input. The output buffer and its length are left untouched, so a caller must not
// read a count after this call.
template <typename Context, void (*kUpdate)(Context*, const unsigned char*, unsigned int)>
int DigestMethodUpdate(void* pContext, unsigned char*, unsigned int*, unsigned int,
                       const unsigned char* pInput, unsigned int nInput, const SurrenderContext*) {
    kUpdate(As<Context>(pContext), pInput, nInput);
    return kMethodOk;
}

template <typename Context, void (*kFinal)(unsigned char*, Context*)>
int DigestMethodFinal(void* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                      unsigned int nCapacity, const SurrenderContext*) {
    *pnOutput = 16;
    // The needed length is stored before this check. A capacity of 15 fails with 16 reported and
    // the context not yet finalised, so the caller can try again with a larger buffer.
    if (nCapacity < 16) {
        return kMethodOutputTooSmall;
    }
    kFinal(pOutput, As<Context>(pContext));
    return kMethodOk;
}

// The length is the same for any input size, because MD2 and MD5 both produce 16 bytes.
int DigestLength(void*, unsigned int* pnOutput, unsigned int) {
    *pnOutput = 16;
    return kMethodOk;
}

int DigestBlockLength(void*, unsigned int* pnBlock) {
    *pnBlock = 16;
    return kMethodOk;
}

// The fourth argument is the number of bytes wanted, not just a limit: a value of 40 asks the
// generator for 40 bytes and reports 40.
int RandomMethodFinal(void* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                      unsigned int nCount, const SurrenderContext*) {
    Md5RandomGenerate(As<Md5RandomContext>(pContext), pOutput, nCount);
    *pnOutput = nCount;
    return kMethodOk;
}

// ---- RC4 ----------------------------------------------------------------------------------------

int Rc4Query(unsigned int* pnSize, const void* pKey, const void*) {
    *pnSize = sizeof(Rc4Context);
    const unsigned int nLength = static_cast<const CryptoItem*>(pKey)->len;
    // Key lengths from 1 to 256 bytes are accepted, both ends included.
    return nLength == 0 || nLength > 256 ? kMethodBadKeyLength : kMethodOk;
}

// This wrapper does not check the key length and reports success regardless, so Rc4Query must have
// accepted the key first.
int Rc4MethodInit(void* pContext, const void* pKey, const void*, const SurrenderContext*) {
    Rc4SetKey(As<Rc4Context>(pContext), static_cast<const CryptoItem*>(pKey));
    return kMethodOk;
}

int Rc4MethodUpdate(void* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                    unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                    const SurrenderContext*) {
    return Rc4Update(As<Rc4Context>(pContext), pOutput, pnOutput, nCapacity, pInput, nInput);
}

// RC4 holds back no output, so the length is 0 and only the status of Rc4Final matters.
int Rc4MethodFinal(void* pContext, unsigned char*, unsigned int* pnOutput, unsigned int,
                   const SurrenderContext*) {
    *pnOutput = 0;
    return Rc4Final(As<Rc4Context>(pContext));
}

// A stream cipher yields one byte for each input byte. The random generator's table uses this as
// well, where the value is the count asked for.
int StreamOutputLength(void*, unsigned int* pnOutput, unsigned int nInput) {
    *pnOutput = nInput;
    return kMethodOk;
}

// A block of 1 means that input of any length is already a whole number of blocks.
int StreamBlockLength(void*, unsigned int* pnBlock) {
    *pnBlock = 1;
    return kMethodOk;
}

// ---- DES-CBC and RC2-CBC ------------------------------------------------------------------------

int BlockOutputLength(void*, unsigned int* pnOutput, unsigned int nInput) {
    *pnOutput = RoundUp(nInput, 8);
    // An input of 20 bytes gives 24; 24 stays 24 and 0 stays 0.
    return kMethodOk;
}

int BlockLength8(void*, unsigned int* pnBlock) {
    *pnBlock = 8;
    return kMethodOk;
}

template <typename Context,
          void (*kInit)(Context*, const unsigned char key[8], const unsigned char iv[8])>
int DesMethodInit(void* pContext, const void* pKey, const void* pParameters,
                  const SurrenderContext*) {
    // The parameters are the 8-byte IV itself. The DES tables use a query that ignores parameters,
    // so a missing IV is first noticed here, before the context is touched.
    if (pParameters == nullptr) {
        return kMethodBadParameters;
    }
    // The key is a plain pointer to 8 bytes, not a CryptoItem as for RC4 and RC2, so no length
    // travels with it.
    kInit(As<Context>(pContext), static_cast<const unsigned char*>(pKey),
          static_cast<const unsigned char*>(pParameters));
    return kMethodOk;
}

template <typename Context, int (*kUpdate)(Context*, unsigned char*, unsigned int*, unsigned int,
                                           const unsigned char*, unsigned int)>
int CbcMethodUpdate(void* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                    unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                    const SurrenderContext*) {
    // The capacity check and the output count are left to the target routine, whose status is
    // returned unchanged.
    return kUpdate(As<Context>(pContext), pOutput, pnOutput, nCapacity, pInput, nInput);
}

// A final that writes nothing.
template <typename Context, int (*kFinal)(Context*)>
int CbcMethodFinal(void* pContext, unsigned char*, unsigned int* pnOutput, unsigned int,
                   const SurrenderContext*) {
    *pnOutput = 0;
    // This kind of final receives only the context and cannot report a length, so the 0 stored
    // above stands.
    return kFinal(As<Context>(pContext));
}

// A final that writes the held blocks.
template <typename Context, int (*kFinal)(Context*, unsigned char*, unsigned int*, unsigned int)>
int CbcHeldFinal(void* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const SurrenderContext*) {
    *pnOutput = 0;
    // The length was cleared first, so it reads 0 if the routine fails before storing one.
    return kFinal(As<Context>(pContext), pOutput, pnOutput, nCapacity);
}

// The key must be a valid CryptoItem, because its length is read before the parameters are
// checked.
int Rc2Query(unsigned int* pnSize, const void* pKey, const void* pParameters) {
    *pnSize = sizeof(Rc2CbcContext);
    const auto* pRc2 = static_cast<const Rc2CbcParameters*>(pParameters);
    const unsigned int nLength = static_cast<const CryptoItem*>(pKey)->len;
    // Must come before the next test, which reads effectiveBits through the same pointer.
    if (pRc2 == nullptr || pRc2->iv == nullptr) {
        return kMethodBadParameters;
    }
    // Effective bits run from 1 to 1024 and key bytes from 1 to 128. The two limits match, as 128
    // * 8 = 1024, but each is tested on its own, so a 5-byte key with 1024 effective bits passes.
    return pRc2->effectiveBits == 0 || pRc2->effectiveBits > 1024 || nLength == 0 || nLength > 128
               ? kMethodBadKeySize
               : kMethodOk;
}

// Unlike the DES and digest inits, the RC2 routine returns a status, which is passed on.
template <int (*kInit)(Rc2CbcContext*, const CryptoItem*, const Rc2CbcParameters*)>
int Rc2MethodInit(void* pContext, const void* pKey, const void* pParameters,
                  const SurrenderContext*) {
    return kInit(As<Rc2CbcContext>(pContext), static_cast<const CryptoItem*>(pKey),
                 static_cast<const Rc2CbcParameters*>(pParameters));
}

}  // namespace

// The slots are positional: query, init, update, final, output length, block length, key
// generation. The last is null for an algorithm that does not generate keys.
const AlgorithmMethod kRsaPrivateMethod = {RsaPrivateQuery,
                                           RsaPrivateMethodInit,
                                           RsaPrivateMethodUpdate,
                                           RsaPrivateMethodFinal,
                                           RsaOutputLength<RsaPrivateContext>,
                                           RsaBlockLength<RsaPrivateContext>,
                                           nullptr};
const AlgorithmMethod kRsaPublicMethod = {RsaPublicQuery,
                                          RsaPublicMethodInit,
                                          RsaPublicMethodUpdate,
                                          RsaPublicMethodFinal,
                                          RsaOutputLength<RsaPublicContext>,
                                          RsaBlockLength<RsaPublicContext>,
                                          nullptr};
// The reverse of the other tables: only the last slot is set, so calling through any of the first
// six would call a null pointer.
const AlgorithmMethod kRsaKeyGenMethod = {nullptr, nullptr, nullptr,    nullptr,
                                          nullptr, nullptr, &kRsaKeyGen};
const AlgorithmMethod kMd5Method = {ContextQuery<Md5Context>,
                                    DigestMethodInit<Md5Context, Md5Init>,
                                    DigestMethodUpdate<Md5Context, Md5Update>,
                                    DigestMethodFinal<Md5Context, Md5Final>,
                                    DigestLength,
                                    DigestBlockLength,
                                    nullptr};
const AlgorithmMethod kMd2Method = {ContextQuery<Md2Context>,
                                    DigestMethodInit<Md2Context, Md2Init>,
                                    DigestMethodUpdate<Md2Context, Md2Update>,
                                    DigestMethodFinal<Md2Context, Md2Final>,
                                    DigestLength,
                                    DigestBlockLength,
                                    nullptr};
// Updates feed bytes into the generator's state, and the final draws output from it.
const AlgorithmMethod kMd5RandomMethod = {ContextQuery<Md5RandomContext>,
                                          DigestMethodInit<Md5RandomContext, Md5RandomInit>,
                                          DigestMethodUpdate<Md5RandomContext, Md5RandomUpdate>,
                                          RandomMethodFinal,
                                          StreamOutputLength,
                                          StreamBlockLength,
                                          nullptr};
// One table serves both directions, because RC4 combines the data with its key stream by XOR and
// applying it twice restores the input.
const AlgorithmMethod kRc4Method = {Rc4Query,       Rc4MethodInit,      Rc4MethodUpdate,
                                    Rc4MethodFinal, StreamOutputLength, StreamBlockLength,
                                    nullptr};
const AlgorithmMethod kDesCbcEncryptMethod = {ContextQuery<DesCbcContext>,
                                              DesMethodInit<DesCbcContext, DesCbcEncryptInit>,
                                              CbcMethodUpdate<DesCbcContext, DesCbcEncryptUpdate>,
                                              CbcMethodFinal<DesCbcContext, DesCbcEncryptFinal>,
                                              BlockOutputLength,
                                              BlockLength8,
                                              nullptr};
const AlgorithmMethod kDesCbcDecryptMethod = {ContextQuery<DesCbcContext>,
                                              DesMethodInit<DesCbcContext, DesCbcDecryptInit>,
                                              CbcMethodUpdate<DesCbcContext, DesCbcDecryptUpdate>,
                                              CbcMethodFinal<DesCbcContext, DesCbcDecryptFinal>,
                                              BlockOutputLength,
                                              BlockLength8,
                                              nullptr};
// The padding variants have their own context type, so a context made for the plain DES tables
// cannot be used here.
const AlgorithmMethod kDesCbcPadEncryptMethod = {
    ContextQuery<DesCbcPadContext>,
    DesMethodInit<DesCbcPadContext, DesCbcPadEncryptInit>,
    CbcMethodUpdate<DesCbcPadContext, DesCbcPadEncryptUpdate>,
    CbcMethodFinal<DesCbcPadContext, DesCbcPadEncryptFinal>,
    BlockOutputLength,
    BlockLength8,
    nullptr};
// Decryption needs the final that writes output: padding can be recognised only in the last block,
// so data may still be due once the input has ended.
const AlgorithmMethod kDesCbcPadDecryptMethod = {
    ContextQuery<DesCbcPadContext>,
    DesMethodInit<DesCbcPadContext, DesCbcPadDecryptInit>,
    CbcMethodUpdate<DesCbcPadContext, DesCbcPadDecryptUpdate>,
    CbcHeldFinal<DesCbcPadContext, DesCbcPadDecryptFinal>,
    BlockOutputLength,
    BlockLength8,
    nullptr};
const AlgorithmMethod kRc2CbcEncryptMethod = {Rc2Query,
                                              Rc2MethodInit<Rc2CbcEncryptInit>,
                                              CbcMethodUpdate<Rc2CbcContext, Rc2CbcEncryptUpdate>,
                                              CbcMethodFinal<Rc2CbcContext, Rc2CbcEncryptFinal>,
                                              BlockOutputLength,
                                              BlockLength8,
                                              nullptr};
// Shares the query and context type with encryption, but its final can write held blocks, so the
// caller must provide an output buffer for that call too.
const AlgorithmMethod kRc2CbcDecryptMethod = {Rc2Query,
                                              Rc2MethodInit<Rc2CbcDecryptInit>,
                                              CbcMethodUpdate<Rc2CbcContext, Rc2CbcDecryptUpdate>,
                                              CbcHeldFinal<Rc2CbcContext, Rc2CbcDecryptFinal>,
                                              BlockOutputLength,
                                              BlockLength8,
                                              nullptr};

}  // namespace security::toolkit
