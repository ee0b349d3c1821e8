// The class library's collections: lists, arrays and hash maps with POSITION iteration.
//
// The server's tables rely on the shape of these containers, not only on what they hold:
// a CMap has a fixed number of buckets (17 unless InitHashTable says otherwise), allocates
// its bucket array on the first insertion, puts a new association at the head of its bucket's
// chain and iterates bucket by bucket, so the order of GetNextAssoc is the order the saved
// configuration comes out in. The element hook DestructElements<T> is called for every value
// (and key) the map drops; a module may specialise it, e.g. so that a map of owned pointers
// deletes what it drops.
//
// Storage comes from the program's operator new (the calling thread's heap when one is
// installed), like every other object. None of these classes takes a lock: the owner does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/string.h"
#include "platform/types.h"

// An opaque iteration cursor; NULL ends an iteration.
struct __POSITION {};
typedef __POSITION* POSITION;

// ---- element hooks -------------------------------------------------------------------------
// Called with the elements a container is about to forget. The default does nothing beyond
// the element's own destructor, which the container runs itself.
template <class TYPE>
inline void DestructElements(TYPE* /*pElements*/, int /*nCount*/) {}

// ---- hashing -------------------------------------------------------------------------------
// Integral and pointer keys hash as the class library does: the value shifted right by 4.
template <class ARG_KEY>
inline UINT HashKey(ARG_KEY key) {
    return static_cast<UINT>((UINT_PTR)(key) >> 4);
}
inline UINT HashKey(const CString& key) {
    return HashKey(static_cast<LPCSTR>(key));
}

// ---- CList ---------------------------------------------------------------------------------
template <class TYPE, class ARG_TYPE = const TYPE&>
class CList {
    struct CNode {
        CNode* pNext;
        CNode* pPrev;
        TYPE data;
    };

  public:
    explicit CList(int nBlockSize = 10) { (void)nBlockSize; }
    CList(const CList& other) : CList() { AddTail(other); }
    CList& operator=(const CList& other) {
        if (this != &other) {
            RemoveAll();
            AddTail(other);
        }
        return *this;
    }
    ~CList() { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    int GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }

    TYPE& GetHead() { return m_pHead->data; }
    const TYPE& GetHead() const { return m_pHead->data; }
    TYPE& GetTail() { return m_pTail->data; }
    const TYPE& GetTail() const { return m_pTail->data; }

    TYPE RemoveHead() {
        CNode* p = m_pHead;
        TYPE value = std::move(p->data);
        FreeNode(p);
        return value;
    }
    TYPE RemoveTail() {
        CNode* p = m_pTail;
        TYPE value = std::move(p->data);
        FreeNode(p);
        return value;
    }

    POSITION AddHead(ARG_TYPE value) { return InsertNode(nullptr, m_pHead, value); }
    POSITION AddTail(ARG_TYPE value) { return InsertNode(m_pTail, nullptr, value); }
    void AddTail(const CList& other) {
        for (CNode* p = other.m_pHead; p; p = p->pNext) {
            AddTail(p->data);
        }
    }
    void RemoveAll() {
        while (m_pHead) {
            FreeNode(m_pHead);
        }
    }

    POSITION GetHeadPosition() const { return AsPos(m_pHead); }
    POSITION GetTailPosition() const { return AsPos(m_pTail); }
    TYPE& GetNext(POSITION& pos) {
        CNode* p = AsNode(pos);
        pos = AsPos(p->pNext);
        return p->data;
    }
    const TYPE& GetNext(POSITION& pos) const {
        CNode* p = AsNode(pos);
        pos = AsPos(p->pNext);
        return p->data;
    }
    TYPE& GetPrev(POSITION& pos) {
        CNode* p = AsNode(pos);
        pos = AsPos(p->pPrev);
        return p->data;
    }
    TYPE& GetAt(POSITION pos) { return AsNode(pos)->data; }
    const TYPE& GetAt(POSITION pos) const { return AsNode(pos)->data; }
    void SetAt(POSITION pos, ARG_TYPE value) { AsNode(pos)->data = value; }
    void RemoveAt(POSITION pos) { FreeNode(AsNode(pos)); }
    POSITION InsertBefore(POSITION pos, ARG_TYPE value) {
        if (!pos) {
            return AddHead(value);
        }
        CNode* p = AsNode(pos);
        return InsertNode(p->pPrev, p, value);
    }
    POSITION InsertAfter(POSITION pos, ARG_TYPE value) {
        if (!pos) {
            return AddTail(value);
        }
        CNode* p = AsNode(pos);
        return InsertNode(p, p->pNext, value);
    }
    POSITION Find(ARG_TYPE value, POSITION startAfter = nullptr) const {
        CNode* p = startAfter ? AsNode(startAfter)->pNext : m_pHead;
        for (; p; p = p->pNext) {
            if (p->data == value) {
                return AsPos(p);
            }
        }
        return nullptr;
    }
    POSITION FindIndex(int nIndex) const {
        if (nIndex < 0 || nIndex >= m_nCount) {
            return nullptr;
        }
        CNode* p = m_pHead;
        while (nIndex-- > 0) {
            p = p->pNext;
        }
        return AsPos(p);
    }

  private:
    static POSITION AsPos(CNode* p) { return reinterpret_cast<POSITION>(p); }
    static CNode* AsNode(POSITION pos) { return reinterpret_cast<CNode*>(pos); }

    POSITION InsertNode(CNode* pPrev, CNode* pNext, ARG_TYPE value) {
        CNode* p = new CNode{pNext, pPrev, TYPE(value)};
        (pPrev ? pPrev->pNext : m_pHead) = p;
        (pNext ? pNext->pPrev : m_pTail) = p;
        ++m_nCount;
        return AsPos(p);
    }
    void FreeNode(CNode* p) {
        (p->pPrev ? p->pPrev->pNext : m_pHead) = p->pNext;
        (p->pNext ? p->pNext->pPrev : m_pTail) = p->pPrev;
        DestructElements<TYPE>(&p->data, 1);
        delete p;
        --m_nCount;
    }

    CNode* m_pHead = nullptr;
    CNode* m_pTail = nullptr;
    int m_nCount = 0;
};

// ---- CArray --------------------------------------------------------------------------------
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
  public:
    CArray() = default;
    CArray(const CArray& other) { Copy(other); }
    CArray& operator=(const CArray& other) {
        if (this != &other) {
            Copy(other);
        }
        return *this;
    }
    ~CArray() { RemoveAll(); }

    int GetSize() const { return m_nSize; }
    int GetCount() const { return m_nSize; }
    int GetUpperBound() const { return m_nSize - 1; }
    BOOL IsEmpty() const { return m_nSize == 0; }

    // Grows or shrinks to nNewSize elements; new elements are value-initialised.
    void SetSize(int nNewSize, int nGrowBy = -1) {
        if (nGrowBy >= 0) {
            m_nGrowBy = nGrowBy;
        }
        if (nNewSize < 0) {
            nNewSize = 0;
        }
        if (nNewSize > m_nMaxSize) {
            int nGrow = m_nGrowBy > 0 ? m_nGrowBy : (m_nSize / 8 < 4 ? 4 : m_nSize / 8);
            int nNewMax = m_nMaxSize + nGrow;
            if (nNewMax < nNewSize) {
                nNewMax = nNewSize;
            }
            TYPE* pNew =
                static_cast<TYPE*>(::operator new(sizeof(TYPE) * static_cast<size_t>(nNewMax)));
            for (int i = 0; i < m_nSize; ++i) {
                new (&pNew[i]) TYPE(std::move(m_pData[i]));
                m_pData[i].~TYPE();
            }
            ::operator delete(m_pData);
            m_pData = pNew;
            m_nMaxSize = nNewMax;
        }
        for (int i = m_nSize; i < nNewSize; ++i) {
            new (&m_pData[i]) TYPE();
        }
        if (nNewSize < m_nSize) {
            DestructElements<TYPE>(m_pData + nNewSize, m_nSize - nNewSize);
        }
        for (int i = nNewSize; i < m_nSize; ++i) {
            m_pData[i].~TYPE();
        }
        m_nSize = nNewSize;
    }
    void RemoveAll() {
        SetSize(0);
        ::operator delete(m_pData);
        m_pData = nullptr;
        m_nMaxSize = 0;
    }
    void FreeExtra() {}

    TYPE& GetAt(int nIndex) { return m_pData[nIndex]; }
    const TYPE& GetAt(int nIndex) const { return m_pData[nIndex]; }
    void SetAt(int nIndex, ARG_TYPE value) { m_pData[nIndex] = value; }
    TYPE& ElementAt(int nIndex) { return m_pData[nIndex]; }
    TYPE& operator[](int nIndex) { return m_pData[nIndex]; }
    const TYPE& operator[](int nIndex) const { return m_pData[nIndex]; }
    TYPE* GetData() { return m_pData; }
    const TYPE* GetData() const { return m_pData; }

    int Add(ARG_TYPE value) {
        TYPE copy(value);  // value may live inside this array
        SetSize(m_nSize + 1);
        m_pData[m_nSize - 1] = std::move(copy);
        return m_nSize - 1;
    }
    void SetAtGrow(int nIndex, ARG_TYPE value) {
        TYPE copy(value);
        if (nIndex >= m_nSize) {
            SetSize(nIndex + 1);
        }
        m_pData[nIndex] = std::move(copy);
    }
    void InsertAt(int nIndex, ARG_TYPE value, int nCount = 1) {
        TYPE copy(value);
        int nOld = m_nSize;
        if (nIndex >= nOld) {
            SetSize(nIndex + nCount);
        } else {
            SetSize(nOld + nCount);
            for (int i = nOld - 1; i >= nIndex; --i) {
                m_pData[i + nCount] = std::move(m_pData[i]);
            }
        }
        for (int i = 0; i < nCount; ++i) {
            m_pData[nIndex + i] = copy;
        }
    }
    void RemoveAt(int nIndex, int nCount = 1) {
        DestructElements<TYPE>(m_pData + nIndex, nCount);
        for (int i = nIndex; i + nCount < m_nSize; ++i) {
            m_pData[i] = std::move(m_pData[i + nCount]);
        }
        for (int i = m_nSize - nCount; i < m_nSize; ++i) {
            m_pData[i].~TYPE();
        }
        m_nSize -= nCount;
    }
    void Copy(const CArray& src) {
        RemoveAll();
        SetSize(src.m_nSize);
        for (int i = 0; i < src.m_nSize; ++i) {
            m_pData[i] = src.m_pData[i];
        }
    }
    int Append(const CArray& src) {
        int nOld = m_nSize;
        for (int i = 0; i < src.m_nSize; ++i) {
            Add(src.m_pData[i]);
        }
        return nOld;
    }

    TYPE* begin() { return m_pData; }
    TYPE* end() { return m_pData + m_nSize; }
    const TYPE* begin() const { return m_pData; }
    const TYPE* end() const { return m_pData + m_nSize; }

  private:
    TYPE* m_pData = nullptr;
    int m_nSize = 0;
    int m_nMaxSize = 0;
    int m_nGrowBy = 0;
};

// ---- CMap ----------------------------------------------------------------------------------
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap {
  public:
    struct CAssoc {
        CAssoc* pNext;
        UINT nHashValue;  // the bucket
        UINT nFullHash;   // HashKey of the key, compared before the key itself
        KEY key;
        VALUE value;
    };

    explicit CMap(int nBlockSize = 10) : m_nBlockSize(nBlockSize) {}
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;
    ~CMap() { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    int GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }
    UINT GetHashTableSize() const { return m_nHashTableSize; }

    // Sets the bucket count; only allowed while the map is empty. With bAllocNow the bucket
    // array is made at once, otherwise on the first insertion.
    void InitHashTable(UINT nHashSize, BOOL bAllocNow = TRUE) {
        delete[] m_pHashTable;
        m_pHashTable = nullptr;
        m_nHashTableSize = nHashSize;
        m_nBucketMagic = BucketMagic(nHashSize);
        if (bAllocNow) {
            m_pHashTable = new CAssoc*[nHashSize]();
        }
    }

    BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
        UINT nHash;
        CAssoc* pAssoc = GetAssocAt(key, nHash);
        if (!pAssoc) {
            return FALSE;
        }
        rValue = pAssoc->value;
        return TRUE;
    }
    // The stored value for key, or nullptr; no copy.
    VALUE* PLookup(ARG_KEY key) {
        UINT nHash;
        CAssoc* pAssoc = GetAssocAt(key, nHash);
        return pAssoc ? &pAssoc->value : nullptr;
    }
    const VALUE* PLookup(ARG_KEY key) const {
        UINT nHash;
        CAssoc* pAssoc = GetAssocAt(key, nHash);
        return pAssoc ? &pAssoc->value : nullptr;
    }

    // The stored value of the key whose HashKey is nFullHash and for which isKey(stored key)
    // holds, or nullptr: a lookup with the hash made beforehand and no key object built.
    template <class IsKey>
    const VALUE* PLookupHashed(UINT nFullHash, IsKey isKey) const {
        if (!m_pHashTable || (m_nKeyBits & KeyBit(nFullHash)) == 0) {
            return nullptr;
        }
        for (CAssoc* p = m_pHashTable[BucketOf(nFullHash)]; p; p = p->pNext) {
            if (p->nFullHash == nFullHash && isKey(p->key)) {
                return &p->value;
            }
        }
        return nullptr;
    }

    // The value for key, inserting a value-initialised one when the key is new.
    VALUE& operator[](ARG_KEY key) {
        const UINT nFullHash = HashKey(key);
        const UINT nHash = BucketOf(nFullHash);
        CAssoc* pAssoc = AssocInBucket(key, nHash);
        if (pAssoc) {
            return pAssoc->value;
        }
        if (!m_pHashTable) {
            InitHashTable(m_nHashTableSize);
        }
        pAssoc = new CAssoc{m_pHashTable[nHash], nHash, nFullHash, KEY(key), VALUE()};
        m_pHashTable[nHash] = pAssoc;
        m_nKeyBits |= KeyBit(nFullHash);
        ++m_nCount;
        return pAssoc->value;
    }
    // Stores newValue under key; a value it replaces goes through DestructElements first.
    void SetAt(ARG_KEY key, ARG_VALUE newValue) {
        UINT nHash;
        CAssoc* pAssoc = GetAssocAt(key, nHash);
        if (pAssoc) {
            DestructElements<VALUE>(&pAssoc->value, 1);
            pAssoc->value = newValue;
            return;
        }
        (*this)[key] = newValue;
    }
    BOOL RemoveKey(ARG_KEY key) {
        if (!m_pHashTable) {
            return FALSE;
        }
        UINT nHash = BucketOf(HashKey(key));
        for (CAssoc** ppPrev = &m_pHashTable[nHash]; *ppPrev; ppPrev = &(*ppPrev)->pNext) {
            CAssoc* pAssoc = *ppPrev;
            if (pAssoc->key == key) {
                *ppPrev = pAssoc->pNext;
                FreeAssoc(pAssoc);
                if (m_nCount == 0) {
                    m_nKeyBits = 0;
                }
                return TRUE;
            }
        }
        return FALSE;
    }
    void RemoveAll() {
        if (m_pHashTable) {
            for (UINT i = 0; i < m_nHashTableSize; ++i) {
                for (CAssoc* p = m_pHashTable[i]; p;) {
                    CAssoc* pNext = p->pNext;
                    FreeAssoc(p);
                    p = pNext;
                }
            }
            delete[] m_pHashTable;
            m_pHashTable = nullptr;
        }
        m_nCount = 0;
        m_nKeyBits = 0;
    }

    // Iteration: bucket 0 upwards, each chain from its head (the newest entry first).
    POSITION GetStartPosition() const {
        return m_nCount == 0 ? nullptr : reinterpret_cast<POSITION>(FirstFrom(0));
    }
    void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const {
        CAssoc* pAssoc = reinterpret_cast<CAssoc*>(rNextPosition);
        rKey = pAssoc->key;
        rValue = pAssoc->value;
        CAssoc* pNext = pAssoc->pNext;
        if (!pNext) {
            pNext = FirstFrom(pAssoc->nHashValue + 1);
        }
        rNextPosition = reinterpret_cast<POSITION>(pNext);
    }

  private:
    // nFullHash % m_nHashTableSize by two multiplications instead of a division (exact for
    // every 32-bit hash and size: the remainder by a 64-bit reciprocal).
    static constexpr uint64_t BucketMagic(UINT nSize) {
        return nSize == 0 ? 0 : ~uint64_t{0} / nSize + 1;
    }
    UINT BucketOf(UINT nFullHash) const {
        const uint64_t nLow = m_nBucketMagic * nFullHash;
        return static_cast<UINT>((static_cast<unsigned __int128>(nLow) * m_nHashTableSize) >> 64);
    }
    // One bit of 64 for a full hash; m_nKeyBits holds the bits of every stored key.
    static uint64_t KeyBit(UINT nFullHash) {
        return uint64_t{1} << ((nFullHash * 0x9E3779B1u) >> 26);
    }
    CAssoc* GetAssocAt(ARG_KEY key, UINT& nHash) const {
        nHash = BucketOf(HashKey(key));
        return AssocInBucket(key, nHash);
    }
    CAssoc* AssocInBucket(ARG_KEY key, UINT nHash) const {
        if (!m_pHashTable) {
            return nullptr;
        }
        for (CAssoc* p = m_pHashTable[nHash]; p; p = p->pNext) {
            if (p->key == key) {
                return p;
            }
        }
        return nullptr;
    }
    CAssoc* FirstFrom(UINT nBucket) const {
        if (!m_pHashTable) {
            return nullptr;
        }
        for (UINT i = nBucket; i < m_nHashTableSize; ++i) {
            if (m_pHashTable[i]) {
                return m_pHashTable[i];
            }
        }
        return nullptr;
    }
    void FreeAssoc(CAssoc* pAssoc) {
        DestructElements<VALUE>(&pAssoc->value, 1);
        DestructElements<KEY>(&pAssoc->key, 1);
        delete pAssoc;
        --m_nCount;
    }

    CAssoc** m_pHashTable = nullptr;
    UINT m_nHashTableSize = 17;
    uint64_t m_nBucketMagic = BucketMagic(17);
    int m_nCount = 0;
    int m_nBlockSize;
    // A bit per stored key's hash, cleared only when the map is emptied: PLookupHashed answers
    // most absent keys (a name that a scope of a chain does not hold) from it alone.
    uint64_t m_nKeyBits = 0;
};

// ---- the named collections -----------------------------------------------------------------
class CStringList : public CList<CString, LPCSTR> {
  public:
    using CList<CString, LPCSTR>::CList;
};

class CStringArray : public CArray<CString, LPCSTR> {};
class CPtrArray : public CArray<void*, void*> {};
class CDWordArray : public CArray<DWORD, DWORD> {};
class CWordArray : public CArray<WORD, WORD> {};
class CByteArray : public CArray<BYTE, BYTE> {};
class CUIntArray : public CArray<UINT, UINT> {};
class CPtrList : public CList<void*, void*> {
  public:
    using CList<void*, void*>::CList;
};

class CMapStringToPtr : public CMap<CString, LPCSTR, void*, void*> {
  public:
    using CMap<CString, LPCSTR, void*, void*>::CMap;
};
class CMapStringToString : public CMap<CString, LPCSTR, CString, LPCSTR> {
  public:
    using CMap<CString, LPCSTR, CString, LPCSTR>::CMap;
};
class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {
  public:
    using CMap<void*, void*, void*, void*>::CMap;
};
class CMapWordToPtr : public CMap<WORD, WORD, void*, void*> {
  public:
    using CMap<WORD, WORD, void*, void*>::CMap;
};
