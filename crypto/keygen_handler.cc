// Key-pair generation: a chooser-bound generation method fed with random bytes from the caller's
// random object until it stops asking for fresh ones.
#include "crypto/algorithm_methods.h"
#include "crypto/composite_handlers.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"
#include "crypto/info_types.h"
#include "crypto/rsa.h"

namespace security::toolkit {

namespace {

// The base has to stay the first member, because the handler pointers are cast straight to this
// type and back. The auxiliary and random blocks are sized by the bound method, and resultInfo
// tells under which info type its result is to be stored.
struct CKeyGenHandler {
    CMethodHandler base;  // context: the method context
    void* auxiliary;
    unsigned int auxiliarySize;
    unsigned char* random;
    unsigned int randomSize;
    InfoTypeFunction resultInfo;
};

CKeyGenHandler* AsKeyGen(ToolkitHandler* pHandler) {
    return reinterpret_cast<CKeyGenHandler*>(pHandler);
}

// The recorded size must match the block, since it sets how much is wiped. Pointer and size are
// cleared afterwards, so a second call does nothing more.
void FreeBlock(void** ppBlock, unsigned int* pnSize) {
    if (*ppBlock != nullptr) {
        CryptoZero(*ppBlock, *pnSize);
        CryptoFree(*ppBlock);
    }
    *ppBlock = nullptr;
    *pnSize = 0;
}

// A zero-filled block of nSize bytes in place of the old one.
int ResizeBlock(void** ppBlock, unsigned int* pnSize, unsigned int nSize) {
    // The old block goes first, so a failed allocation leaves a null pointer and size 0, which
    // Destroy can handle.
    FreeBlock(ppBlock, pnSize);
    *ppBlock = CryptoAlloc(nSize);
    if (*ppBlock == nullptr) {
        return Code(CryptoStatus::kOutOfMemory);
    }
    CryptoFill(*ppBlock, 0, nSize);
    *pnSize = nSize;
    return 0;
}

void Destroy(ToolkitHandler* pHandler) {
    CKeyGenHandler* pGen = AsKeyGen(pHandler);
    ReleaseMethodContext(&pGen->base);
    FreeBlock(&pGen->auxiliary, &pGen->auxiliarySize);
    // FreeBlock takes a void pointer's address and so clears only this local copy; the member has
    // to be cleared separately.
    void* pRandom = pGen->random;
    FreeBlock(&pRandom, &pGen->randomSize);
    pGen->random = nullptr;
}

// Prepares the handler for one method: the method is asked how much memory it needs for the given
// parameters, the three blocks are allocated to those sizes, and only then is it initialised with
// them. An entry without a key generation method yields kNotPresent before anything is changed.
int Bind(CMethodHandler* pHandler, const void*, const ChooserEntry* pEntry,
         const SurrenderContext* pSurrender) {
    CKeyGenHandler* pGen = reinterpret_cast<CKeyGenHandler*>(pHandler);
    const KeyGenMethod* pMethod = pEntry->method->keyGen;
    if (pMethod == nullptr) {
        return Code(CryptoStatus::kNotPresent);
    }
    unsigned int nContext = 0, nAuxiliary = 0, nRandom = 0;
    InfoTypeFunction resultInfo = nullptr;
    int nStatus = MapMethodStatus(
        pMethod->query(&nContext, &nAuxiliary, &nRandom, &resultInfo, pHandler->parameters));
    if (nStatus == 0) {
        nStatus = ResizeBlock(&pHandler->context, &pHandler->contextSize, nContext);
    }
    if (nStatus == 0) {
        nStatus = ResizeBlock(&pGen->auxiliary, &pGen->auxiliarySize, nAuxiliary);
    }
    if (nStatus == 0) {
        void* pRandom = pGen->random;
        nStatus = ResizeBlock(&pRandom, &pGen->randomSize, nRandom);
        // Stored even when the resize failed, because the old block is already freed and the
        // member would otherwise still point to it.
        pGen->random = static_cast<unsigned char*>(pRandom);
    }
    if (nStatus == 0) {
        pGen->resultInfo = resultInfo;
        nStatus = MapMethodStatus(
            pMethod->init(pHandler->context, pGen->auxiliary, pHandler->parameters, pSurrender));
    }
    return nStatus;
}

int Init(ToolkitHandler* pHandler, AlgorithmChooser chooser, const SurrenderContext* pSurrender) {
    return ChooserWalk(&AsKeyGen(pHandler)->base, 1, nullptr, chooser, pSurrender);
}

// Shared by key pairs and parameters. The result comes back through ppResult, and its type is the
// handler's resultInfo.
int Generate(CKeyGenHandler* pGen, CAlgorithmObject* pRandom, void** ppResult,
             const SurrenderContext* pSurrender) {
    // No method is bound yet, so there is neither a context nor a random block to work with.
    if (pGen->base.method == nullptr) {
        return Code(CryptoStatus::kNotInitialised);
    }
    const KeyGenMethod* pMethod = pGen->base.method->keyGen;
    // Starting from the retry status makes the loop run at least once. Each pass draws a whole new
    // block: a method that asks twice for a retry and then succeeds has used three times
    // randomSize bytes.
    int nStatus = kMethodRetry;
    while (nStatus == kMethodRetry) {
        if (const int nRandom =
                GenerateRandomBytes(pRandom, pGen->random, pGen->randomSize, pSurrender)) {
            return nRandom;
        }
        nStatus = pMethod->generate(pGen->base.context, ppResult, pGen->random, pSurrender);
    }
    // The bytes of the last pass are wiped whether the method succeeded or failed. The block
    // itself stays allocated for the next call.
    CryptoZero(pGen->random, pGen->randomSize);
    return MapMethodStatus(nStatus);
}

int GenerateKeypair(ToolkitHandler* pHandler, CKeyObject* pPublicKey, CKeyObject* pPrivateKey,
                    CAlgorithmObject* pRandom, const SurrenderContext* pSurrender) {
    // Both key objects must be empty. Testing this first means a refused call uses up no random
    // bytes.
    if (pPublicKey->info.count != 0 || pPrivateKey->info.count != 0) {
        return Code(CryptoStatus::kKeyAlreadySet);
    }
    CKeyGenHandler* pGen = AsKeyGen(pHandler);
    void* pResult = nullptr;
    int nStatus = Generate(pGen, pRandom, &pResult, pSurrender);
    if (nStatus == 0) {
        // The public key object gets the public components only: it never holds the secret ones.
        if (pGen->resultInfo == RsaKeyComponentsInfo) {
            const auto* pPair = static_cast<const RsaPrivateKeyRecord*>(pResult);
            const RsaPublicKeyRecord publicKey = {pPair->modulus, pPair->publicExponent};
            nStatus = SetKeyInfo(pPublicKey, RsaPublicKeyInfo, &publicKey);
        } else {
            nStatus = SetKeyInfo(pPublicKey, pGen->resultInfo, pResult);
        }
    }
    if (nStatus == 0) {
        nStatus = SetKeyInfo(pPrivateKey, pGen->resultInfo, pResult);
    }
    return nStatus;
}

int GenerateParameters(ToolkitHandler* pHandler, CAlgorithmObject* pResult,
                       CAlgorithmObject* pRandom, const SurrenderContext* pSurrender) {
    CKeyGenHandler* pGen = AsKeyGen(pHandler);
    void* pValue = nullptr;
    const int nStatus = Generate(pGen, pRandom, &pValue, pSurrender);
    // Parameters go into an algorithm object instead of key objects, under the info type the
    // method named when it was bound.
    return nStatus == 0 ? SetAlgorithmInfo(pResult, pGen->resultInfo, pValue) : nStatus;
}

const KeyGenOperations kKeyGenOperations = {Destroy, Init, GenerateKeypair, GenerateParameters};

}  // namespace

ToolkitHandler* NewKeyGenHandler(InfoTypeFunction kind, const void* pParameters) {
    // The full size is requested because this type's own fields follow the base. Nothing here sets
    // them, yet the first Bind reads the block pointers in order to free them, so the memory has
    // to arrive zero-filled.
    ToolkitHandler* pHandler = NewHandler(sizeof(CKeyGenHandler), KeyGenFamily, &kKeyGenOperations);
    if (pHandler != nullptr) {
        CKeyGenHandler* pGen = AsKeyGen(pHandler);
        SetUpMethodHandler(&pGen->base, KeyGenFamily, &kKeyGenOperations, kind, pParameters);
        pGen->base.bind = Bind;
    }
    return pHandler;
}

}  // namespace security::toolkit
