// The operations on a configured algorithm object: the common checks (object, key or random
// object, handler family, initialised), then the handler's entry of the same name.
#include "crypto/crypto_status.h"
#include "crypto/toolkit.h"
#include "crypto/toolkit_handler.h"

using namespace security::toolkit;
using security::Code;
using security::CryptoStatus;

namespace {

// kInit passes an object whether or not it has been initialised, so a configured object can be
// started again; kUse also needs a non-zero initialised flag.
enum class Stage { kInit, kUse };

// The checks shared by every operation; *ppHandler is the handler when they pass. A random
// generator's own operations report 539 and 538 where the others report 516 and 514.
int CheckObject(CAlgorithmObject* pObject, void (*family)(ToolkitHandler*), Stage stage,
                ToolkitHandler** ppHandler, bool bRandomFamily = false) {
    if (!IsAlgorithm(pObject)) {
        return Code(bRandomFamily ? CryptoStatus::kInvalidRandom : CryptoStatus::kInvalidAlgorithm);
    }
    // The null test has to come before the family test, which reads through the handler. It
    // applies to init calls as well: an object that has no handler yet cannot be initialised.
    if (pObject->handler == nullptr) {
        return Code(CryptoStatus::kNotConfigured);
    }
    // The family function's address is the identity compared here. A match is what lets Run read
    // the handler's operations as that family's table, so a digest object given to EncryptUpdate
    // stops with kWrongFamily instead of having its table read as CipherOperations.
    if (pObject->handler->family != family) {
        return Code(CryptoStatus::kWrongFamily);
    }
    // Tested last, so an object of the wrong family reports kWrongFamily even when it was never
    // initialised. Only this code and the invalid object code differ for random generators;
    // kNotConfigured and kWrongFamily are shared.
    if (stage == Stage::kUse && !pObject->initialised) {
        return Code(bRandomFamily ? CryptoStatus::kRandomNotInitialised
                                  : CryptoStatus::kNotInitialised);
    }
    *ppHandler = pObject->handler;
    return 0;
}

// A null key counts as absent and passes; whether the algorithm can do without one is not decided
// here. The callers evaluate this as an argument of Run, so it has been worked out before pObject
// is tested, but Run reports it only afterwards.
int CheckOptionalKey(const CKeyObject* pKey) {
    return pKey == nullptr || IsKey(pKey) ? 0 : Code(CryptoStatus::kInvalidKey);
}

// Null passes here too. For other values only the object kind is tested, not the handler's family
// or the initialised flag.
int CheckOptionalRandom(const CAlgorithmObject* pRandom) {
    return pRandom == nullptr || IsAlgorithm(pRandom) ? 0 : Code(CryptoStatus::kInvalidRandom);
}

// Runs an init entry and marks the object initialised when it succeeds.
template <typename Call>
int RunInit(CAlgorithmObject* pObject, Call call) {
    // The flag is set only after the entry has returned 0, since it is what opens the kUse
    // operations. On failure it is left alone: an object not yet initialised stays closed to them.
    const int nStatus = call();
    if (nStatus == 0) {
        pObject->initialised = 1;
    }
    return nStatus;
}

// The object check first, then the optional key (or random) object, then family and stage.
template <typename Operations, typename Call>
int Run(CAlgorithmObject* pObject, void (*family)(ToolkitHandler*), Stage stage, int nExtraCheck,
        Call call, bool bRandomFamily = false) {
    // The object is tested ahead of nExtraCheck so that its error wins when both are bad:
    // EncryptInit with an invalid object and an invalid key returns kInvalidAlgorithm, not
    // kInvalidKey.
    if (!IsAlgorithm(pObject)) {
        return Code(bRandomFamily ? CryptoStatus::kInvalidRandom : CryptoStatus::kInvalidAlgorithm);
    }
    // The extra check was already computed by the caller and is merely ranked here, above a
    // missing handler, a wrong family and a missing init. A valid but unconfigured object with an
    // invalid key therefore gives kInvalidKey.
    if (nExtraCheck != 0) {
        return nExtraCheck;
    }
    ToolkitHandler* pHandler = nullptr;
    const int nStatus = CheckObject(pObject, family, stage, &pHandler, bRandomFamily);
    if (nStatus != 0) {
        return nStatus;
    }
    // Operations and family are two separate arguments that the compiler does not tie together, so
    // each call must name the table type that belongs to its family. The handler's status is
    // returned unchanged.
    return call(pHandler, OperationsOf<Operations>(pHandler));
}

}  // namespace

// The key may be null; chooser and pSurrender go to the handler's entry untouched. The lambdas can
// capture by reference because Run and RunInit call them before returning and keep no copy.
int EncryptInit(CAlgorithmObject* pObject, CKeyObject* pKey, AlgorithmChooser chooser,
                const SurrenderContext* pSurrender) {
    return Run<CipherOperations>(
        pObject, CipherFamily, Stage::kInit, CheckOptionalKey(pKey),
        [&](ToolkitHandler* h, const CipherOperations* ops) {
            return RunInit(pObject, [&] { return ops->encryptInit(h, pKey, chooser, pSurrender); });
        });
}

// Needs an earlier successful init. pnOutput and nCapacity are not examined here; the handler's
// entry receives them as given, so any rule about output that does not fit is the entry's own.
int EncryptUpdate(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                  unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                  CAlgorithmObject* pRandom, const SurrenderContext* pSurrender) {
    return Run<CipherOperations>(pObject, CipherFamily, Stage::kUse, CheckOptionalRandom(pRandom),
                                 [&](ToolkitHandler* h, const CipherOperations* ops) {
                                     return ops->encryptUpdate(h, pOutput, pnOutput, nCapacity,
                                                               pInput, nInput, pRandom, pSurrender);
                                 });
}

// The initialised flag is not cleared when the message ends, so these checks let further calls
// through without a new init; what becomes of such calls is up to the handler's entry.
int EncryptFinal(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, CAlgorithmObject* pRandom,
                 const SurrenderContext* pSurrender) {
    return Run<CipherOperations>(pObject, CipherFamily, Stage::kUse, CheckOptionalRandom(pRandom),
                                 [&](ToolkitHandler* h, const CipherOperations* ops) {
                                     return ops->encryptFinal(h, pOutput, pnOutput, nCapacity,
                                                              pRandom, pSurrender);
                                 });
}

// Sets the same flag as EncryptInit. It records that some init succeeded, not which one, so the
// direction is not part of what Run checks.
int DecryptInit(CAlgorithmObject* pObject, CKeyObject* pKey, AlgorithmChooser chooser,
                const SurrenderContext* pSurrender) {
    return Run<CipherOperations>(
        pObject, CipherFamily, Stage::kInit, CheckOptionalKey(pKey),
        [&](ToolkitHandler* h, const CipherOperations* ops) {
            return RunInit(pObject, [&] { return ops->decryptInit(h, pKey, chooser, pSurrender); });
        });
}

int DecryptUpdate(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                  unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                  CAlgorithmObject* pRandom, const SurrenderContext* pSurrender) {
    return Run<CipherOperations>(pObject, CipherFamily, Stage::kUse, CheckOptionalRandom(pRandom),
                                 [&](ToolkitHandler* h, const CipherOperations* ops) {
                                     return ops->decryptUpdate(h, pOutput, pnOutput, nCapacity,
                                                               pInput, nInput, pRandom, pSurrender);
                                 });
}

int DecryptFinal(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, CAlgorithmObject* pRandom,
                 const SurrenderContext* pSurrender) {
    return Run<CipherOperations>(pObject, CipherFamily, Stage::kUse, CheckOptionalRandom(pRandom),
                                 [&](ToolkitHandler* h, const CipherOperations* ops) {
                                     return ops->decryptFinal(h, pOutput, pnOutput, nCapacity,
                                                              pRandom, pSurrender);
                                 });
}

int DigestInit(CAlgorithmObject* pObject, CKeyObject* pKey, AlgorithmChooser chooser,
               const SurrenderContext* pSurrender) {
    return Run<DigestOperations>(
        pObject, DigestFamily, Stage::kInit, CheckOptionalKey(pKey),
        [&](ToolkitHandler* h, const DigestOperations* ops) {
            return RunInit(pObject, [&] { return ops->init(h, pKey, chooser, pSurrender); });
        });
}

int DigestUpdate(CAlgorithmObject* pObject, const unsigned char* pInput, unsigned int nInput,
                 const SurrenderContext* pSurrender) {
    return Run<DigestOperations>(pObject, DigestFamily, Stage::kUse, 0,
                                 [&](ToolkitHandler* h, const DigestOperations* ops) {
                                     return ops->update(h, pInput, nInput, pSurrender);
                                 });
}

// Called on a configured digest object before DigestInit, this passes the object, handler and
// family tests and stops at the stage test with kNotInitialised, 514.
int DigestFinal(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity, const SurrenderContext* pSurrender) {
    return Run<DigestOperations>(pObject, DigestFamily, Stage::kUse, 0,
                                 [&](ToolkitHandler* h, const DigestOperations* ops) {
                                     return ops->final(h, pOutput, pnOutput, nCapacity, pSurrender);
                                 });
}

// The trailing true selects the random generator's own codes: an invalid object gives 539 rather
// than 516. There is no key parameter, so the extra check is 0.
int RandomInit(CAlgorithmObject* pObject, AlgorithmChooser chooser,
               const SurrenderContext* pSurrender) {
    return Run<RandomOperations>(
        pObject, RandomFamily, Stage::kInit, 0,
        [&](ToolkitHandler* h, const RandomOperations* ops) {
            return RunInit(pObject, [&] { return ops->init(h, chooser, pSurrender); });
        },
        true);
}

// Seeding comes after init: before RandomInit has succeeded this returns 538, while an object of
// another family gives kWrongFamily just as in the other operations.
int RandomUpdate(CAlgorithmObject* pObject, const unsigned char* pSeed, unsigned int nSeed,
                 const SurrenderContext* pSurrender) {
    return Run<RandomOperations>(
        pObject, RandomFamily, Stage::kUse, 0,
        [&](ToolkitHandler* h, const RandomOperations* ops) {
            return ops->update(h, pSeed, nSeed, pSurrender);
        },
        true);
}

// Only a successful RandomInit is required here. Whether RandomUpdate has supplied a seed is not
// tracked by the object's flag, so that question is left to the entry and its status.
int GenerateRandomBytes(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int nCount,
                        const SurrenderContext* pSurrender) {
    return Run<RandomOperations>(
        pObject, RandomFamily, Stage::kUse, 0,
        [&](ToolkitHandler* h, const RandomOperations* ops) {
            return ops->generate(h, pOutput, nCount, pSurrender);
        },
        true);
}

// The encoding calls take no key, chooser or surrender context, so the init entry gets the handler
// alone.
int EncodeInit(CAlgorithmObject* pObject) {
    return Run<EncodingOperations>(pObject, EncodingFamily, Stage::kInit, 0,
                                   [&](ToolkitHandler* h, const EncodingOperations* ops) {
                                       return RunInit(pObject, [&] { return ops->encodeInit(h); });
                                   });
}

int DecodeInit(CAlgorithmObject* pObject) {
    return Run<EncodingOperations>(pObject, EncodingFamily, Stage::kInit, 0,
                                   [&](ToolkitHandler* h, const EncodingOperations* ops) {
                                       return RunInit(pObject, [&] { return ops->decodeInit(h); });
                                   });
}

int EncodeUpdate(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput) {
    return Run<EncodingOperations>(pObject, EncodingFamily, Stage::kUse, 0,
                                   [&](ToolkitHandler* h, const EncodingOperations* ops) {
                                       return ops->encodeUpdate(h, pOutput, pnOutput, nCapacity,
                                                                pInput, nInput);
                                   });
}

int DecodeUpdate(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput) {
    return Run<EncodingOperations>(pObject, EncodingFamily, Stage::kUse, 0,
                                   [&](ToolkitHandler* h, const EncodingOperations* ops) {
                                       return ops->decodeUpdate(h, pOutput, pnOutput, nCapacity,
                                                                pInput, nInput);
                                   });
}

int EncodeFinal(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity) {
    return Run<EncodingOperations>(pObject, EncodingFamily, Stage::kUse, 0,
                                   [&](ToolkitHandler* h, const EncodingOperations* ops) {
                                       return ops->encodeFinal(h, pOutput, pnOutput, nCapacity);
                                   });
}

int DecodeFinal(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity) {
    return Run<EncodingOperations>(pObject, EncodingFamily, Stage::kUse, 0,
                                   [&](ToolkitHandler* h, const EncodingOperations* ops) {
                                       return ops->decodeFinal(h, pOutput, pnOutput, nCapacity);
                                   });
}

// Signing and verifying share SignatureFamily, one operation table and the one flag, so an object
// that has been through SignInit also passes the checks of VerifyUpdate.
int SignInit(CAlgorithmObject* pObject, CKeyObject* pKey, AlgorithmChooser chooser,
             const SurrenderContext* pSurrender) {
    return Run<SignatureOperations>(
        pObject, SignatureFamily, Stage::kInit, CheckOptionalKey(pKey),
        [&](ToolkitHandler* h, const SignatureOperations* ops) {
            return RunInit(pObject, [&] { return ops->signInit(h, pKey, chooser, pSurrender); });
        });
}

int SignUpdate(CAlgorithmObject* pObject, const unsigned char* pInput, unsigned int nInput,
               const SurrenderContext* pSurrender) {
    return Run<SignatureOperations>(pObject, SignatureFamily, Stage::kUse, 0,
                                    [&](ToolkitHandler* h, const SignatureOperations* ops) {
                                        return ops->signUpdate(h, pInput, nInput, pSurrender);
                                    });
}

// The optional random object enters at this last step only; SignInit and SignUpdate have no
// parameter for it.
int SignFinal(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
              unsigned int nCapacity, CAlgorithmObject* pRandom,
              const SurrenderContext* pSurrender) {
    return Run<SignatureOperations>(
        pObject, SignatureFamily, Stage::kUse, CheckOptionalRandom(pRandom),
        [&](ToolkitHandler* h, const SignatureOperations* ops) {
            return ops->signFinal(h, pOutput, pnOutput, nCapacity, pRandom, pSurrender);
        });
}

int VerifyInit(CAlgorithmObject* pObject, CKeyObject* pKey, AlgorithmChooser chooser,
               const SurrenderContext* pSurrender) {
    return Run<SignatureOperations>(
        pObject, SignatureFamily, Stage::kInit, CheckOptionalKey(pKey),
        [&](ToolkitHandler* h, const SignatureOperations* ops) {
            return RunInit(pObject, [&] { return ops->verifyInit(h, pKey, chooser, pSurrender); });
        });
}

int VerifyUpdate(CAlgorithmObject* pObject, const unsigned char* pInput, unsigned int nInput,
                 const SurrenderContext* pSurrender) {
    return Run<SignatureOperations>(pObject, SignatureFamily, Stage::kUse, 0,
                                    [&](ToolkitHandler* h, const SignatureOperations* ops) {
                                        return ops->verifyUpdate(h, pInput, nInput, pSurrender);
                                    });
}

// The signature is read-only input and there is no output parameter, so the verdict reaches the
// caller through the returned status alone, which must not be ignored.
int VerifyFinal(CAlgorithmObject* pObject, const unsigned char* pSignature, unsigned int nSignature,
                CAlgorithmObject* pRandom, const SurrenderContext* pSurrender) {
    return Run<SignatureOperations>(
        pObject, SignatureFamily, Stage::kUse, CheckOptionalRandom(pRandom),
        [&](ToolkitHandler* h, const SignatureOperations* ops) {
            return ops->verifyFinal(h, pSignature, nSignature, pRandom, pSurrender);
        });
}

// This one init opens both GenerateKeypair and GenerateParameters, which test the same flag.
int GenerateInit(CAlgorithmObject* pObject, AlgorithmChooser chooser,
                 const SurrenderContext* pSurrender) {
    return Run<KeyGenOperations>(
        pObject, KeyGenFamily, Stage::kInit, 0,
        [&](ToolkitHandler* h, const KeyGenOperations* ops) {
            return RunInit(pObject, [&] { return ops->init(h, chooser, pSurrender); });
        });
}

int GenerateKeypair(CAlgorithmObject* pObject, CKeyObject* pPublicKey, CKeyObject* pPrivateKey,
                    CAlgorithmObject* pRandom, const SurrenderContext* pSurrender) {
    // Unlike CheckOptionalKey, this has no exemption for null: both pointers must satisfy IsKey.
    // One failing key is enough for kInvalidKey, and the code does not tell which of the two it
    // was.
    int nCheck = IsKey(pPublicKey) && IsKey(pPrivateKey) ? 0 : Code(CryptoStatus::kInvalidKey);
    // Tested only while nCheck is 0, so a bad key keeps its code over a bad random object. There
    // is no exemption for null here, where the cipher and signature calls have one.
    if (nCheck == 0 && !IsAlgorithm(pRandom)) {
        nCheck = Code(CryptoStatus::kInvalidRandom);
    }
    return Run<KeyGenOperations>(pObject, KeyGenFamily, Stage::kUse, nCheck,
                                 [&](ToolkitHandler* h, const KeyGenOperations* ops) {
                                     return ops->generateKeypair(h, pPublicKey, pPrivateKey,
                                                                 pRandom, pSurrender);
                                 });
}

int GenerateParameters(CAlgorithmObject* pObject, CAlgorithmObject* pResult,
                       CAlgorithmObject* pRandom, const SurrenderContext* pSurrender) {
    // pResult is a second algorithm object, and a bad one gives the same kInvalidAlgorithm as a
    // bad pObject, so the status alone does not tell them apart. It is not required to have a
    // handler or to be initialised at this point.
    int nCheck = IsAlgorithm(pResult) ? 0 : Code(CryptoStatus::kInvalidAlgorithm);
    if (nCheck == 0 && !IsAlgorithm(pRandom)) {
        nCheck = Code(CryptoStatus::kInvalidRandom);
    }
    return Run<KeyGenOperations>(pObject, KeyGenFamily, Stage::kUse, nCheck,
                                 [&](ToolkitHandler* h, const KeyGenOperations* ops) {
                                     return ops->generateParameters(h, pResult, pRandom,
                                                                    pSurrender);
                                 });
}
