#include "config/reg_rule_list.h"

CRegRuleList& CRegRuleList::operator=(const CRegRuleList& source) {
    if (this != &source) {
        CopyFrom(source);
        CopyBindingFrom(source);
    }
    return *this;
}

void CRegRuleList::Load() {
    m_Lines.RemoveAll();
    config::ForEachValueText(m_hKey, 16, 1024, [&](const CString& line) { m_Lines.AddTail(line); });
}

BOOL CRegRuleList::LoadFromRegistry(HKEY hParent, LPCSTR subkey) {
    CCountedLockHolder holder(&m_Lock);
    return BindToKey(hParent, subkey);
}

BOOL CRegRuleList::SaveToRegistry(HKEY hParent, LPCSTR subkey) const {
    return config::SaveNumberedLines(hParent, subkey, m_Lines);
}
