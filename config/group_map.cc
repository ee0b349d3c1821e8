/*
 * Decides whether a user belongs to a group by walking from this map up the m_pParent chain,
 * asking at each level the stored members first and the check template second. Each group is a
 * subkey loaded as a CRegStringMap under its lowered name. The check template lies beside the
 * entries, so loading, saving and assignment each carry it in a step of their own.
 */
#include "config/group_map.h"

#include "base/connection_context.h"
#include "base/registry_tree.h"
#include "base/registry_values.h"
#include "config/check_template.h"
#include "config/registry_keys.h"
#include "platform/registry/registry.h"

CRegGroupMap& CRegGroupMap::operator=(const CRegGroupMap& source) {
    config::AssignTable(*this, source, [&] {
        Merge(source, TRUE);
        m_strCheckTemplate = source.m_strCheckTemplate;
    });
    return *this;
}

void CRegGroupMap::Load() {
    RemoveAll();
    config::ForEachSubkeyName(m_hKey, [&](LPCSTR name) {
        CRegStringMap members;
        members.BindToKey(m_hKey, name);
        SetAt(platform::Lowered(name), members);
    });
    RegQueryString(m_hKey, GroupCheckTemplateValue, m_strCheckTemplate);
}

BOOL CRegGroupMap::IsMember(LPCSTR user, LPCSTR group, CVariableScope* pScope) {
    if (!user) {
        user = "";
    }
    if (!group) {
        group = "";
    }
    core::ConnectionContext& context = core::ConnectionContext::Current();
    for (CRegGroupMap* pMap = this; pMap; pMap = pMap->m_pParent) {
        // Ends the whole walk, not just this level: the parents are not asked either.
        if (context.IsHeld(pMap)) {
            // Asked from a member map's template while this connection holds the map's lock.
            return FALSE;
        }
        CString strTemplate;
        {
            CCountedLockHolder holder(&pMap->m_Lock);
            // Declared after the holder, so the mark is cleared before the lock is released.
            core::ConnectionContext::HeldMark mark(pMap);
            pMap->RefreshIfChanged();
            CRegStringMap* pMembers = pMap->PLookup(group);
            if (pMembers && pMembers->CheckPassword(user, "", pScope)) {
                return TRUE;
            }
            // Copied under the lock so that the expansion below can run after its release. Without
            // a scope the copy stays empty and the stored members alone decide.
            if (pScope) {
                strTemplate = pMap->m_strCheckTemplate;
            }
        }
        if (!strTemplate.IsEmpty() &&
            config::RunCheckTemplate(strTemplate, pScope, config::kCheckUserName, user,
                                     config::kCheckGroupName, group)) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CRegGroupMap::HasCheckTemplate() {
    for (CRegGroupMap* pMap = this; pMap; pMap = pMap->m_pParent) {
        CCountedLockHolder holder(&pMap->m_Lock);
        if (!pMap->m_strCheckTemplate.IsEmpty()) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CRegGroupMap::SaveToRegistry(HKEY hParent, LPCSTR subkey) {
    config::RegKey key;
    BOOL bOk = config::SaveEntrySubkeys(key, hParent, subkey, *this,
                                        [](HKEY hKey, const CString& name, CRegStringMap& members) {
                                            return members.SaveToRegistry(hKey, name);
                                        });
    // Only a missing key stops the save here; after a failed group the template is still written
    // and bOk stays FALSE.
    if (!key) {
        return FALSE;
    }
    if (RegSetString(key.Get(), GroupCheckTemplateValue, m_strCheckTemplate) != ERROR_SUCCESS) {
        bOk = FALSE;
    }
    return bOk;
}

void CRegGroupMap::Merge(const CRegGroupMap& source, BOOL bReplace) {
    config::MergeEntries(*this, source, bReplace);
}
