// CScopeTable: the table of one name scope, lower-case name -> owned CTemplateValue*.
//
// It is the class library's hash map (17 buckets unless told otherwise, the bucket array made
// on the first insertion). The element hook is specialised below so that every value the map
// drops (removal, replacement, emptying, destruction) is deleted through its virtual
// destructor: the table owns its values from the moment they are stored.
//
// Assigning one table to another copies texts, not objects: the target is emptied and gets a
// new CConfigTextValue holding GetText() of every source value, whatever kind that was.
//
// Every change of the table (an insertion, a removal, emptying, a new bucket count, an
// assignment) counts one in Changes(), so a reader that remembered a lookup can tell whether the
// table changed since (CVariableScope's lookup memo of a frozen scope).
//
// No lock; the owner of the scope decides who may touch it (the quoted-name mark is written on
// insertion only, like the table itself). The change count is atomic only so that a reader on
// another thread may compare it while the table is frozen; it is not a lock either.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/collections.h"
#include "platform/string.h"
#include "templates/template_value.h"

template <>
inline void DestructElements<CTemplateValue*>(CTemplateValue** pElements, int nCount) {
    for (int i = 0; i < nCount; ++i) {
        delete pElements[i];
        pElements[i] = nullptr;
    }
}

class CVariableMap : public CMap<CString, LPCSTR, CTemplateValue*, CTemplateValue*> {
  public:
    using CMap<CString, LPCSTR, CTemplateValue*, CTemplateValue*>::CMap;
};

class CVariableTable : public CVariableMap {
  public:
    using CVariableMap::CVariableMap;
};

class CScopeTable : public CVariableTable {
  public:
    CScopeTable() = default;
    CScopeTable(const CScopeTable&) = delete;

    // The map's insertions, noting whether a key starts with a single quote (an argument mode
    // text's name): a lookup of such a name skips every table that never held one.
    void SetAt(LPCSTR key, CTemplateValue* pValue) {
        NoteKey(key);
        CVariableTable::SetAt(key, pValue);
    }
    CTemplateValue*& operator[](LPCSTR key) {
        NoteKey(key);
        return CVariableTable::operator[](key);
    }
    BOOL RemoveKey(LPCSTR key) {
        NoteChange();
        const BOOL bRemoved = CVariableTable::RemoveKey(key);
        if (GetCount() == 0) {
            m_keyFilter = {};
        }
        return bRemoved;
    }
    void RemoveAll() {
        NoteChange();
        CVariableTable::RemoveAll();
        m_keyFilter = {};
    }
    void InitHashTable(UINT nHashSize, BOOL bAllocNow = TRUE) {
        NoteChange();
        CVariableTable::InitHashTable(nHashSize, bAllocNow);
    }
    // How many changes the table has seen; it only grows (and wraps).
    uint32_t Changes() const { return m_nChanges.load(std::memory_order_acquire); }
    // FALSE only when no key stored so far started with a single quote.
    BOOL MayHoldQuotedName() const { return m_bQuotedName ? TRUE : FALSE; }
    // false only when no key stored since the table was last emptied has nFullHash's bit in a
    // filter of 256 bits (the map's own has 64, too few for a request's few dozen variables):
    // most names a chain asks a scope for, and the scope lacks, are answered here.
    bool MayHoldHash(UINT nFullHash) const {
        const UINT nBit = FilterBit(nFullHash);
        return (m_keyFilter[nBit >> 6] >> (nBit & 63) & 1) != 0;
    }

    // Empties this table (values deleted, bucket array freed), then stores a configured-text
    // copy of every entry of src under the same name. Assigning a table to itself changes
    // nothing.
    CScopeTable& operator=(const CScopeTable& src);

  private:
    static UINT FilterBit(UINT nFullHash) { return (nFullHash * 0x9E3779B1u) >> 24; }
    void NoteKey(LPCSTR key) {
        NoteChange();
        if (key[0] == '\'') {
            m_bQuotedName = true;
        }
        const UINT nBit = FilterBit(HashKey(key));
        m_keyFilter[nBit >> 6] |= uint64_t{1} << (nBit & 63);
    }
    void NoteChange() {
        m_nChanges.store(m_nChanges.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    bool m_bQuotedName = false;  // never cleared: a removal keeps the table marked
    std::array<uint64_t, 4> m_keyFilter{};
    std::atomic<uint32_t> m_nChanges{0};
};
