// The handle of the certificate layer (names, attribute sets, random generators): a data block of
// the handle's kind, child handles it owns, and memory blocks it tracks. Clearing a handle
// destroys its children and frees (zero-filled) every tracked block; destroying it also frees the
// data block and the handle. A handle is valid when its self pointer is its own address and its
// kind tag (the kind's clear routine) is the one expected.
//
// Also the layer's notification hook (NotifyContext). The caller owns the handles it creates; no
// state, no lock; a handle belongs to one thread at a time.
#pragma once

#include <cstddef>

// Called with the data block when a handle of the kind is cleared.
using CertClearRoutine = void (*)(void* pData);

struct CertTrackedBlock {
    void* block;
    unsigned int size;
};

struct CCertHandle {
    void* data;
    unsigned int dataSize;
    unsigned int childCount;
    unsigned int childCapacity;
    CCertHandle** children;
    unsigned int blockCount;
    unsigned int blockCapacity;
    CertTrackedBlock* blocks;
    CCertHandle* parent;
    CertClearRoutine tag;
    CCertHandle* self;
};

// Told the detailed status when an operation reports a more general one. The site is a constant
// of the reporting operation.
struct NotifyContext {
    void (*callback)(unsigned int nSite, int nZero, int nDetail, void* pUser);
    void* user;
};
void NotifyDetail(const NotifyContext* pNotify, unsigned int nSite, int nDetail);

// A handle of the kind with a zeroed data block of nDataSize bytes, owned by pParent when that
// is not null (it then goes with the parent); 256 when memory runs out.
int CreateCertHandle(CCertHandle** ppHandle, CertClearRoutine tag, unsigned int nDataSize,
                     CCertHandle* pParent);
// 0, or 290 for a null or foreign handle or one of another kind.
int CheckCertHandle(const CCertHandle* pHandle, CertClearRoutine tag);
// A zeroed block of nSize bytes owned by the handle (null when memory runs out).
void* CertTrack(CCertHandle* pHandle, unsigned int nSize);
// A tracked copy of the bytes (null when memory runs out).
unsigned char* CertTrackCopy(CCertHandle* pHandle, const void* pData, unsigned int nSize);
// Destroys the children, frees the tracked blocks and calls the kind's clear routine; the data
// block is zeroed again.
void ClearCertHandle(CCertHandle* pHandle);
// Destroys one child of the handle (nothing when it is not one).
void DestroyCertChild(CCertHandle* pHandle, CCertHandle* pChild);
// Clears and frees the handle (detaching it from its parent); the pointer becomes null.
void DestroyCertHandle(CCertHandle** ppHandle);
