// CStringLineList: an ordered list of text lines (the class library's list of CString, in
// blocks of 10). The base of the registry string lists (config/string_list) and the line list
// of the access-rule lists (config/rule_list). It takes no lock: its owner does.
#pragma once

#include "platform/collections.h"

class CStringLineList : public CStringList {
  public:
    CStringLineList() : CStringList(10) {}
};
