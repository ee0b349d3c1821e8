// The toolkit's two object kinds and what they carry: tracked memory, the info list, the type
// markers and self pointers, the handler header, and the info-type records that configure them.
//
// An algorithm or key object owns every block entered in its tracked memory (cached info values,
// handler buffers of info types), its info list and (for an algorithm object) its handler; all of
// it is set to zero before it is freed. Values returned by a get stay owned by the object until it
// is destroyed. Plain records, statics read-only; no state, no lock; an object belongs to one
// thread at a time.
#pragma once

#include "crypto/crypto_types.h"

// An info-type function stores the address of its info type's record in *ppInfoType; it returns
// 0 for an algorithm info type and 1 for a key info type.
using InfoTypeFunction = int (*)(const void** ppInfoType);

struct TrackedBlock {
    void* block;
    unsigned int size;
    void (*release)(void* block);  // null: zero-filled and freed
};

struct TrackedMemory {
    unsigned int count;
    unsigned int capacity;
    TrackedBlock* entries;
};

struct InfoEntry {
    const void* infoType;
    void* value;
};

struct InfoList {
    unsigned int count;
    InfoEntry* entries;  // a tracked block
};

struct ToolkitHandler;

struct CAlgorithmObject {
    TrackedMemory memory;
    InfoList info;
    ToolkitHandler* handler;
    int initialised;
    const void* marker;
    CAlgorithmObject* self;
};

struct CKeyObject {
    TrackedMemory memory;
    InfoList info;
    const void* marker;
    CKeyObject* self;
};

// The head of every handler: its family entry (destroys the private state through entry 0 of the
// operation table; its address names the family) and the family's operation table.
struct ToolkitHandler {
    void (*family)(ToolkitHandler* pHandler);
    const void* operations;
};

struct AlgorithmInfoType;

struct AlgorithmInfoOperations {
    int (*set)(const AlgorithmInfoType* pType, CAlgorithmObject* pObject, const void* pInfo);
    ToolkitHandler* (*newHandler)(const AlgorithmInfoType* pType, CAlgorithmObject* pObject);
    int (*get)(const AlgorithmInfoType* pType, void** ppValue, CAlgorithmObject* pObject);
};

// An algorithm info type; details is the record of the type's kind (digest, PBE, identifier...).
struct AlgorithmInfoType {
    const AlgorithmInfoOperations* operations;
    const void* details;
};

struct KeyInfoType {
    int (*set)(CKeyObject* pKey, const void* pInfo);
    int (*get)(void** ppValue, CKeyObject* pKey);
};

namespace security::toolkit {

extern const char kAlgorithmMarker;
extern const char kKeyMarker;

bool IsAlgorithm(const CAlgorithmObject* pObject);
bool IsKey(const CKeyObject* pKey);

// Tracked memory: the statuses are toolkit statuses (518 when memory runs out).
int TrackedAlloc(TrackedMemory* pMemory, void** ppBlock, unsigned int nSize);
int TrackedAllocCopy(TrackedMemory* pMemory, void** ppBlock, const void* pSource,
                     unsigned int nSize);
// Allocates the new size, copies, then zero-fills and frees the old block (realloc could move key
// material without clearing it); a block without an entry gets one.
int TrackedRealloc(TrackedMemory* pMemory, void** ppBlock, unsigned int nSize);
// Releases a tracked block (zero-filled unless it has a release function); *ppBlock becomes null.
// A block without an entry is not freed.
void TrackedFree(TrackedMemory* pMemory, void** ppBlock);
void TrackedFreeAll(TrackedMemory* pMemory);

// Info list: 535 when no entry of the type exists.
int FindInfo(const InfoList* pList, const void* pInfoType, void** ppValue);
int AddInfo(TrackedMemory* pMemory, InfoList* pList, const void* pInfoType, void* pValue);

// The info type behind an info-type function, and whether the function named its kind.
int ResolveAlgorithmInfo(InfoTypeFunction function, const AlgorithmInfoType** ppType);
int ResolveKeyInfo(InfoTypeFunction function, const KeyInfoType** ppType);

}  // namespace security::toolkit
