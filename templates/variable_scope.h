// CVariableScope: one template name scope {parent scope, table of owned values by name}.
//
// Scopes form chains that end in the program-wide handler scope: a request scope, its site
// scope, the service-wide scope, g_HandlerScope; loop, macro, try and query tags make local
// scopes on the stack whose parent is the scope the tag was called in. A lookup searches this
// scope's own table, then each parent in turn; the first scope that holds the name wins, and a
// value found anywhere is always called with the scope where the search began.
//
// Keys are lower case with only 'A'..'Z' folded (CopyLowerCase); every operation that takes a
// name from outside folds it first, except SetValue, FindValue and CallValue, whose callers
// pass lower-case names. A stored value is never NULL: storing NULL removes the name. The table
// owns its values; the parent is never owned.
//
// No lock is taken. The shared scopes (g_HandlerScope, the service-wide and site scopes) are
// filled at server and service start and then read by every request thread; a request scope
// and every local scope belong to one thread. While services read a shared scope it carries the
// frozen mark (set by the server start, cleared at stop): the definition tags never store into
// a frozen scope (templates/definition_scope.h) but into a scope of the caller's own. The mark
// is atomic, since it is read on request threads while the starting thread may set it. The class
// has no virtual functions but may be derived from (a service's request scope); never delete a
// derived scope through a pointer to this class.
//
// The lookup memo. The last scope of a chain (in a server, g_HandlerScope: every tag is found
// there, after every other scope missed) is the largest table and the one a page's calls end in.
// When such a scope is frozen, Freeze gives it a memo epoch, a number no other freezing of any
// scope ever had, and a list of its values. A parsed call site then keeps the answer of its last
// lookup there (templates::LookupMemo: the epoch and the value's place in that list, or that
// the name is not there) and the next lookup takes it without touching the table, while the epoch
// is current and the table has not changed since the freezing (its change count). Every scope
// before the last is still searched first, so a name defined later in an inner scope shadows the
// memo's value exactly as it shadows the table's. Freeze and unfreeze a scope, and change a
// frozen one, only while no expansion reads it (server start and stop), as for the table.
//
// Bound values. A scope may also hold a few values it does not own (Bind: a macro call's arg,
// argcount and parameters, objects on the call's stack), so that a call stores nothing in its
// table. Lookups find a bound name before the table; a SetValue of the name (storing or
// removing) drops the binding for good, so the table's rules hold as if it had been stored
// there. Bound values are not listed, copied or saved with the table.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/scope_table.h"
#include "templates/variable_default.h"

class CTextBuffer;
class CTemplateValue;
namespace templates {
struct TagName;
class ParsedTemplate;

// A value bound into a scope without being owned by it: a lower-case name, its HashKey, the
// value (NULL once a SetValue of the name dropped the binding).
struct BoundValue {
    LPCSTR name;
    int length;
    UINT hash;
    CTemplateValue* pValue;
};
}  // namespace templates

class CVariableScope {
  public:
    // A scope of nBuckets buckets (the bucket array is made on the first insertion).
    explicit CVariableScope(CVariableScope* pParent = nullptr, UINT nBuckets = 17);
    CVariableScope(const CVariableScope&) = delete;
    CVariableScope& operator=(const CVariableScope&) = delete;
    // Destroys the table, which deletes every value; the parent is not touched.
    ~CVariableScope();

    // ---- storage (this scope's own table) -------------------------------------------------
    // name is lower case. Removes the name (its value deleted), then stores pValue under it
    // unless pValue is NULL. The scope owns pValue from this call on, also when storing it
    // fails (the memory exception then passes after pValue was deleted).
    void SetValue(LPCSTR name, CTemplateValue* pValue);
    // As SetValue with a lower-cased copy of the nNameLength bytes of name; returns pValue.
    CTemplateValue* AddValue(LPCSTR name, int nNameLength, CTemplateValue* pValue);
    // Stores a new CConfigTextValue holding text under the lower-cased name.
    void SetText(LPCSTR name, LPCSTR text);
    // Binds the nCount values of pBound (see above), replacing an earlier Bind; the array and
    // its values outlive the scope. A name bound twice finds its first entry.
    void Bind(templates::BoundValue* pBound, int nCount) {
        m_pBound = pBound;
        m_nBound = nCount;
    }

    // ---- lookup through the chain ---------------------------------------------------------
    // name is lower case. The first value of the chain that has the name, and in *ppFoundIn
    // (when not NULL) the scope holding it; NULL and NULL when no scope has it.
    CTemplateValue* FindValue(LPCSTR name, CVariableScope** ppFoundIn);
    // The same for a name hashed beforehand (a parsed template's): no copy, one hash for the
    // whole chain, one comparison per entry of the name's bucket; in a frozen last scope the
    // name's memo answers (see above) once it has been filled.
    CTemplateValue* FindValue(const templates::TagName& name, CVariableScope** ppFoundIn);
    // name is lower case. Calls Emit(pCaller or this scope, pOut, argv, argc) on the first
    // value of the chain with the name and returns 1; returns 0 when none has it.
    int CallValue(CTextBuffer* pOut, LPCSTR name, LPCSTR* argv, int argc,
                  CVariableScope* pCaller = nullptr);

    // ---- the template expander (templates/expander.cc) -------------------------------------
    // Appends the expansion of the len bytes at text to pOut; lookups start in this scope.
    void Expand(CTextBuffer* pOut, LPCSTR text, int len);
    // The same for a text parsed beforehand (templates/parsed_template.h), which the caller
    // keeps alive for the call.
    void Expand(CTextBuffer* pOut, const templates::ParsedTemplate& form);

    // ---- variable tables in the registry and in string resources ---------------------------
    // Unless bMerge, first empties the table. Reads every value of hParent\subkey as a
    // configured text (names of at most 63 characters, data of at most 8192 bytes; the
    // enumeration stops at the first value that cannot be read). 0 when the key cannot be
    // opened, else 1.
    BOOL LoadFromRegistry(HKEY hParent, LPCSTR subkey, BOOL bMerge);
    // Replaces hParent\subkey by one string value per entry (name, GetText()). 0 when the key
    // cannot be created, else 1.
    BOOL SaveToRegistry(HKEY hParent, LPCSTR subkey);
    // Unless bMerge, first empties the table. Stores every entry of pTable as a configured
    // text made of its string resources. Returns 1.
    BOOL LoadDefaults(const CTemplateVariableDefault* pTable, BOOL bMerge);

    // ---- listing this scope's own table ----------------------------------------------------
    // A start position when the table holds an entry, else NULL.
    POSITION GetStartPosition() const;
    // Name and GetText() of the entry at pos (empty text for a missing value); pos moves on,
    // NULL after the last entry.
    void GetNextText(POSITION& pos, CString& name, CString& text) const;
    // Name and text of the entry at pos; 0 when pos designates no entry of this table.
    BOOL GetTextAt(POSITION pos, CString& name, CString& text) const;
    // Removes the entry at pos (its value deleted); nothing when pos designates no entry.
    void RemoveAt(POSITION pos);

    // ---- the frozen mark --------------------------------------------------------------------
    // A frozen scope is read by running services; definitions made by templates go elsewhere.
    // Freezing a scope without a parent also makes its lookup memo (a new epoch).
    void Freeze(BOOL bFrozen);
    BOOL IsFrozen() const { return m_bFrozen.load(std::memory_order_acquire) ? TRUE : FALSE; }

    CVariableScope* m_pParent;
    CScopeTable m_Table;

  private:
    // The key of the entry at pos, or FALSE when pos is not a position of this table.
    BOOL KeyAt(POSITION pos, CString& name, CTemplateValue*& pValue) const;
    // The memo epoch while this scope is frozen with a memo and unchanged since, else 0.
    uint32_t MemoEpoch() const;
    // The lookup of name in this scope's own table, through and into the name's memo.
    CTemplateValue* FindInFrozen(const templates::TagName& name, uint32_t nEpoch);
    // The bound value of the name (hash: its HashKey), or NULL.
    CTemplateValue* FindBound(LPCSTR name, int nLength, UINT nHash) const;

    templates::BoundValue* m_pBound = nullptr;  // not owned
    int m_nBound = 0;

    std::atomic<bool> m_bFrozen{false};
    std::atomic<uint32_t> m_nMemoEpoch{0};      // 0: no memo
    uint32_t m_nChangesAtFreeze = 0;            // the table's change count when the memo was made
    std::vector<CTemplateValue*> m_memoValues;  // the table's values, in address order
};

#ifdef PORTOLAN_FUZZING
namespace templates {
// The fuzz tree only: routes every CVariableScope::Expand (of a text or of a parsed form's text)
// through pExpander (NULL: the expander proper), so a differential target can run a reference
// scanner beside it.
using TextExpander = void (*)(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR text, int len);
void SetTextExpanderForFuzzing(TextExpander pExpander);
}  // namespace templates
#endif
