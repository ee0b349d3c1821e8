// CTemplateValue: what every template name resolves to.
//
// Variables (a configured text, a field of the request being served, a server counter) and
// tag handlers (conditions, loops, database queries, the tags of tag DLLs) are all template
// values; the expander does not tell them apart. A value is owned by the scope table it is
// stored in and deleted through the virtual destructor when the table drops it.
//
// Emit appends the value's output to a text buffer. pScope is the scope in which the expansion
// that reached the value runs (never the scope where the value was found), so a value that
// expands text expands it there and sees the variables of the innermost scope. argv holds argc
// argument texts followed by a NULL entry; the expander always passes such a vector (only the
// NULL entry for a tag without arguments), while some internal callers pass NULL and 0, so
// every value must accept a NULL argv.
//
// Values take no lock unless their kind says so; handler objects are shared by every thread.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

class CVariableScope;
class CTextBuffer;

class CTemplateValue {
  public:
    CTemplateValue() = default;
    virtual ~CTemplateValue();

    // Appends the value's output to pOut.
    virtual void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) = 0;
    // The value as stored text, used when a table is copied, saved or listed. Empty here.
    virtual CString GetText();
};
