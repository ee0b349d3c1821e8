// The module list with its parent.
#include "config/reg_module_list.h"

CRegModuleList& CRegModuleList::operator=(const CRegModuleList& source) {
    // Self-assignment would otherwise empty the list before copying from it.
    if (this != &source) {
        RemoveAll();
        AddTail(source);
        m_pParent = source.m_pParent;
    }
    return *this;
}

void CRegModuleList::SetParent(const CRegModuleList* pList) {
    // Emptiness is tested only during this call: a parent that gains its first entry later is not
    // used until SetParent runs again.
    m_pParent = pList != nullptr && !pList->IsEmpty() ? pList : nullptr;
}

BOOL CRegModuleList::HasSameEntries(const CModuleEntryList& other) const {
    if (GetCount() != other.GetCount()) {
        return FALSE;
    }
    POSITION posOther = other.GetHeadPosition();
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        const CModuleEntry& entry = GetNext(pos);
        // Equal counts keep posOther valid for as long as pos is.
        const CModuleEntry& otherEntry = other.GetNext(posOther);
        if (entry.m_strName != otherEntry.m_strName || entry.m_strValue != otherEntry.m_strValue) {
            return FALSE;
        }
    }
    return TRUE;
}
