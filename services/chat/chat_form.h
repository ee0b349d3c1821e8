// CChatForm: a chat reader's state for one request, and the template values that show it.
//
// The chat service keeps nothing about its readers between requests: name, recipients, ignore
// list, extra field, display options and number of messages travel in the query strings and
// form bodies of its pages. Parse reads them from URL-encoded form data (field names exact, in
// chat_names.h; a later field replaces an earlier one; absent fields keep their values);
// WriteUrlEncoded writes them back for the links and forms of the next page. The text, the
// link and the client's host and address are never written: the dispatcher sets the client's.
//
// CChatFormValue emits a form's state as URL-encoded text; CChoiceValue expands one of two
// texts as a template, by a flag. Neither owns what it points at: each lives in a scope that
// ends before its form or flag. Both show as empty texts when a scope is copied or saved.
//
// A form belongs to its request; no locks.
#pragma once

#include "base/text_buffer.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/template_value.h"

class CChatForm {
  public:
    // The number of messages a reader is shown before choosing.
    static constexpr int DEFAULT_MESSAGES = 6;

    CChatForm();
    CChatForm(const CChatForm&) = default;
    CChatForm& operator=(const CChatForm&) = default;
    ~CChatForm() = default;

    // Empties the name, extra field, text and recipients; 6 messages; every option off. The
    // link, the client's host and address and the ignore list stay.
    void Reset();
    // Reads URL-encoded form data (pairs separated by '&', name and value by '='; values
    // decoded). The count is the decimal number at the value's start, saturated to the int
    // range (0 when there is none).
    void Parse(LPCSTR formText);
    // Appends name, recipients, extra and ignore (each only when not empty), then, unless
    // bTextOnly, the options that are on and the count; every pair ends with '&'.
    void WriteUrlEncoded(CTextBuffer* pOut, BOOL bTextOnly) const;

    CTextBuffer m_Name;
    CTextBuffer m_Text;
    CString m_strExtra;
    CString m_strLink;
    CString m_strClientHost;
    CString m_strClientAddress;
    CString m_strRecipients;
    CString m_strIgnore;
    int m_nMessages;
    BOOL m_bPush;
    BOOL m_bFullMarkup;
    BOOL m_bShowHost;
    BOOL m_bShowTime;
};

// The state of a form (not owned) as URL-encoded text; arguments are ignored.
class CChatFormValue : public CTemplateValue {
  public:
    CChatFormValue(const CChatForm* pForm, BOOL bTextOnly)
        : m_pForm(pForm), m_bTextOnly(bTextOnly) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    const CChatForm* m_pForm;
    BOOL m_bTextOnly;
};

// Expands, in the scope it is called in, the text for a set flag or for a clear one; arguments
// are ignored. The flag is not owned.
class CChoiceValue : public CTemplateValue {
  public:
    CChoiceValue(const BOOL* pFlag, const CString& strSet, const CString& strClear)
        : m_pFlag(pFlag), m_strSet(strSet), m_strClear(strClear) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    const BOOL* m_pFlag;
    CString m_strSet;
    CString m_strClear;
};
