// The reader's form: parsing and writing URL-encoded form data, and its template values.
#include "services/chat/chat_form.h"

#include <cstring>

#include "base/url_html.h"
#include "services/chat/chat_names.h"
#include "templates/number_text.h"
#include "templates/variable_scope.h"

namespace {

namespace n = chat::names;

// The option fields, in the order the writer appends them.
struct OptionField {
    // A pointer to member lets the writer test each option in one loop; a new option needs a row
    // in kOptions and a branch in SetField.
    BOOL CChatForm::*m_pFlag;
    // Appended as it stands, so it must hold the whole pair with its closing '&'.
    const char* m_pszText;
};
constexpr OptionField kOptions[] = {
    {&CChatForm::m_bPush, n::kOptionPush},
    {&CChatForm::m_bFullMarkup, n::kOptionFullMarkup},
    {&CChatForm::m_bShowTime, n::kOptionShowTime},
    {&CChatForm::m_bShowHost, n::kOptionShowHost},
};

// Stores one decoded field (names compared exactly); an unknown name is ignored.
void SetField(CChatForm& form, const CString& name, const CString& value) {
    if (name == n::kFieldName) {
        form.m_Name = value;
    } else if (name == n::kFieldRecipients) {
        form.m_strRecipients = value;
    } else if (name == n::kFieldText) {
        form.m_Text = value;
    } else if (name == n::kFieldExtra) {
        form.m_strExtra = value;
    } else if (name == n::kFieldPush) {
        // Any non-empty value turns an option on, so push=0 sets it too; only an empty value turns
        // it off.
        form.m_bPush = !value.IsEmpty();
    } else if (name == n::kFieldFullMarkup) {
        form.m_bFullMarkup = !value.IsEmpty();
    } else if (name == n::kFieldShowHost) {
        form.m_bShowHost = !value.IsEmpty();
    } else if (name == n::kFieldShowTime) {
        form.m_bShowTime = !value.IsEmpty();
    } else if (name == n::kFieldCount) {
        form.m_nMessages = templates::TextToInt(value);
    } else if (name == n::kFieldIgnore) {
        form.m_strIgnore = value;
    } else if (name == n::kFieldLink) {
        form.m_strLink = value;
    }
}

}  // namespace

CChatForm::CChatForm()
    : m_Name(0, 0),
      m_Text(0, 0),
      m_nMessages(DEFAULT_MESSAGES),
      m_bPush(FALSE),
      m_bFullMarkup(FALSE),
      m_bShowHost(FALSE),
      m_bShowTime(FALSE) {}

void CChatForm::Reset() {
    m_Name.SetLength(0);
    m_strExtra.Empty();
    m_Text.SetLength(0);
    m_strRecipients.Empty();
    m_nMessages = DEFAULT_MESSAGES;
    m_bPush = m_bFullMarkup = m_bShowHost = m_bShowTime = FALSE;
}

// Lays the fields over what the form already holds and resets nothing, so a second call can add
// further fields to those of the first. A null text changes nothing.
void CChatForm::Parse(LPCSTR formText) {
    if (formText == nullptr) {
        return;
    }
    const char* p = formText;
    for (;;) {
        // Skips runs of separators, so a=1&&b=2& gives two pairs and no empty one at the end.
        while (*p == '&') {
            ++p;
        }
        if (*p == '\0') {
            return;
        }
        const char* pEnd = std::strchr(p, '&');
        const int nPair =
            pEnd != nullptr ? static_cast<int>(pEnd - p) : static_cast<int>(std::strlen(p));
        const CString pair(p, nPair);
        p += nPair;
        // Only the first '=' splits: a=b=c is the name a with the value b=c. A name without '='
        // gets an empty value, which clears its field. The name itself is not decoded.
        const int nEquals = pair.Find('=');
        const CString name = nEquals >= 0 ? pair.Left(nEquals) : pair;
        CString value;
        if (nEquals >= 0) {
            // Decoded only after the splitting, so an encoded '&' or '=' inside a value cannot act
            // as a separator.
            UrlDecode(value, pair.Mid(nEquals + 1));
        }
        SetField(*this, name, value);
    }
}

void CChatForm::WriteUrlEncoded(CTextBuffer* pOut, BOOL bTextOnly) const {
    const struct {
        const char* m_pszField;
        LPCSTR m_pszValue;
    } texts[] = {
        {n::kFieldName, m_Name},
        {n::kFieldRecipients, m_strRecipients},
        {n::kFieldExtra, m_strExtra},
        {n::kFieldIgnore, m_strIgnore},
    };
    CString encoded;
    for (const auto& text : texts) {
        UrlEncode(encoded, text.m_pszValue);
        if (!encoded.IsEmpty()) {
            pOut->Append(text.m_pszField);
            pOut->AppendChar('=');
            pOut->Append(encoded);
            pOut->AppendChar('&');
        }
    }
    if (bTextOnly) {
        return;
    }
    // An option that is off leaves no trace in the text, so the reader of it must start from a
    // form with that option off, as a new one has.
    for (const OptionField& option : kOptions) {
        if (this->*option.m_pFlag) {
            pOut->Append(option.m_pszText);
        }
    }
    // Written even when it is the default. The closing '&' lets a template put a further pair
    // directly behind the state.
    pOut->Append(n::kFieldCount);
    pOut->AppendChar('=');
    templates::AppendInteger(pOut, m_nMessages);
    pOut->AppendChar('&');
}

void CChatFormValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) {
    if (m_pForm != nullptr) {
        m_pForm->WriteUrlEncoded(pOut, m_bTextOnly);
    }
}

void CChoiceValue::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR*, int) {
    // The flag is read at each call, not when the value is made, so a later change shows. A null
    // flag counts as clear.
    const CString& text = m_pFlag != nullptr && *m_pFlag ? m_strSet : m_strClear;
    // The chosen text is a template itself and needs a scope to expand in; without one nothing is
    // written.
    if (pScope != nullptr && !text.IsEmpty()) {
        pScope->Expand(pOut, text, text.GetLength());
    }
}
