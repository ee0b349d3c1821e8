// CTextFieldDialog: one free text.
#include "admin/text_field_dialog.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

// Lays out a multi-line entry field with OK and Cancel and ties it to m_strText, through which the
// caller passes the text in and out.
const DialogItem kItems[] = {
    {ItemKind::Text, 0, "Template:", 0, 0},
    {ItemKind::MultiLineEdit, IDC_TEXT_FIELD, nullptr, 1, 0},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};

const platform::ui::DialogTemplate kTemplate = {IDD_TEXT_FIELD, "Check Template", kItems,
                                                static_cast<int>(sizeof kItems / sizeof kItems[0])};

}  // namespace

CTextFieldDialog::CTextFieldDialog(platform::ui::Window* pParent) : CDialog(kTemplate, pParent) {}

CTextFieldDialog::~CTextFieldDialog() = default;

void CTextFieldDialog::DoDataExchange(CDataExchange* pDX) {
    // One call serves both directions, loading and saving; EDIT_NO_LIMIT stands where a length
    // limit would go.
    DDX_Text(pDX, IDC_TEXT_FIELD, m_strText, platform::ui::EDIT_NO_LIMIT);
}
