/*
 * Keeps an ordered pattern list in step with its registry key and searches it from head to tail,
 * the first match winning.
 */
#include "config/string_list.h"

#include "base/wildcard.h"

CRegStringList& CRegStringList::operator=(const CRegStringList& source) {
    if (this != &source) {
        // AddTail appends, so the old strings go first. On self-assignment this would empty the
        // source as well, hence the test above.
        RemoveAll();
        AddTail(source);
        CopyBindingFrom(source);
    }
    return *this;
}

void CRegStringList::Load() {
    RemoveAll();
    config::ForEachValueText(m_hKey, 16, 1024,
                             [&](const CString& text) { AddTail(platform::Lowered(text)); });
}

BOOL CRegStringList::LoadFromKey(HKEY hParent, LPCSTR subkey) {
    return config::BindUnderLock(*this, hParent, subkey);
}

BOOL CRegStringList::SaveToKey(HKEY hParent, LPCSTR subkey) const {
    return config::SaveNumberedLines(hParent, subkey, *this);
}

POSITION CRegStringList::Find(LPCSTR text) {
    CCountedLockHolder holder(&m_Lock);
    RefreshIfChanged();
    const CString lowered = platform::Lowered(text);
    for (POSITION pos = GetHeadPosition(); pos;) {
        // GetNext moves pos on to the following entry, so the position to return is saved
        // beforehand.
        POSITION current = pos;
        if (MatchWildcard(lowered, GetNext(pos))) {
            return current;
        }
    }
    return nullptr;
}
