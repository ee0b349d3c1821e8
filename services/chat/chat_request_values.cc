/*
 * Builds the template values of one request from a fixed table that pairs each name with a
 * function making its value. Bind stores one value per entry in the request's scope, Release takes
 * out those still there while a live page waits, and Restore makes just those again. Most values
 * hold a pointer to their source and so follow later changes; the server name and the scheme are
 * copied when made. Bind must come first, since it sets the form that the making functions use.
 */
#include "services/chat/chat_request_values.h"

#include <iterator>
#include <utility>

#include "http/request_variables.h"
#include "services/chat/chat_form.h"
#include "services/chat/chat_names.h"
#include "services/chat/chat_wire.h"
#include "templates/reference_values.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace {

namespace n = chat::names;
namespace h = templates::names;
using chat::RequestValues;

// Marks the values RequestValues made, so that Release leaves alone a value a page stored under
// one of the names since (even one that took the freed block of a value of ours).
struct RequestValueMark {};

// The mark is a second base, found by a dynamic cast across from CTemplateValue, so the value
// classes themselves need not know of it.
template <class T>
class BoundValue final : public T, public RequestValueMark {
  public:
    using T::T;
};

template <class T, class... Args>
CTemplateValue* Bound(Args&&... args) {
    return new BoundValue<T>(std::forward<Args>(args)...);
}

// A field of the form, HTML-escaped.
template <auto Field>
CTemplateValue* EscapedField(CChatForm& form, const RequestValues&) {
    // Keeps the field's address, not its text, so a query parsed after Bind still shows on the
    // page.
    return Bound<chat::CEscapedStringRefValue>(&(form.*Field));
}

// An option's marker: the marker text while the option is on.
template <BOOL CChatForm::*Option>
CTemplateValue* OptionMarker(CChatForm& form, const RequestValues&) {
    return Bound<CChoiceValue>(&(form.*Option), CString(n::kOptionMarker), CString());
}

struct NamedValue {
    LPCSTR name;
    CTemplateValue* (*make)(CChatForm& form, const RequestValues& values);
};

// Values a client chose are shown HTML-escaped; the states stay URL-encoded.
const NamedValue kValues[] = {
    {h::kRemoteHost, EscapedField<&CChatForm::m_strClientHost>},
    {h::kRemoteAddr, EscapedField<&CChatForm::m_strClientAddress>},
    {h::kClient,
     [](CChatForm&, const RequestValues& v) {
         return Bound<chat::CEscapedStringRefValue>(&v.m_strClient);
     }},
    {n::kReaderName, EscapedField<&CChatForm::m_Name>},
    {n::kReaderExtra, EscapedField<&CChatForm::m_strExtra>},
    {n::kReaderRecipients, EscapedField<&CChatForm::m_strRecipients>},
    {n::kReaderText, EscapedField<&CChatForm::m_Text>},
    {n::kReaderCount,
     [](CChatForm& f, const RequestValues&) { return Bound<CIntRefValue>(&f.m_nMessages); }},
    {n::kOptionMarkupMarker, OptionMarker<&CChatForm::m_bFullMarkup>},
    {n::kOptionHostMarker, OptionMarker<&CChatForm::m_bShowHost>},
    {n::kOptionTimeMarker, OptionMarker<&CChatForm::m_bShowTime>},
    {n::kOptionPushMarker, OptionMarker<&CChatForm::m_bPush>},
    {n::kReaderState,
     [](CChatForm& f, const RequestValues&) { return Bound<CChatFormValue>(&f, FALSE); }},
    {n::kReaderTextState,
     [](CChatForm& f, const RequestValues&) { return Bound<CChatFormValue>(&f, TRUE); }},
    {h::kServerName,
     [](CChatForm&, const RequestValues& v) { return Bound<CTextValue>(v.m_strServerName); }},
    {h::kPort, [](CChatForm&, const RequestValues& v) { return Bound<CIntRefValue>(v.m_pPort); }},
    {h::kUrlScheme,
     [](CChatForm&, const RequestValues& v) {
         return Bound<CTextValue>(CString(v.m_bSecure ? n::kSecureScheme : n::kPlainScheme));
     }},
};
// Keeps m_bReleased, which is sized by kCount, in step with the table: a name added here without
// raising the count stops the build.
static_assert(std::size(kValues) == RequestValues::kCount);

}  // namespace

namespace chat {

CTemplateValue* RequestValues::Make(int nIndex) {
    return kValues[nIndex].make(*m_pForm, *this);
}

void RequestValues::Bind(CVariableScope& scope, CChatForm& form) {
    m_pForm = &form;
    m_bReleased.fill(false);
    for (int i = 0; i < kCount; ++i) {
        scope.SetValue(kValues[i].name, Make(i));
    }
}

void RequestValues::Release(CVariableScope& scope) {
    bool bAny = false;
    for (int i = 0; i < kCount; ++i) {
        CTemplateValue* const* ppValue = scope.m_Table.PLookup(kValues[i].name);
        if (ppValue != nullptr && dynamic_cast<const RequestValueMark*>(*ppValue) != nullptr) {
            scope.m_Table.RemoveKey(kValues[i].name);
            // Remembered by index: if a page replaced one of the 17 names, 16 are released and
            // Restore makes those 16, leaving the page's value alone.
            m_bReleased[i] = true;
            bAny = true;
        }
    }
    if (bAny && scope.m_Table.IsEmpty()) {
        scope.m_Table.RemoveAll();  // the bucket array goes too
    }
}

void RequestValues::Restore(CVariableScope& scope) {
    for (int i = 0; i < kCount; ++i) {
        if (m_bReleased[i]) {
            // Cleared as it is used, so a second Restore without a Release between stores nothing.
            m_bReleased[i] = false;
            scope.SetValue(kValues[i].name, Make(i));
        }
    }
}

}  // namespace chat
