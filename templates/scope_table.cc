/*
 * Copies a table entry by entry as plain text; a null source value becomes an empty text.
 */
#include "templates/scope_table.h"

#include <memory>

#include "templates/text_values.h"

CScopeTable& CScopeTable::operator=(const CScopeTable& src) {
    if (this == &src) {
        return *this;
    }
    RemoveAll();
    CString name;
    CTemplateValue* pValue = nullptr;
    for (POSITION pos = src.GetStartPosition(); pos;) {
        src.GetNextAssoc(pos, name, pValue);
        auto pCopy = std::make_unique<CConfigTextValue>(pValue ? pValue->GetText() : CString());
        SetAt(name, pCopy.get());
        // Given up only after SetAt returns, so a throwing insertion cannot leak it.
        pCopy.release();
    }
    return *this;
}
