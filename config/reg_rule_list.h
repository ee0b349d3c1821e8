// CRegRuleList: an access-rule list held in the registry, reloaded after a configuration save.
//
// Each site's list and each virtual directory's list is one. Registry layout: one key (the
// owner names the subkey); one REG_SZ value per rule line, named by the line's index in decimal
// ("0", "1", ...), holding the line. A load takes the data of every value in the order of the
// numbers that name them (value names of up to 15 characters, lines of up to 1023 bytes). A
// value that does not fit cuts the list short, and such a list is loaded as the single line
// config::kDenyEverythingRule (an event is logged): a list that was not read whole refuses.
//
// This file holds the storage: construction, load, save, assignment and the refresh. The
// evaluation (Evaluate, IsAllowed) belongs to the HTTP service and is defined beside it: it
// takes m_Lock, calls RefreshIfChanged and evaluates the lines under the lock (a rule list's
// lock is taken before a group map's).
//
// Ownership: the list owns its key handle (each copy its own duplicate). Locks: RefreshIfChanged
// and Load rely on the caller holding m_Lock; LoadFromRegistry takes it itself; assignment and
// SaveToRegistry take none (the owner's Part says which locks its caller holds).
#pragma once

#include "config/reg_table.h"
#include "config/rule_list.h"
#include "platform/types.h"

class CRegRuleList : public CRuleList, public config::RegistryBacked {
  public:
    CRegRuleList() = default;
    CRegRuleList(const CRegRuleList& source) : CRuleList(), config::RegistryBacked() {
        *this = source;
    }
    // Copies the lines, takes a duplicate of the source's key, copies the load tick and takes
    // the calling thread's heap. No lock.
    CRegRuleList& operator=(const CRegRuleList& source);

    // Empties the lines and reads them again from m_hKey (see the header).
    void Load() override;

    // Binds the list to hParent\subkey (created when missing) and loads it, under m_Lock.
    // FALSE when the key cannot be created (the lines then stay as they were).
    BOOL LoadFromRegistry(HKEY hParent, LPCSTR subkey);
    // Rewrites hParent\subkey with one value per line. FALSE when the key cannot be created or
    // a deletion or a write fails. m_hKey is not used or changed; no lock.
    BOOL SaveToRegistry(HKEY hParent, LPCSTR subkey) const;

    // Defined by the HTTP service: refresh, then CRuleList's operation under m_Lock.
    int Evaluate(LPCSTR resource, LPCSTR user, LPCSTR clientAddress, CRegGroupMap* pGroups,
                 CVariableScope* pScope);
    BOOL IsAllowed(LPCSTR resource, LPCSTR user, LPCSTR clientAddress, CRegGroupMap* pGroups,
                   CVariableScope* pScope);
};
