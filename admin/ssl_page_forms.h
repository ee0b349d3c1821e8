// The windows of the secure-connection page's commands (program/ssl_page.h), on the program's
// dialog windows: the subject-name dialog of Generate, the text dialog of Certificate and
// Private key, and the sheet that View shows.
//
// - The name dialog has one edit per field of CCertificateNameDialog; the country edit takes
//   two characters. OK takes every field at once; Cancel leaves them as they were.
// - The text dialog shows the dialog's caption and text in a multi-line edit in the desktop's
//   fixed-pitch font. Paste replaces the whole edit with the clipboard's text
//   (CKeyTextDialog::OnPaste); OK takes the edit's text, Cancel leaves the text as it was.
// - The view sheet has one tab per page, titled with the page's title, each with its text in a
//   fixed-pitch multi-line edit and a Copy button that puts the edit's whole text on the
//   clipboard (CKeyTextPage::OnCopy). What is typed there goes only into the pages, which the
//   caller drops: nothing of it is stored.
// Each opens modal to pParent and returns when closed (IDOK or IDCANCEL; nothing opens without
// a parent, and then the result is IDCANCEL).
//
// No state; the window thread only.
#pragma once

#include <vector>

#include "platform/ui/window.h"
#include "program/certificate_name_dialog.h"
#include "program/key_text_dialog.h"

constexpr int IDD_CERTIFICATE_NAME = 7000;
constexpr int IDC_NAME_COMMON = 7001;
constexpr int IDC_NAME_COUNTRY = 7002;
constexpr int IDC_NAME_STATE = 7003;
constexpr int IDC_NAME_LOCALITY = 7004;
constexpr int IDC_NAME_ORGANISATION = 7005;
constexpr int IDC_NAME_UNIT = 7006;

constexpr int IDD_KEY_TEXT = 7010;
constexpr int IDC_KEY_TEXT = 7011;
constexpr int IDC_KEY_PASTE = 7012;

constexpr int IDD_KEY_VIEW = 7020;
constexpr int IDC_KEY_VIEW_TEXT = 7021;
constexpr int IDC_KEY_COPY = 7022;

constexpr char kCertificateNameCaption[] = "Certificate Request Name";
constexpr char kKeyViewCaption[] = "Keys and Certificate";

namespace admin {

int ShowCertificateNameDialog(platform::ui::Window* pParent, CCertificateNameDialog& name);
int ShowKeyTextDialog(platform::ui::Window* pParent, CKeyTextDialog& text);
void ShowKeyViewSheet(platform::ui::Window* pParent, std::vector<CKeyTextPage>& pages);

}  // namespace admin
