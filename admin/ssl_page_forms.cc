// The secure-connection page's dialogs and view sheet.
#include "admin/ssl_page_forms.h"

#include <iterator>
#include <memory>

#include "admin/config_sheet.h"
#include "admin/dialog.h"
#include "admin/property_page.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::EDIT_NO_LIMIT;
using platform::ui::ItemKind;
using platform::ui::Window;

// Puts windows around the data objects of the secure-connection page: a subject name, a pasted
// text, and a set of texts to view. Each form keeps a reference to its object and exchanges text
// between it and the edits, while the Paste and Copy buttons are caught in OnCommand and other
// commands go to the base class. The functions at the end build the forms and run them modal, so
// the caller's objects must live until the call returns.
const DialogItem kNameItems[] = {
    {ItemKind::Text, 0,
     "The name the certificate will be issued to. Use printable ASCII characters; a field "
     "left empty is left out of the request.",
     0, 0, 1, 2},
    {ItemKind::Text, 0, "Common &name (the site's host name):", 1, 0},
    {ItemKind::Edit, IDC_NAME_COMMON, nullptr, 1, 1},
    {ItemKind::Text, 0, "C&ountry (two letters):", 2, 0},
    {ItemKind::Edit, IDC_NAME_COUNTRY, nullptr, 2, 1},
    {ItemKind::Text, 0, "&State or province:", 3, 0},
    {ItemKind::Edit, IDC_NAME_STATE, nullptr, 3, 1},
    {ItemKind::Text, 0, "&Locality:", 4, 0},
    {ItemKind::Edit, IDC_NAME_LOCALITY, nullptr, 4, 1},
    {ItemKind::Text, 0, "O&rganisation:", 5, 0},
    {ItemKind::Edit, IDC_NAME_ORGANISATION, nullptr, 5, 1},
    {ItemKind::Text, 0, "Organisational &unit:", 6, 0},
    {ItemKind::Edit, IDC_NAME_UNIT, nullptr, 6, 1},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kNameTemplate = {IDD_CERTIFICATE_NAME, kCertificateNameCaption, kNameItems,
                                      static_cast<int>(std::size(kNameItems))};

// Each edit of the name dialog, its field and its limit.
struct NameField {
    int nId;
    // A pointer to member lets the table name a field without having a dialog object; NameForm
    // applies it to its own m_name.
    CString CCertificateNameDialog::*pField;
    int nLimit;
};
// Each row must name an edit that kNameItems creates. The country row, for one, ties
// IDC_NAME_COUNTRY to m_strCountry and limits it to COUNTRY_LENGTH. An edit without a row would
// appear but never be filled or read.
const NameField kNameFields[] = {
    {IDC_NAME_COMMON, &CCertificateNameDialog::m_strN1, kTextLimit},
    {IDC_NAME_COUNTRY, &CCertificateNameDialog::m_strCountry,
     CCertificateNameDialog::COUNTRY_LENGTH},
    {IDC_NAME_STATE, &CCertificateNameDialog::m_strN3, kTextLimit},
    {IDC_NAME_LOCALITY, &CCertificateNameDialog::m_strN4, kTextLimit},
    {IDC_NAME_ORGANISATION, &CCertificateNameDialog::m_strN5, kTextLimit},
    {IDC_NAME_UNIT, &CCertificateNameDialog::m_strN6, kTextLimit},
};

const DialogItem kTextItems[] = {
    {ItemKind::Text, 0,
     "Paste the text as it was sent to you; the lines around it (-----BEGIN ... and "
     "-----END ...) may stay.",
     0, 0},
    {ItemKind::MultiLineEdit, IDC_KEY_TEXT, nullptr, 1, 0},
    {ItemKind::Button, IDC_KEY_PASTE, "&Paste"},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
// The caption is the text's own (set when the dialog opens).
const DialogTemplate kTextTemplate = {IDD_KEY_TEXT, "", kTextItems,
                                      static_cast<int>(std::size(kTextItems))};

const DialogItem kViewItems[] = {
    {ItemKind::MultiLineEdit, IDC_KEY_VIEW_TEXT, nullptr, 0, 0},
    {ItemKind::Button, IDC_KEY_COPY, "&Copy"},
};

class NameForm final : public CDialog {
  public:
    NameForm(Window* pParent, CCertificateNameDialog& name)
        : CDialog(kNameTemplate, pParent), m_name(name) {}

    void DoDataExchange(CDataExchange* pDX) override {
        for (const NameField& field : kNameFields) {
            DDX_Text(pDX, field.nId, m_name.*field.pField, field.nLimit);
        }
    }

  private:
    CCertificateNameDialog& m_name;
};

class TextForm final : public CDialog {
  public:
    TextForm(Window* pParent, CKeyTextDialog& text)
        : CDialog(kTextTemplate, pParent), m_text(text) {}

    BOOL OnInitDialog() override {
        GetWindow()->SetWindowText(m_text.m_strCaption);
        GetWindow()->SetFixedPitchFont(IDC_KEY_TEXT);
        return CDialog::OnInitDialog();
    }
    void OnCommand(int nId) override {
        if (nId != IDC_KEY_PASTE) {
            CDialog::OnCommand(nId);
            return;
        }
        // OnPaste works on the dialog object and the edit is then set from m_strText, so both hold
        // the same text afterwards.
        m_text.OnPaste(GetWindow()->GetClipboardText());
        GetWindow()->SetDlgItemText(IDC_KEY_TEXT, m_text.m_strText);
    }
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, IDC_KEY_TEXT, m_text.m_strText, EDIT_NO_LIMIT);
    }

  private:
    CKeyTextDialog& m_text;
};

// The template of one view page, titled with the page's title; a base of ViewPage, so that
// it is made before the CPropertyPage that refers to it.
struct ViewTemplate {
    explicit ViewTemplate(const CKeyTextPage& page)
        : m_viewTemplate{IDD_KEY_VIEW, page.m_strTitle, kViewItems,
                         static_cast<int>(std::size(kViewItems))} {}
    DialogTemplate m_viewTemplate;
};

class ViewPage final : private ViewTemplate, public CPropertyPage {
  public:
    explicit ViewPage(CKeyTextPage& page)
        : ViewTemplate(page), CPropertyPage(m_viewTemplate), m_page(page) {}

    BOOL OnInitDialog() override {
        GetWindow()->SetFixedPitchFont(IDC_KEY_VIEW_TEXT);
        return CPropertyPage::OnInitDialog();
    }
    void OnCommand(int nId) override {
        if (nId != IDC_KEY_COPY) {
            CPropertyPage::OnCommand(nId);
            return;
        }
        // The edit is read back first, so Copy takes what it shows now, typed changes included,
        // and not the text the tab was loaded with.
        m_page.m_strText = GetWindow()->GetDlgItemText(IDC_KEY_VIEW_TEXT);
        GetWindow()->SetClipboardText(m_page.OnCopy());
    }
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, IDC_KEY_VIEW_TEXT, m_page.m_strText, EDIT_NO_LIMIT);
    }

  private:
    CKeyTextPage& m_page;
};

}  // namespace

namespace admin {

// The form works on the caller's object directly. Unlike the text dialog it has no button that
// changes a field ahead of OK, so it keeps no working copy.
int ShowCertificateNameDialog(Window* pParent, CCertificateNameDialog& name) {
    return NameForm(pParent, name).DoModal();
}

int ShowKeyTextDialog(Window* pParent, CKeyTextDialog& text) {
    // Paste changes the dialog object at once, before OK. Because the form runs on a copy, a paste
    // followed by Cancel is dropped with that copy and the caller's text stays as it was.
    CKeyTextDialog working = text;
    const int nResult = TextForm(pParent, working).DoModal();
    if (nResult == IDOK) {
        text = working;
    }
    return nResult;
}

void ShowKeyViewSheet(Window* pParent, std::vector<CKeyTextPage>& pages) {
    // Held by pointer so that a tab keeps its address while the vector grows: the sheet gets raw
    // pointers, and each tab's base refers to the template inside the same object. Declared before
    // the sheet, so the tabs are destroyed after it.
    std::vector<std::unique_ptr<ViewPage>> views;
    // Taken by reference because the tab keeps a reference to the element; a loop copy would be
    // gone after its iteration.
    for (CKeyTextPage& page : pages) {
        views.push_back(std::make_unique<ViewPage>(page));
    }
    CConfigSheet sheet(kKeyViewCaption, pParent, 0);
    for (const auto& pView : views) {
        sheet.AddPage(pView.get());
    }
    sheet.DoModal();
}

}  // namespace admin
