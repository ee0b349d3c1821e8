// Template values that point at data owned elsewhere: CStringPtrValue, CStringRefValue,
// CTemplateRefValue and CIntRefValue.
//
// None of them owns what it points to; whoever binds one guarantees that the pointee lives as
// long as the scope holding the value (a request scope dies with its request record, a site
// scope's values point into the service that owns the site settings). Each reads the pointee
// at every use, so the output follows later changes of the data. GetText returns the current
// text (the raw text for CTemplateRefValue, the decimal number for CIntRefValue).
//
// No lock is taken: the owner of the data must not change it while another thread emits it.
#pragma once

#include "platform/string.h"
#include "platform/types.h"
#include "templates/template_value.h"

// Emits strlen(m_psz) bytes of a NUL-terminated text; NULL emits nothing.
class CStringPtrValue : public CTemplateValue {
  public:
    explicit CStringPtrValue(LPCSTR psz) : m_psz(psz) {}

    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CString GetText() override { return CString(m_psz); }

    LPCSTR m_psz;
};

// Emits the current bytes of a string (its length, not a NUL, ends them).
class CStringRefValue : public CTemplateValue {
  public:
    explicit CStringRefValue(const CString* pString) : m_pString(pString) {}

    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CString GetText() override { return m_pString ? *m_pString : CString(); }

    const CString* m_pString;
};

// Expands the current text of a string as a template in the calling scope.
class CTemplateRefValue : public CTemplateValue {
  public:
    explicit CTemplateRefValue(const CString* pText) : m_pText(pText) {}

    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CString GetText() override { return m_pText ? *m_pText : CString(); }

    const CString* m_pText;
};

// Emits the current value of an integer in decimal.
class CIntRefValue : public CTemplateValue {
  public:
    explicit CIntRefValue(const int* pValue) : m_pValue(pValue) {}

    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CString GetText() override;

    const int* m_pValue;
};
