#include "templates/variable_scope.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "templates/parsed_template.h"
#include "templates/template_value.h"
#include "templates/text_utilities.h"
#include "templates/text_values.h"

CVariableScope::CVariableScope(CVariableScope* pParent, UINT nBuckets) : m_pParent(pParent) {
    m_Table.InitHashTable(nBuckets, FALSE);
}

CVariableScope::~CVariableScope() = default;

void CVariableScope::SetValue(LPCSTR name, CTemplateValue* pValue) {
    std::unique_ptr<CTemplateValue> owned(pValue);
    m_Table.RemoveKey(name);
    if (owned) {
        m_Table.SetAt(name, owned.get());
        owned.release();
    }
}

CTemplateValue* CVariableScope::AddValue(LPCSTR name, int nNameLength, CTemplateValue* pValue) {
    templates::LowerName key(name, nNameLength);
    SetValue(key.Get(), pValue);
    return pValue;
}

void CVariableScope::SetText(LPCSTR name, LPCSTR text) {
    AddValue(name, static_cast<int>(std::strlen(name)), new CConfigTextValue(CString(text)));
}

CTemplateValue* CVariableScope::FindValue(LPCSTR name, CVariableScope** ppFoundIn) {
    for (CVariableScope* pScope = this; pScope; pScope = pScope->m_pParent) {
        CTemplateValue* pValue = nullptr;
        if (pScope->m_Table.Lookup(name, pValue)) {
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

CTemplateValue* CVariableScope::FindValue(const templates::TagName& name,
                                          CVariableScope** ppFoundIn) {
    const std::string_view key(name.text, static_cast<size_t>(name.length));
    const bool bQuoted = name.length > 0 && name.text[0] == '\'';
    for (CVariableScope* pScope = this; pScope; pScope = pScope->m_pParent) {
        if (bQuoted && !pScope->m_Table.MayHoldQuotedName()) {
            continue;  // a mode text's name, and this table never held one
        }
        CTemplateValue* const* ppValue = pScope->m_Table.PLookupHashed(
            name.hash, [key](const CString& stored) { return stored.View() == key; });
        if (ppValue) {
            if (ppFoundIn) {
                *ppFoundIn = pScope;
            }
            return *ppValue;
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

BOOL CVariableScope::KeyAt(POSITION pos, CString& name, CTemplateValue*& pValue) const {
    // Positions are checked against the table, so a stale one is refused instead of followed.
    for (POSITION p = m_Table.GetStartPosition(); p && pos;) {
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
    if (KeyAt(pos, name, pValue)) {
        m_Table.RemoveKey(name);
    }
}
