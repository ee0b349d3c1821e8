// CScopeTable: the table of one name scope, lower-case name -> owned CTemplateValue*.
//
// It is the class library's hash map (17 buckets unless told otherwise, the bucket array made
// on the first insertion). The element hook is specialised below so that every value the map
// drops (removal, replacement, emptying, destruction) is deleted through its virtual
// destructor: the table owns its values from the moment they are stored.
//
// Assigning one table to another copies texts, not objects: the target is emptied and gets a
// new CConfigTextValue holding GetText() of every source value, whatever kind that was.
//
// No lock; the owner of the scope decides who may touch it.
#pragma once

#include "platform/collections.h"
#include "platform/string.h"
#include "templates/template_value.h"

template <>
inline void DestructElements<CTemplateValue*>(CTemplateValue** pElements, int nCount) {
    for (int i = 0; i < nCount; ++i) {
        delete pElements[i];
        pElements[i] = nullptr;
    }
}

class CVariableMap : public CMap<CString, LPCSTR, CTemplateValue*, CTemplateValue*> {
  public:
    using CMap<CString, LPCSTR, CTemplateValue*, CTemplateValue*>::CMap;
};

class CVariableTable : public CVariableMap {
  public:
    using CVariableMap::CVariableMap;
};

class CScopeTable : public CVariableTable {
  public:
    CScopeTable() = default;
    CScopeTable(const CScopeTable&) = delete;

    // Empties this table (values deleted, bucket array freed), then stores a configured-text
    // copy of every entry of src under the same name. Assigning a table to itself changes
    // nothing.
    CScopeTable& operator=(const CScopeTable& src);
};
