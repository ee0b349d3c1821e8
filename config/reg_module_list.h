// CRegModuleList: a module list (config/module_entry_list.h) with the list it falls back to.
//
// Every HTTP site has one, and so has the HTTP configuration; a site's list falls back to the
// HTTP-wide list g_HttpModules, but only while that list has entries (SetParent). The list is
// not registry-backed by itself: its owner loads and saves it with the module-list form of the
// registry.
//
// No lock: the owner serialises its users (an HTTP site's settings lock). The parent is not
// owned; the owner of the chain keeps it alive longer than the child.
#pragma once

#include "config/module_entry_list.h"
#include "platform/types.h"

class CRegModuleList : public CModuleEntryList {
  public:
    CRegModuleList() = default;
    CRegModuleList(const CRegModuleList& source) : CModuleEntryList() { *this = source; }
    // Every entry removed (loaded modules freed with them), a copy of each source entry
    // appended in order (the copies load no module), the parent copied.
    CRegModuleList& operator=(const CRegModuleList& source);

    // m_pParent = pList when pList is not NULL and holds at least one entry; otherwise NULL.
    void SetParent(const CRegModuleList* pList);

    // TRUE when both lists hold the same paths and files in the same order.
    BOOL HasSameEntries(const CModuleEntryList& other) const;

    const CRegModuleList* m_pParent = nullptr;
};
