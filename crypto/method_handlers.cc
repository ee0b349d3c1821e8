// The chooser walk, the bind, and the cipher, random-generator and digest handlers.
#include "crypto/method_handlers.h"

#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"

namespace security::toolkit {

namespace {

struct StatusPair {
    int method;
    CryptoStatus toolkit;
};

// Translates the codes that methods return into toolkit codes. A new method code needs a row here,
// or callers will see it as kUnexpected.
constexpr StatusPair kStatusMap[] = {
    {kMethodCancelled, CryptoStatus::kCancelled},
    {kMethodEvenExponent, CryptoStatus::kEvenExponent},
    {kMethodExponentTooLarge, CryptoStatus::kExponentTooLong},
    {kMethodBadInput, CryptoStatus::kInvalidInput},
    {kMethodDataLeft, CryptoStatus::kIncompleteInput},
    {kMethodModulusTooLarge, CryptoStatus::kModulusSize},
    {kMethodBadKeySize, CryptoStatus::kNotPresent},
    {kMethodOutputTooSmall, CryptoStatus::kOutputTooSmall},
    {kMethodNotKeyed, CryptoStatus::kNotKeyed},
    {kMethodBadKeyLength, CryptoStatus::kBadKeyLength},
    {kMethodComponentTooLarge, CryptoStatus::kComponentTooLarge},
    {kMethodBadParameters, CryptoStatus::kBadParameters},
    {kMethodOutOfMemory, CryptoStatus::kOutOfMemory},
};

// These statuses end a chooser walk at once; after other failures the next entry may still work.
// No row of kStatusMap yields kStopWalk, so it can come only from GetKeyInfo or from a bind
// routine other than BindMethod.
bool StopsWalk(int nStatus) {
    return nStatus == Code(CryptoStatus::kOutOfMemory) ||
           nStatus == Code(CryptoStatus::kCancelled) || nStatus == Code(CryptoStatus::kStopWalk);
}

// The cast relies on head being the first member of CMethodHandler, so both pointers have the same
// address. Keep it first, and pass only handlers that were allocated as a CMethodHandler.
CMethodHandler* AsMethod(ToolkitHandler* pHandler) {
    return reinterpret_cast<CMethodHandler*>(pHandler);
}

// Releases only the method context; the handler's own memory is not freed here.
void DestroyMethodHandler(ToolkitHandler* pHandler) {
    ReleaseMethodContext(AsMethod(pHandler));
}

// Tests the method rather than the context, because ChooserWalk sets the method last, after a bind
// has succeeded.
int NotBound(const CMethodHandler* pHandler) {
    return pHandler->method == nullptr ? Code(CryptoStatus::kNotInitialised) : 0;
}

int CipherBlockLength(ToolkitHandler* pHandler, unsigned int* pnBlock) {
    return MethodBlockLength(AsMethod(pHandler), pnBlock);
}

// Direction 1 selects the encrypting entries of the chooser; CipherDecryptInit passes 0 for the
// others.
int CipherEncryptInit(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
                      const SurrenderContext* pSurrender) {
    return ChooserWalk(AsMethod(pHandler), 1, pKey, chooser, pSurrender);
}

int CipherDecryptInit(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
                      const SurrenderContext* pSurrender) {
    return ChooserWalk(AsMethod(pHandler), 0, pKey, chooser, pSurrender);
}

// Serves as both the encrypt and the decrypt update in the table below, since the direction was
// settled when init bound the method.
int CipherUpdate(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                 CAlgorithmObject*, const SurrenderContext* pSurrender) {
    return MethodUpdate(AsMethod(pHandler), pOutput, pnOutput, nCapacity, pInput, nInput,
                        pSurrender);
}

int CipherFinal(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity, CAlgorithmObject*, const SurrenderContext* pSurrender) {
    return MethodFinal(AsMethod(pHandler), pOutput, pnOutput, nCapacity, pSurrender);
}

int RandomHandlerInit(ToolkitHandler* pHandler, AlgorithmChooser chooser,
                      const SurrenderContext* pSurrender) {
    return ChooserWalk(AsMethod(pHandler), 0, nullptr, chooser, pSurrender);
}

int RandomHandlerUpdate(ToolkitHandler* pHandler, const unsigned char* pSeed, unsigned int nSeed,
                        const SurrenderContext* pSurrender) {
    return MethodUpdate(AsMethod(pHandler), nullptr, nullptr, 0, pSeed, nSeed, pSurrender);
}

// The caller gets no length back: nCount goes in as the capacity, which a random method takes as
// the number of bytes to generate.
int RandomHandlerGenerate(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int nCount,
                          const SurrenderContext* pSurrender) {
    unsigned int nOutput = 0;
    return MethodFinal(AsMethod(pHandler), pOutput, &nOutput, nCount, pSurrender);
}

int DigestHandlerInit(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
                      const SurrenderContext* pSurrender) {
    return ChooserWalk(AsMethod(pHandler), 0, pKey, chooser, pSurrender);
}

int DigestHandlerUpdate(ToolkitHandler* pHandler, const unsigned char* pInput, unsigned int nInput,
                        const SurrenderContext* pSurrender) {
    return MethodUpdate(AsMethod(pHandler), nullptr, nullptr, 0, pInput, nInput, pSurrender);
}

int DigestHandlerFinal(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                       unsigned int nCapacity, const SurrenderContext* pSurrender) {
    return MethodFinal(AsMethod(pHandler), pOutput, pnOutput, nCapacity, pSurrender);
}

// Allocates the full CMethodHandler size, not just a ToolkitHandler, which is what makes the
// AsMethod casts valid. Returns null when the allocation fails.
ToolkitHandler* NewBasicHandler(void (*family)(ToolkitHandler*), const void* pOperations,
                                InfoTypeFunction kind, const void* pParameters) {
    ToolkitHandler* pHandler = NewHandler(sizeof(CMethodHandler), family, pOperations);
    if (pHandler != nullptr) {
        SetUpMethodHandler(AsMethod(pHandler), family, pOperations, kind, pParameters);
    }
    return pHandler;
}

}  // namespace

// The initialisers are positional, so their order must follow the fields of CipherOperations.
// Update and final each appear twice, for encrypting and for decrypting.
const CipherOperations kMethodCipherOperations = {
    DestroyMethodHandler, CipherBlockLength, CipherEncryptInit, CipherDecryptInit,
    CipherUpdate,         CipherUpdate,      CipherFinal,       CipherFinal,
};
const RandomOperations kRandomHandlerOperations = {DestroyMethodHandler, RandomHandlerInit,
                                                   RandomHandlerUpdate, RandomHandlerGenerate};
const DigestOperations kDigestHandlerOperations = {DestroyMethodHandler, DigestHandlerInit,
                                                   DigestHandlerUpdate, DigestHandlerFinal};

int MapMethodStatus(int nMethodStatus) {
    if (nMethodStatus == 0) {
        return 0;
    }
    for (const StatusPair& pair : kStatusMap) {
        if (pair.method == nMethodStatus) {
            return Code(pair.toolkit);
        }
    }
    return Code(CryptoStatus::kUnexpected);
}

// Reads the old context before resetting the fields, so the storage passed in must be zeroed or
// hold a properly set up handler. Afterwards the handler is unbound until an init succeeds.
void SetUpMethodHandler(CMethodHandler* pHandler, void (*family)(ToolkitHandler*),
                        const void* pOperations, InfoTypeFunction kind, const void* pParameters) {
    // Must come before the reset below, which would otherwise lose the only pointer to the old
    // context.
    ReleaseMethodContext(pHandler);
    *pHandler = {};
    pHandler->head.family = family;
    pHandler->head.operations = pOperations;
    pHandler->kind = kind;
    pHandler->parameters = pParameters;
    // This is the default bind. ChooserWalk calls through the pointer, so a handler that needs
    // another way to bind can replace it after this call.
    pHandler->bind = BindMethod;
}

// Wipes the context before freeing it, as it may hold key material. Clearing the fields makes a
// second call harmless and makes NotBound report the handler as uninitialised.
void ReleaseMethodContext(CMethodHandler* pHandler) {
    if (pHandler->context != nullptr) {
        CryptoZero(pHandler->context, pHandler->contextSize);
        CryptoFree(pHandler->context);
    }
    pHandler->context = nullptr;
    pHandler->contextSize = 0;
    pHandler->method = nullptr;
}

int ChooserWalk(CMethodHandler* pHandler, int nDirection, CKeyObject* pKey,
                AlgorithmChooser chooser, const SurrenderContext* pSurrender) {
    // Stays kNoMethod if no entry has the right kind and direction. Otherwise each failure
    // overwrites it, so the caller sees the last one.
    int nResult = Code(CryptoStatus::kNoMethod);
    // The chooser is an array of entry pointers ended by a null; a null chooser counts as empty.
    for (const ChooserEntry* const* ppEntry = chooser; ppEntry && *ppEntry; ++ppEntry) {
        const ChooserEntry* pEntry = *ppEntry;
        if (pEntry->kind != pHandler->kind || pEntry->direction != nDirection) {
            continue;
        }
        void* pKeyValue = nullptr;
        // An entry without a key form binds with a null key value, and pKey is not consulted.
        if (pEntry->keyInfo != nullptr) {
            const int nStatus = GetKeyInfo(&pKeyValue, pKey, pEntry->keyInfo);
            if (StopsWalk(nStatus)) {
                return nStatus;
            }
            if (nStatus != 0) {
                // The key object cannot supply this form, but a later entry may take another. If
                // the first entry fails here and the second binds, the walk still returns 0.
                nResult = nStatus;
                continue;
            }
        }
        const int nStatus = pHandler->bind(pHandler, pKeyValue, pEntry, pSurrender);
        if (nStatus == 0) {
            // Has to follow the bind, because BindMethod clears the method when it releases the
            // old context.
            pHandler->method = pEntry->method;
            return 0;
        }
        if (StopsWalk(nStatus)) {
            return nStatus;
        }
        nResult = nStatus;
    }
    return nResult;
}

// Expects query to report the context size for this key and these parameters. On success the
// handler owns the new context, but its method is still null until ChooserWalk sets it, so a
// direct call leaves the handler unbound.
int BindMethod(CMethodHandler* pHandler, const void* pKey, const ChooserEntry* pEntry,
               const SurrenderContext* pSurrender) {
    const AlgorithmMethod* pMethod = pEntry->method;
    unsigned int nSize = 0;
    int nStatus = MapMethodStatus(pMethod->query(&nSize, pKey, pHandler->parameters));
    if (nStatus != 0) {
        return nStatus;
    }
    // A new context, so that a failed init leaves the previous binding as it was.
    void* pContext = CryptoAlloc(nSize);
    if (pContext == nullptr) {
        return Code(CryptoStatus::kOutOfMemory);
    }
    // Gives init a context of known zero bytes, whatever the allocator returned.
    CryptoFill(pContext, 0, nSize);
    nStatus = MapMethodStatus(pMethod->init(pContext, pKey, pHandler->parameters, pSurrender));
    if (nStatus != 0) {
        // A failed init may already have written key data into the context, so it is wiped before
        // it is freed.
        CryptoZero(pContext, nSize);
        CryptoFree(pContext);
        return nStatus;
    }
    // The old context goes only now, when nothing further can fail.
    ReleaseMethodContext(pHandler);
    pHandler->context = pContext;
    pHandler->contextSize = nSize;
    return 0;
}

// The status is mapped on the way out, so composite handlers that call this directly also get
// toolkit codes.
int MethodUpdate(CMethodHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                 const SurrenderContext* pSurrender) {
    if (const int nStatus = NotBound(pHandler)) {
        return nStatus;
    }
    return MapMethodStatus(pHandler->method->update(pHandler->context, pOutput, pnOutput, nCapacity,
                                                    pInput, nInput, pSurrender));
}

int MethodFinal(CMethodHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity, const SurrenderContext* pSurrender) {
    if (const int nStatus = NotBound(pHandler)) {
        return nStatus;
    }
    return MapMethodStatus(
        pHandler->method->final(pHandler->context, pOutput, pnOutput, nCapacity, pSurrender));
}

int MethodBlockLength(CMethodHandler* pHandler, unsigned int* pnBlock) {
    if (const int nStatus = NotBound(pHandler)) {
        return nStatus;
    }
    return MapMethodStatus(pHandler->method->blockLength(pHandler->context, pnBlock));
}

ToolkitHandler* NewCipherHandler(InfoTypeFunction kind, const void* pParameters) {
    return NewBasicHandler(CipherFamily, &kMethodCipherOperations, kind, pParameters);
}

ToolkitHandler* NewRandomHandler(InfoTypeFunction kind) {
    return NewBasicHandler(RandomFamily, &kRandomHandlerOperations, kind, nullptr);
}

ToolkitHandler* NewDigestHandler(InfoTypeFunction kind) {
    return NewBasicHandler(DigestFamily, &kDigestHandlerOperations, kind, nullptr);
}

}  // namespace security::toolkit
