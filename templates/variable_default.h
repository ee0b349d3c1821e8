// CTemplateVariableDefault: one entry of a built-in table of default variables.
//
// A table is an array of entries ended by one whose m_pszName is NULL. Each entry names a
// variable and a run of consecutive string resources whose texts, joined in order, are the
// variable's default text (CVariableScope::LoadDefaults), and the string resource of a short
// description, which only the administration's variable page shows (the load ignores it). The
// tables are constant data of the program.
#pragma once

#include "platform/types.h"

struct CTemplateVariableDefault {
    LPCSTR m_pszName;       // NULL ends the table
    UINT m_nFirstStringId;  // first string resource
    int m_nStrings;         // number of consecutive string resources
    UINT m_nDescriptionId;  // string resource of the description
};
