// CSslPage: the secure-connection page of a site's settings sheet, as program logic.
//
// The page exchanges the site's secure-connection switches and secure port with its controls
// and runs four commands on the site's key texts: Generate (a new key pair and certificate
// request for a name the administrator types), Certificate (paste the certificate a
// certification authority returned), Private key (paste a key made elsewhere; the stored key is
// never shown) and View (the request, the certificate and the public key; never the private
// key). Everything goes into the edited record's CSecureTexts; nothing reaches the registry
// before the sheet is saved, where the settings layer seals the private-key text.
//
// The forms are the window system's, reached through SslPageWindows (the name dialog, the text
// dialog, the view sheet, the wait cursor, the message boxes, which go through the installed
// platform::Prompter); the sheet's modified flag is the BOOL the sheet hands in. A pasted text is
// taken without its PEM boundary lines; one the server could not use (a certificate that is not
// one complete DER SEQUENCE, a key that is not an RSA PrivateKeyInfo of at most 1024 bits) is
// refused with a message and changes nothing.
//
// Ownership: the page points at the record it edits and at the sheet's flag (both outlive it)
// and owns a snapshot of the record taken when the controls are loaded. The window thread only.
#pragma once

#include "config/site_settings.h"
#include "platform/prompter.h"
#include "platform/string.h"
#include "platform/types.h"
#include "program/certificate_name_dialog.h"
#include "program/key_text_dialog.h"

#include <vector>

// What the page needs from the window system.
class SslPageWindows {
  public:
    virtual ~SslPageWindows() = default;
    // Shows the name dialog with the dialog's fields; IDOK with the fields as edited, or
    // IDCANCEL.
    virtual int ShowNameDialog(CCertificateNameDialog& dialog) = 0;
    // Shows a text dialog with its caption and text; IDOK with the text as edited, or IDCANCEL.
    virtual int ShowTextDialog(CKeyTextDialog& dialog) = 0;
    // Shows a sheet of the pages, in order, until it is closed.
    virtual void ShowViewSheet(std::vector<CKeyTextPage>& pages) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    // A question or a message: the button chosen. Here through the installed prompter with no
    // owner; a page that has a window passes it as the box's owner.
    virtual int MessageBox(LPCSTR pszText, LPCSTR pszCaption, UINT nType) {
        return platform::ShowMessage(pszText, pszCaption, nType);
    }
};

// The page's controls.
struct SslPageControls {
    BOOL bSecure = FALSE;
    CString strSecurePort;  // the edit's text; 0 to 65535
    BOOL bSecureOnly = FALSE;
};

class CSslPage {
  public:
    // The largest key the secure listener takes.
    static constexpr unsigned int MAXIMUM_KEY_BITS = 1024;

    CSslPage(CSiteSettings* pSettings, BOOL* pSheetModified, SslPageWindows& windows);
    CSslPage(const CSslPage&) = delete;
    CSslPage& operator=(const CSslPage&) = delete;

    // Loading (bSaveAndValidate FALSE): the record into the controls, and the snapshot taken.
    // Saving: the controls into the record (FALSE, with a message and nothing changed, for a
    // port that is not a number from 0 to 65535); the sheet is marked modified when the record
    // now differs from the snapshot in a value that needs a restart.
    BOOL DoDataExchange(BOOL bSaveAndValidate, SslPageControls& controls);

    void OnGenerateKey();
    void OnEditCertificate();
    void OnEditPrivateKey();
    void OnViewKeys();

    CSiteSettings* m_pSettings;
    CSiteSettings m_Snapshot;

  private:
    // A message with an OK button and the icon.
    void Tell(LPCSTR pszText, UINT nIcon);

    BOOL* m_pSheetModified;
    SslPageWindows& m_windows;
};
