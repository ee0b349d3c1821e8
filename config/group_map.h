// Group maps: for each group name, a member map of user names (CRegStringMap).
//
// Access rules and request handling name groups of users. Every site, each service and the
// server have one CRegGroupMap, chained by parents like the user maps, so a group defined
// server-wide applies at every site, and a site's group of the same name adds members rather
// than replacing the wider group (IsMember goes on to the parent whenever this level does not
// admit the user). A group map may also carry a check template that decides membership for
// groups and users that no map lists (config/check_template).
//
// Registry layout of a group map's key: one subkey per group, named after the group and laid
// out as a CRegStringMap key (members as values, a plain member with an empty text, and the
// group's own CheckTemplate subkey); plus the REG_SZ value "GroupCheckTemplate" of the key
// itself, the group map's template. Each member map is bound to its own subkey and refreshes
// itself independently; a reload of the group map rebuilds all of them.
//
// Locks: IsMember holds the group map's lock while it checks the member map, which takes its own
// lock: the order is always group map, then member map. A member map's check template runs while
// the group map's lock is held; should that template ask the same group map again on the same
// connection, the question is refused (FALSE) instead of waiting for the connection itself: the
// map marks itself held in the connection's context (base/connection_context) for as long as
// it holds its lock. The group map's own template is expanded after the lock is released, and the
// parent is asked after it is released. Assignment takes the target's lock, then the source's
// (and, while copying, each member map's: target member, then source member).
#pragma once

#include "config/reg_table.h"
#include "config/string_map.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"

class CVariableScope;
class CRegGroupMap;

class CGroupMap : public CMap<CString, LPCSTR, CRegStringMap, const CRegStringMap&> {
  public:
    CGroupMap() : CMap(10) {}
};

class CGroupTable : public CGroupMap {
  public:
    CGroupTable() = default;
};

class CRegGroupTable : public config::RegTable<CGroupTable, CRegGroupMap> {
  public:
    CRegGroupTable() = default;
    CRegGroupTable(const CRegGroupTable&) = delete;
    CRegGroupTable& operator=(const CRegGroupTable&) = delete;
};

class CRegGroupMap : public CRegGroupTable {
  public:
    CRegGroupMap() = default;
    CRegGroupMap& operator=(const CRegGroupMap& source);

    // Removes every group, then builds one member map per subkey of m_hKey (each bound to its
    // subkey and loaded), then reads the GroupCheckTemplate value (missing: unchanged).
    void Load() override;

    // TRUE when user is a member of group at this level or a parent's: the member map lists the
    // user with an empty text, or its check template admits (user, empty password), or the group
    // map's template admits (user, group). group must be lower case; user may be in any case.
    // pScope NULL: no template is used at any level.
    BOOL IsMember(LPCSTR user, LPCSTR group, CVariableScope* pScope);
    // TRUE when this group map or a parent has a non-empty group-map template (the member maps'
    // templates do not count). No refresh.
    BOOL HasCheckTemplate();

    // Rewrites hParent\subkey as this map: its values deleted, subkeys of groups no longer in
    // the map deleted with their trees, each group saved as a member-map key, the group-map
    // template written. FALSE when a key cannot be created or a deletion or a write fails.
    // Takes no lock on this map (each member map is copied under its own lock).
    BOOL SaveToRegistry(HKEY hParent, LPCSTR subkey);

    // Copies every group of source into this map (member maps copied by their assignment);
    // bReplace FALSE keeps a group this map already has. No lock on the maps themselves.
    void Merge(const CRegGroupMap& source, BOOL bReplace);

    CString m_strCheckTemplate;
};
