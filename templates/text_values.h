// The template values that own a text: CTextValue and CConfigTextValue.
//
// CTextValue emits its text unchanged (built-in constants, computed texts, values set by the
// set-variable tags). CConfigTextValue is a configured text: every variable loaded from the
// registry or from string resources, and every table copy; it emits its text expanded as a
// template in the calling scope and ignores its arguments. Both return their text from
// GetText.
//
// The texts are owned; no lock is taken.
#pragma once

#include "platform/string.h"
#include "templates/template_value.h"

class CTextValue : public CTemplateValue {
  public:
    CTextValue() = default;
    explicit CTextValue(const CString& text) : m_strText(text) {}

    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CString GetText() override { return m_strText; }

    CString m_strText;
};

class CConfigTextValue : public CTemplateValue {
  public:
    CConfigTextValue() = default;
    explicit CConfigTextValue(const CString& text) : m_strText(text) {}

    // Expands m_strText in pScope. The text is copied first, so a tag inside it that replaces
    // or removes this very value does not pull the text away from under the expansion.
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    CString GetText() override { return m_strText; }

    CString m_strText;
};
