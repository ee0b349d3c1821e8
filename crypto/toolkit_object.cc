// Algorithm and key objects: creation, destruction, tracked memory, info lists, and the set and
// get of info.
#include "crypto/toolkit_object.h"

#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"
#include "crypto/toolkit.h"
#include "crypto/toolkit_handler.h"

namespace security::toolkit {

// The address marks the kind, not the letter: IsAlgorithm and IsKey compare pointers and do not
// read the character.
const char kAlgorithmMarker = 'A';
const char kKeyMarker = 'K';

namespace {

// Entries added each time the table is full, so the capacity goes 0, 10, 20, 30.
constexpr unsigned int kTrackedGrowth = 10;

// Released entries stay in the table with a null block. Callers must not look up null, or they
// would be given one of those.
TrackedBlock* FindBlock(TrackedMemory* pMemory, const void* pBlock) {
    for (unsigned int i = 0; i < pMemory->count; ++i) {
        if (pMemory->entries[i].block == pBlock) {
            return &pMemory->entries[i];
        }
    }
    return nullptr;
}

// A release function, where one is set, takes over the whole job and gets only the pointer;
// otherwise the bytes are zeroed before they are freed, while the size is still known.
void ReleaseBlock(TrackedBlock* pEntry) {
    if (pEntry->release != nullptr) {
        pEntry->release(pEntry->block);
    } else {
        CryptoZero(pEntry->block, pEntry->size);
        CryptoFree(pEntry->block);
    }
    // Keeps TrackedFreeAll from releasing the same block again.
    pEntry->block = nullptr;
}

// Takes over pBlock only on success. On failure the table is unchanged and the caller still has to
// free the block.
int Enter(TrackedMemory* pMemory, void* pBlock, unsigned int nSize) {
    if (pMemory->count == pMemory->capacity) {
        const unsigned int nCapacity = pMemory->count + kTrackedGrowth;
        auto* pEntries = static_cast<TrackedBlock*>(CryptoAlloc(nCapacity * sizeof(TrackedBlock)));
        if (pEntries == nullptr) {
            return Code(CryptoStatus::kOutOfMemory);
        }
        CryptoCopy(pEntries, pMemory->entries, pMemory->count * sizeof(TrackedBlock));
        CryptoFree(pMemory->entries);
        pMemory->entries = pEntries;
        pMemory->capacity = nCapacity;
    }
    // With no release function the block will be zeroed and freed as plain memory.
    pMemory->entries[pMemory->count++] = {pBlock, nSize, nullptr};
    return 0;
}

}  // namespace

// The self pointer must match the object's own address, so a bytewise copy of an object elsewhere
// is refused. Destruction clears it first. The pointer must still refer to readable memory, as the
// fields are read.
bool IsAlgorithm(const CAlgorithmObject* pObject) {
    return pObject != nullptr && pObject->self == pObject && pObject->marker == &kAlgorithmMarker;
}

bool IsKey(const CKeyObject* pKey) {
    return pKey != nullptr && pKey->self == pKey && pKey->marker == &kKeyMarker;
}

// The block comes back zero-filled and is owned by pMemory. On failure *ppBlock is null and
// nothing stays allocated.
int TrackedAlloc(TrackedMemory* pMemory, void** ppBlock, unsigned int nSize) {
    *ppBlock = CryptoAlloc(nSize);
    if (*ppBlock == nullptr) {
        return Code(CryptoStatus::kOutOfMemory);
    }
    CryptoFill(*ppBlock, 0, nSize);
    if (Enter(pMemory, *ppBlock, nSize) != 0) {
        CryptoFree(*ppBlock);
        *ppBlock = nullptr;
        return Code(CryptoStatus::kOutOfMemory);
    }
    return 0;
}

int TrackedAllocCopy(TrackedMemory* pMemory, void** ppBlock, const void* pSource,
                     unsigned int nSize) {
    const int nStatus = TrackedAlloc(pMemory, ppBlock, nSize);
    if (nStatus == 0) {
        CryptoCopy(*ppBlock, pSource, nSize);
    }
    return nStatus;
}

// Always moves to a new block, so other pointers into the old one become stale. A null *ppBlock
// makes it a plain allocation. On failure *ppBlock and the old contents are untouched.
int TrackedRealloc(TrackedMemory* pMemory, void** ppBlock, unsigned int nSize) {
    TrackedBlock* pEntry = *ppBlock ? FindBlock(pMemory, *ppBlock) : nullptr;
    void* pNew = CryptoAlloc(nSize);
    if (pNew == nullptr) {
        return Code(CryptoStatus::kOutOfMemory);
    }
    CryptoFill(pNew, 0, nSize);
    if (pEntry != nullptr) {
        // Copies the smaller size: growing from 16 to 24 bytes copies 16 and leaves 8 zeros,
        // shrinking from 24 to 16 copies 16.
        CryptoCopy(pNew, pEntry->block, pEntry->size < nSize ? pEntry->size : nSize);
        // The old bytes are zeroed before the free, so that key material does not linger in
        // released memory.
        CryptoZero(pEntry->block, pEntry->size);
        CryptoFree(pEntry->block);
        pEntry->block = pNew;
        pEntry->size = nSize;
    } else if (Enter(pMemory, pNew, nSize) != 0) {
        CryptoFree(pNew);
        return Code(CryptoStatus::kOutOfMemory);
    }
    *ppBlock = pNew;
    return 0;
}

// A pointer that the memory does not track is not freed, but *ppBlock is set to null in either
// case.
void TrackedFree(TrackedMemory* pMemory, void** ppBlock) {
    if (*ppBlock != nullptr) {
        if (TrackedBlock* pEntry = FindBlock(pMemory, *ppBlock)) {
            ReleaseBlock(pEntry);
        }
    }
    *ppBlock = nullptr;
}

void TrackedFreeAll(TrackedMemory* pMemory) {
    for (unsigned int i = 0; i < pMemory->count; ++i) {
        if (pMemory->entries[i].block != nullptr) {
            ReleaseBlock(&pMemory->entries[i]);
        }
    }
    // The table itself is not one of its own entries, so it is freed separately, after the last
    // use of it.
    CryptoFree(pMemory->entries);
    *pMemory = {};
}

// Info types are compared by address, so each must be one lasting object. *ppValue is left alone
// when nothing matches.
int FindInfo(const InfoList* pList, const void* pInfoType, void** ppValue) {
    for (unsigned int i = 0; i < pList->count; ++i) {
        if (pList->entries[i].infoType == pInfoType) {
            *ppValue = pList->entries[i].value;
            return 0;
        }
    }
    return Code(CryptoStatus::kNotPresent);
}

// The list is itself a tracked block of pMemory, so TrackedFreeAll releases it with the rest. It
// does not look for duplicates; GetAlgorithmInfo and GetKeyInfo call FindInfo first.
int AddInfo(TrackedMemory* pMemory, InfoList* pList, const void* pInfoType, void* pValue) {
    // Works on a copy of the pointer, so a failed reallocation leaves the list as it was.
    void* pEntries = pList->entries;
    const int nStatus = TrackedRealloc(pMemory, &pEntries, (pList->count + 1) * sizeof(InfoEntry));
    if (nStatus != 0) {
        return nStatus;
    }
    pList->entries = static_cast<InfoEntry*>(pEntries);
    pList->entries[pList->count++] = {pInfoType, pValue};
    return 0;
}

int ResolveAlgorithmInfo(InfoTypeFunction function, const AlgorithmInfoType** ppType) {
    const void* pType = nullptr;
    // pType starts as null, which also catches a function that reports success without setting it.
    if (function == nullptr || function(&pType) != 0 || pType == nullptr) {
        return Code(CryptoStatus::kInfoFunctionFailed);
    }
    *ppType = static_cast<const AlgorithmInfoType*>(pType);
    return 0;
}

int ResolveKeyInfo(InfoTypeFunction function, const KeyInfoType** ppType) {
    const void* pType = nullptr;
    if (function == nullptr || function(&pType) == 0 || pType == nullptr) {
        return Code(CryptoStatus::kWrongFamily);
    }
    *ppType = static_cast<const KeyInfoType*>(pType);
    return 0;
}

// nSize covers the whole handler, with the private fields behind the common ToolkitHandler part,
// so it must be at least sizeof(ToolkitHandler). The private fields start as zero.
ToolkitHandler* NewHandler(unsigned int nSize, void (*family)(ToolkitHandler*),
                           const void* pOperations) {
    auto* pHandler = static_cast<ToolkitHandler*>(CryptoAlloc(nSize));
    if (pHandler != nullptr) {
        CryptoFill(pHandler, 0, nSize);
        pHandler->family = family;
        pHandler->operations = pOperations;
    }
    return pHandler;
}

// The family entry must run before the free, as it reads the table pointer from the block. Null is
// accepted, which DestroyAlgorithmObject needs for an object that was never configured.
void DeleteHandler(ToolkitHandler* pHandler) {
    if (pHandler != nullptr) {
        pHandler->family(pHandler);
        CryptoFree(pHandler);
    }
}

// Every family table starts with destroy.
#define PORTOLAN_FAMILY_ENTRY(name, table)                \
    void name(ToolkitHandler* pHandler) {                 \
        OperationsOf<table>(pHandler)->destroy(pHandler); \
    }
// Each line defines a separate function, and its second argument is the table type that the
// handler's operations pointer is cast to.
PORTOLAN_FAMILY_ENTRY(CipherFamily, CipherOperations)
PORTOLAN_FAMILY_ENTRY(RandomFamily, RandomOperations)
PORTOLAN_FAMILY_ENTRY(DigestFamily, DigestOperations)
PORTOLAN_FAMILY_ENTRY(EncodingFamily, EncodingOperations)
PORTOLAN_FAMILY_ENTRY(KeyGenFamily, KeyGenOperations)
PORTOLAN_FAMILY_ENTRY(SignatureFamily, SignatureOperations)
#undef PORTOLAN_FAMILY_ENTRY

}  // namespace security::toolkit

using namespace security::toolkit;
using security::Code;
using security::CryptoStatus;

namespace {

// A zeroed object of the toolkit's memory, marked as its kind and pointing at itself.
template <typename TObject, typename TMarker>
int CreateMarkedObject(TObject** ppObject, const TMarker* pMarker) {
    auto* pObject = static_cast<TObject*>(CryptoAlloc(sizeof(TObject)));
    *ppObject = pObject;
    if (pObject == nullptr) {
        return Code(CryptoStatus::kOutOfMemory);
    }
    *pObject = {};
    pObject->marker = pMarker;
    pObject->self = pObject;
    return 0;
}

}  // namespace

int CreateAlgorithmObject(CAlgorithmObject** ppObject) {
    return CreateMarkedObject(ppObject, &kAlgorithmMarker);
}

// The caller's pointer is cleared before the check, so it is null afterwards whatever the status.
int DestroyAlgorithmObject(CAlgorithmObject** ppObject) {
    CAlgorithmObject* pObject = ppObject ? *ppObject : nullptr;
    if (ppObject != nullptr) {
        *ppObject = nullptr;
    }
    if (!IsAlgorithm(pObject)) {
        return Code(CryptoStatus::kInvalidAlgorithm);
    }
    // From here on IsAlgorithm refuses the object, while its parts are being taken down.
    pObject->self = nullptr;
    // The handler goes before the tracked memory, so its destroy entry still finds the object's
    // blocks intact. It is not a tracked block itself and needs its own free.
    DeleteHandler(pObject->handler);
    TrackedFreeAll(&pObject->memory);
    CryptoZero(pObject, sizeof(*pObject));
    CryptoFree(pObject);
    return 0;
}

int SetAlgorithmInfo(CAlgorithmObject* pObject, InfoTypeFunction infoType, const void* pInfo) {
    if (!IsAlgorithm(pObject)) {
        return Code(CryptoStatus::kInvalidAlgorithm);
    }
    const AlgorithmInfoType* pType = nullptr;
    int nStatus = ResolveAlgorithmInfo(infoType, &pType);
    if (nStatus != 0) {
        return nStatus;
    }
    // Nothing in this function adds to the info list, so this check depends on the type's set
    // operation to record an entry.
    if (pObject->info.count != 0) {
        return Code(CryptoStatus::kAlreadyConfigured);
    }
    nStatus = pType->operations->set(pType, pObject, pInfo);
    if (nStatus != 0) {
        return nStatus;
    }
    // Made after set has succeeded, so newHandler can read the info just stored in the object.
    pObject->handler = pType->operations->newHandler(pType, pObject);
    return pObject->handler ? 0 : Code(CryptoStatus::kOutOfMemory);
}

int GetAlgorithmInfo(void** ppValue, CAlgorithmObject* pObject, InfoTypeFunction infoType) {
    if (!IsAlgorithm(pObject)) {
        return Code(CryptoStatus::kInvalidAlgorithm);
    }
    const AlgorithmInfoType* pType = nullptr;
    int nStatus = ResolveAlgorithmInfo(infoType, &pType);
    if (nStatus != 0) {
        return nStatus;
    }
    if (pObject->info.count == 0) {
        return Code(CryptoStatus::kNotConfigured);
    }
    // A value fetched earlier, or stored by set under this type, is returned without calling get
    // again.
    if (FindInfo(&pObject->info, pType, ppValue) == 0) {
        return 0;
    }
    void* pValue = nullptr;
    nStatus = pType->operations->get(pType, &pValue, pObject);
    if (nStatus == 0) {
        // Remembers the value for the next call. *ppValue is written only if this works too, so a
        // failure leaves the caller's variable unchanged.
        nStatus = AddInfo(&pObject->memory, &pObject->info, pType, pValue);
    }
    if (nStatus == 0) {
        *ppValue = pValue;
    }
    return nStatus;
}

int CreateKeyObject(CKeyObject** ppKey) {
    return CreateMarkedObject(ppKey, &kKeyMarker);
}

int DestroyKeyObject(CKeyObject** ppKey) {
    CKeyObject* pKey = ppKey ? *ppKey : nullptr;
    if (pKey == nullptr) {
        return 0;
    }
    *ppKey = nullptr;
    if (!IsKey(pKey)) {
        return Code(CryptoStatus::kInvalidKey);
    }
    // Same order as for an algorithm object, without the handler step: keys have no handler.
    pKey->self = nullptr;
    TrackedFreeAll(&pKey->memory);
    CryptoZero(pKey, sizeof(*pKey));
    CryptoFree(pKey);
    return 0;
}

int SetKeyInfo(CKeyObject* pKey, InfoTypeFunction infoType, const void* pInfo) {
    // Null passes this check so that a bad info type is reported first: a null key gives
    // kWrongFamily with a bad type and kInvalidKey with a good one.
    if (pKey != nullptr && !IsKey(pKey)) {
        return Code(CryptoStatus::kInvalidKey);
    }
    const KeyInfoType* pType = nullptr;
    const int nStatus = ResolveKeyInfo(infoType, &pType);
    if (nStatus != 0) {
        return nStatus;
    }
    if (pKey == nullptr) {
        return Code(CryptoStatus::kInvalidKey);
    }
    if (pKey->info.count != 0) {
        return Code(CryptoStatus::kKeyAlreadySet);
    }
    return pType->set(pKey, pInfo);
}

int GetKeyInfo(void** ppValue, CKeyObject* pKey, InfoTypeFunction infoType) {
    if (pKey != nullptr && !IsKey(pKey)) {
        return Code(CryptoStatus::kInvalidKey);
    }
    const KeyInfoType* pType = nullptr;
    int nStatus = ResolveKeyInfo(infoType, &pType);
    if (nStatus != 0) {
        return nStatus;
    }
    if (pKey == nullptr) {
        return Code(CryptoStatus::kInvalidKey);
    }
    // An empty list means the key was never set, which is told apart from a type that the key
    // cannot supply: the latter gets its status from get.
    if (pKey->info.count == 0) {
        return Code(CryptoStatus::kNoKey);
    }
    if (FindInfo(&pKey->info, pType, ppValue) == 0) {
        return 0;
    }
    void* pValue = nullptr;
    // Derives this form from the info the key already holds; AddInfo then stores it under pType,
    // so each form is derived once.
    nStatus = pType->get(&pValue, pKey);
    if (nStatus == 0) {
        nStatus = AddInfo(&pKey->memory, &pKey->info, pType, pValue);
    }
    if (nStatus == 0) {
        *ppValue = pValue;
    }
    return nStatus;
}
