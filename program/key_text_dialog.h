// CKeyTextDialog and CKeyTextPage: the contents of the dialog in which the administrator
// pastes a certificate or a private key, and of one page of the sheet that shows the key
// texts. The forms (a multi-line edit in a fixed-pitch font, a Paste or a Copy button) are the
// window system's; these classes hold the text and say what the buttons do with it.
//
// Plain values; no lock.
#pragma once

#include "platform/string.h"

class CKeyTextDialog {
  public:
    CKeyTextDialog() = default;
    explicit CKeyTextDialog(LPCSTR pszCaption, const CString& text = CString())
        : m_strCaption(pszCaption), m_strText(text) {}

    // Paste: the clipboard's text replaces the whole edit.
    void OnPaste(const CString& clipboard) { m_strText = clipboard; }

    CString m_strCaption;
    CString m_strText;
};

class CKeyTextPage {
  public:
    CKeyTextPage() = default;
    CKeyTextPage(LPCSTR pszTitle, const CString& text) : m_strTitle(pszTitle), m_strText(text) {}

    // Copy: the whole edit goes to the clipboard.
    const CString& OnCopy() const { return m_strText; }

    CString m_strTitle;
    CString m_strText;
};
