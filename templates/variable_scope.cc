/*
 * Resolves names through a chain of scopes, innermost first. Each scope is asked for its bound
 * values, then for its hash table, before the search moves to the parent. Lookups by TagName bring
 * a ready hash and can also use a memo word kept with the name: while the outermost scope is
 * frozen and its table unchanged, that word gives the earlier answer without a table lookup.
 * Freeze prepares the sorted value list and the epoch on which those words depend.
 */
#include "templates/variable_scope.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/thread_heap.h"
#include "templates/parsed_template.h"
#include "templates/template_value.h"
#include "templates/text_utilities.h"
#include "templates/text_values.h"

CVariableScope::CVariableScope(CVariableScope* pParent, UINT nBuckets) : m_pParent(pParent) {
    m_Table.InitHashTable(nBuckets, FALSE);
}

CVariableScope::~CVariableScope() = default;

void CVariableScope::SetValue(LPCSTR name, CTemplateValue* pValue) {
    // Holds the value until the table has taken it, so an exception on the way deletes it instead
    // of leaking it.
    std::unique_ptr<CTemplateValue> owned(pValue);
    if (m_nBound > 0) {
        const int nLength = static_cast<int>(std::strlen(name));
        const UINT nHash = HashKey(name);
        for (int i = 0; i < m_nBound; ++i) {
            templates::BoundValue& bound = m_pBound[i];
            if (bound.hash == nHash && bound.length == nLength &&
                std::memcmp(bound.name, name, static_cast<size_t>(nLength)) == 0) {
                // Bound values are searched before the table, so a remaining one would hide the
                // new value. The slot stays in place and FindBound skips it.
                bound.pValue = nullptr;
            }
        }
    }
    // The old entry goes first; with a null pValue this is the whole effect, so passing null
    // unbinds the name.
    m_Table.RemoveKey(name);
    if (owned) {
        m_Table.SetAt(name, owned.get());
        owned.release();
    }
}

CTemplateValue* CVariableScope::AddValue(LPCSTR name, int nNameLength, CTemplateValue* pValue) {
    // SetValue stores the name as given and lookups compare exact bytes, so the folding has to
    // happen here.
    templates::LowerName key(name, nNameLength);
    SetValue(key.Get(), pValue);
    // The table owns the value, so the returned pointer holds only until the name is replaced or
    // removed.
    return pValue;
}

void CVariableScope::SetText(LPCSTR name, LPCSTR text) {
    AddValue(name, static_cast<int>(std::strlen(name)), new CConfigTextValue(CString(text)));
}

CTemplateValue* CVariableScope::FindBound(LPCSTR name, int nLength, UINT nHash) const {
    for (int i = 0; i < m_nBound; ++i) {
        const templates::BoundValue& bound = m_pBound[i];
        // Equal lengths are checked before memcmp, which would otherwise compare only a prefix or
        // read beyond the shorter name.
        if (bound.pValue && bound.hash == nHash && bound.length == nLength &&
            std::memcmp(bound.name, name, static_cast<size_t>(nLength)) == 0) {
            return bound.pValue;
        }
    }
    return nullptr;
}

CTemplateValue* CVariableScope::FindValue(LPCSTR name, CVariableScope** ppFoundIn) {
    // -1 means not yet measured: length and hash are computed at most once per search, and only if
    // a scope with bound values is reached.
    int nLength = -1;
    UINT nHash = 0;
    for (CVariableScope* pScope = this; pScope; pScope = pScope->m_pParent) {
        CTemplateValue* pValue = nullptr;
        if (pScope->m_nBound > 0) {
            if (nLength < 0) {
                nLength = static_cast<int>(std::strlen(name));
                nHash = HashKey(name);
            }
            pValue = pScope->FindBound(name, nLength, nHash);
        }
        if (pValue || pScope->m_Table.Lookup(name, pValue)) {
            if (ppFoundIn) {
                *ppFoundIn = pScope;
            }
            return pValue;
        }
    }
    if (ppFoundIn) {
        *ppFoundIn = nullptr;
    }
    return nullptr;
}

namespace {

inline CTemplateValue* LookupHashed(const CScopeTable& table, const templates::TagName& name) {
    const std::string_view key(name.text, static_cast<size_t>(name.length));
    // The hash only selects candidates; comparing the whole text keeps apart different names that
    // share a hash.
    CTemplateValue* const* ppValue = table.PLookupHashed(
        name.hash, [key](const CString& stored) { return stored.View() == key; });
    return ppValue ? *ppValue : nullptr;
}

}  // namespace

void CVariableScope::Freeze(BOOL bFrozen) {
    if (!bFrozen) {
        m_nMemoEpoch.store(0, std::memory_order_release);
        m_bFrozen.store(false, std::memory_order_release);
        return;
    }
    // Only a scope without a parent gets an epoch. One that is still valid is kept, so freezing
    // again without table changes does not rebuild the list.
    if (m_pParent == nullptr && MemoEpoch() == 0) {
        // Epochs are unique across every scope and every freezing, so a memo word made under
        // one can never pass for an answer of another.
        static std::atomic<uint32_t> s_nLastEpoch{0};
        uint32_t nEpoch = s_nLastEpoch.fetch_add(1, std::memory_order_relaxed) + 1;
        // Zero stands for "no memo", so it is skipped when the counter wraps around.
        if (nEpoch == 0) {
            nEpoch = s_nLastEpoch.fetch_add(1, std::memory_order_relaxed) + 1;
        }
        CThreadHeapScope heap(0);  // the list lives as long as the scope, past any worker heap
        std::vector<CTemplateValue*> values;
        values.reserve(static_cast<size_t>(m_Table.GetCount()));
        CString name;
        CTemplateValue* pValue = nullptr;
        for (POSITION pos = m_Table.GetStartPosition(); pos;) {
            m_Table.GetNextAssoc(pos, name, pValue);
            values.push_back(pValue);
        }
        // FindInFrozen finds a value's place by binary search, which needs this order.
        std::sort(values.begin(), values.end());
        m_memoValues.swap(values);
        m_nChangesAtFreeze = m_Table.Changes();
        // Stored after the list and the change count: a thread that reads this epoch with acquire
        // also sees both of them complete.
        m_nMemoEpoch.store(nEpoch, std::memory_order_release);
    }
    m_bFrozen.store(true, std::memory_order_release);
}

uint32_t CVariableScope::MemoEpoch() const {
    const uint32_t nEpoch = m_nMemoEpoch.load(std::memory_order_acquire);
    // Any table change after the freeze makes the counts differ and yields 0, which sends lookups
    // back to the table instead of to places in an outdated list.
    return nEpoch != 0 && m_Table.Changes() == m_nChangesAtFreeze ? nEpoch : 0;
}

CTemplateValue* CVariableScope::FindInFrozen(const templates::TagName& name, uint32_t nEpoch) {
    const uint64_t word = name.memo.word.load(std::memory_order_relaxed);
    // The high 32 bits hold the epoch, the low 32 bits the place plus one, with 0 for a name known
    // to be missing. Under epoch 7, the third value is stored as 7 << 32 | 3 and read back as
    // m_memoValues[2]. A word from another epoch is ignored and overwritten below.
    if (static_cast<uint32_t>(word >> 32) == nEpoch) {
        const uint32_t nPlace = static_cast<uint32_t>(word);
        return nPlace == 0 ? nullptr : m_memoValues[nPlace - 1];
    }
    CTemplateValue* const pValue = LookupHashed(m_Table, name);
    uint32_t nPlace = 0;
    if (pValue) {
        const auto it = std::lower_bound(m_memoValues.begin(), m_memoValues.end(), pValue);
        if (it == m_memoValues.end() || *it != pValue) {
            return pValue;  // not a value of the frozen table: nothing to remember
        }
        nPlace = static_cast<uint32_t>(it - m_memoValues.begin()) + 1;
    }
    // Misses are remembered too, with place 0, so an absent name also skips the table next time.
    name.memo.word.store(uint64_t{nEpoch} << 32 | nPlace, std::memory_order_relaxed);
    return pValue;
}

CTemplateValue* CVariableScope::FindValue(const templates::TagName& name,
                                          CVariableScope** ppFoundIn) {
    const bool bQuoted = name.length > 0 && name.text[0] == '\'';
    for (CVariableScope* pScope = this; pScope; pScope = pScope->m_pParent) {
        CTemplateValue* pValue = nullptr;
        if (pScope->m_nBound > 0) {
            pValue = pScope->FindBound(name.text, name.length, name.hash);
        }
        if (!pValue) {
            // Both tests can only rule a name out; passing them still requires the real lookup.
            // The continue moves on to the parent scope.
            if (!pScope->m_Table.MayHoldHash(name.hash) ||
                (bQuoted && !pScope->m_Table.MayHoldQuotedName())) {
                continue;  // this table lacks the name (or any mode text's name)
            }
            // Scopes with a parent are always looked up directly; the single memo word of a name
            // is left to the outermost scope.
            const uint32_t nEpoch = pScope->m_pParent ? 0 : pScope->MemoEpoch();
            pValue = nEpoch != 0 ? pScope->FindInFrozen(name, nEpoch)
                                 : LookupHashed(pScope->m_Table, name);
        }
        if (pValue) {
            if (ppFoundIn) {
                *ppFoundIn = pScope;
            }
            return pValue;
        }
    }
    if (ppFoundIn) {
        *ppFoundIn = nullptr;
    }
    return nullptr;
}

int CVariableScope::CallValue(CTextBuffer* pOut, LPCSTR name, LPCSTR* argv, int argc,
                              CVariableScope* pCaller) {
    CTemplateValue* pValue = FindValue(name, nullptr);
    if (!pValue) {
        return 0;
    }
    // The value is found along this scope's chain but runs in pCaller when given, so it sees the
    // caller's variables.
    pValue->Emit(pCaller ? pCaller : this, pOut, argv, argc);
    return 1;
}

POSITION CVariableScope::GetStartPosition() const {
    return m_Table.GetStartPosition();
}

void CVariableScope::GetNextText(POSITION& pos, CString& name, CString& text) const {
    CTemplateValue* pValue = nullptr;
    m_Table.GetNextAssoc(pos, name, pValue);
    text = pValue ? pValue->GetText() : CString();
}

// Walks the table from its start, so the cost grows with the number of entries. name and pValue
// are overwritten on the way and mean nothing when FALSE is returned.
BOOL CVariableScope::KeyAt(POSITION pos, CString& name, CTemplateValue*& pValue) const {
    // Positions are checked against the table, so a stale one is refused instead of followed.
    for (POSITION p = m_Table.GetStartPosition(); p && pos;) {
        // GetNextAssoc advances p, so the position of the entry being read is saved first.
        const POSITION current = p;
        m_Table.GetNextAssoc(p, name, pValue);
        if (current == pos) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CVariableScope::GetTextAt(POSITION pos, CString& name, CString& text) const {
    CTemplateValue* pValue = nullptr;
    if (!KeyAt(pos, name, pValue)) {
        return FALSE;
    }
    text = pValue ? pValue->GetText() : CString();
    return TRUE;
}

void CVariableScope::RemoveAt(POSITION pos) {
    CString name;
    CTemplateValue* pValue = nullptr;
    // A position that no longer matches leaves the table untouched. Removal goes by the key that
    // KeyAt copied out.
    if (KeyAt(pos, name, pValue)) {
        m_Table.RemoveKey(name);
    }
}
