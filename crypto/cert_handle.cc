/*
 * Keeps a tree of handles in which each one owns a data block, an array of children and an array
 * of tracked memory blocks. Creation links a new handle into its parent as the last step, and
 * destruction unlinks it before freeing, so a parent never lists a handle that is gone. FreeHandle
 * and ClearCertHandle call each other to take down a whole subtree. A kind's clear routine can run
 * more than once on the same handle and must accept a zeroed data block.
 */
#include "crypto/cert_handle.h"

#include "crypto/cert_status.h"

#include "crypto/crypto_memory.h"

namespace cs = security::cert_status;

namespace {

constexpr unsigned int kGrowth = 11;

// Room for one more entry of an array that grows kGrowth entries at a time.
template <typename T>
bool Grow(T** ppEntries, unsigned int nCount, unsigned int* pnCapacity) {
    if (nCount < *pnCapacity) {
        return true;
    }
    const unsigned int nCapacity = nCount + kGrowth;
    T* pNew = static_cast<T*>(CryptoAlloc(nCapacity * sizeof(T)));
    if (pNew == nullptr) {
        return false;
    }
    CryptoCopy(pNew, *ppEntries, nCount * sizeof(T));
    CryptoFree(*ppEntries);
    *ppEntries = pNew;
    *pnCapacity = nCapacity;
    return true;
}

// Clearing comes first because it still needs the arrays and the data block. The caller must
// already have unlinked the handle from its parent.
void FreeHandle(CCertHandle* pHandle) {
    ClearCertHandle(pHandle);
    CryptoFree(pHandle->children);
    CryptoFree(pHandle->blocks);
    CryptoZero(pHandle->data, pHandle->dataSize);
    CryptoFree(pHandle->data);
    CryptoZero(pHandle, sizeof(*pHandle));
    CryptoFree(pHandle);
}

void Detach(CCertHandle* pParent, const CCertHandle* pChild) {
    for (unsigned int i = 0; i < pParent->childCount; ++i) {
        if (pParent->children[i] == pChild) {
            // The last child fills the gap, so order is not kept: removing A from A, B, C leaves
            // C, B.
            pParent->children[i] = pParent->children[--pParent->childCount];
            return;
        }
    }
}

}  // namespace

void NotifyDetail(const NotifyContext* pNotify, unsigned int nSite, int nDetail) {
    if (pNotify != nullptr && pNotify->callback != nullptr) {
        pNotify->callback(nSite, 0, nDetail, pNotify->user);
    }
}

int CreateCertHandle(CCertHandle** ppHandle, CertClearRoutine tag, unsigned int nDataSize,
                     CCertHandle* pParent) {
    *ppHandle = nullptr;
    auto* pHandle = static_cast<CCertHandle*>(CryptoAlloc(sizeof(CCertHandle)));
    if (pHandle == nullptr) {
        return cs::kOutOfMemory;
    }
    CryptoFill(pHandle, 0, sizeof(*pHandle));
    // At least one byte is requested, so a null result can only mean failure, even for a kind
    // without data.
    pHandle->data = CryptoAlloc(nDataSize == 0 ? 1 : nDataSize);
    if (pHandle->data == nullptr) {
        CryptoFree(pHandle);
        return cs::kOutOfMemory;
    }
    CryptoFill(pHandle->data, 0, nDataSize);
    pHandle->dataSize = nDataSize;
    pHandle->tag = tag;
    pHandle->self = pHandle;
    if (pParent != nullptr) {
        if (!Grow(&pParent->children, pParent->childCount, &pParent->childCapacity)) {
            // The handle is not linked yet, so the parent needs no repair. This path already calls
            // the kind's clear routine, on data that is still all zero.
            FreeHandle(pHandle);
            return cs::kOutOfMemory;
        }
        pParent->children[pParent->childCount++] = pHandle;
        pHandle->parent = pParent;
    }
    *ppHandle = pHandle;
    return 0;
}

int CheckCertHandle(const CCertHandle* pHandle, CertClearRoutine tag) {
    return pHandle != nullptr && pHandle->self == pHandle && pHandle->tag == tag
               ? 0
               : cs::kInvalidHandle;
}

void* CertTrack(CCertHandle* pHandle, unsigned int nSize) {
    // The slot is secured before the block is allocated, so no later step can fail and leave a
    // block untracked.
    if (!Grow(&pHandle->blocks, pHandle->blockCount, &pHandle->blockCapacity)) {
        return nullptr;
    }
    void* p = CryptoAlloc(nSize == 0 ? 1 : nSize);
    if (p == nullptr) {
        return nullptr;
    }
    CryptoFill(p, 0, nSize);
    pHandle->blocks[pHandle->blockCount++] = {p, nSize};
    return p;
}

unsigned char* CertTrackCopy(CCertHandle* pHandle, const void* pData, unsigned int nSize) {
    auto* p = static_cast<unsigned char*>(CertTrack(pHandle, nSize));
    if (p != nullptr) {
        CryptoCopy(p, pData, nSize);
    }
    return p;
}

void ClearCertHandle(CCertHandle* pHandle) {
    // Each child leaves the list before it is freed. The emptied arrays keep their capacity for
    // reuse, and the handle itself stays valid and linked to its parent.
    while (pHandle->childCount > 0) {
        CCertHandle* pChild = pHandle->children[--pHandle->childCount];
        pChild->parent = nullptr;
        FreeHandle(pChild);
    }
    for (unsigned int i = 0; i < pHandle->blockCount; ++i) {
        CryptoZero(pHandle->blocks[i].block, pHandle->blocks[i].size);
        CryptoFree(pHandle->blocks[i].block);
    }
    pHandle->blockCount = 0;
    if (pHandle->tag != nullptr) {
        // Children and tracked blocks are already freed here, so the routine must not follow
        // pointers to them that remain in the data.
        pHandle->tag(pHandle->data);
    }
    CryptoZero(pHandle->data, pHandle->dataSize);
}

void DestroyCertChild(CCertHandle* pHandle, CCertHandle* pChild) {
    for (unsigned int i = 0; i < pHandle->childCount; ++i) {
        // Only direct children are searched, and pChild is not dereferenced unless it is found in
        // the list.
        if (pHandle->children[i] == pChild) {
            Detach(pHandle, pChild);
            pChild->parent = nullptr;
            FreeHandle(pChild);
            return;
        }
    }
}

void DestroyCertHandle(CCertHandle** ppHandle) {
    CCertHandle* pHandle = *ppHandle;
    if (pHandle == nullptr || pHandle->self != pHandle) {
        return;
    }
    // Without this step the parent would free the same handle again when it is cleared.
    if (pHandle->parent != nullptr) {
        Detach(pHandle->parent, pHandle);
    }
    FreeHandle(pHandle);
    *ppHandle = nullptr;
}
