/*
 * Moves a site's secure-connection settings between its record and the page's controls, and runs
 * the commands that change or show its key texts. Loading also copies the record into a snapshot,
 * so it has to come before saving: the save compares the record with that snapshot to decide
 * whether to set the sheet's flag. The key commands write straight into the record's secure texts
 * without waiting for a save, and a pasted text that fails its test is not stored. Dialogs and
 * messages all go through the windows object handed to the constructor.
 */
#include "program/ssl_page.h"

#include "crypto/key_texts.h"
#include "platform/prompter.h"
#include "program/site_key_generation.h"

namespace {

constexpr char kCaption[] = "Secure connections";
constexpr char kReplaceKeyQuestion[] =
    "The site already has a private key. Replace it with a new one?";
constexpr char kGenerated[] =
    "A new key and certificate request were generated. Send the request to a certification "
    "authority and paste the certificate it returns.";
constexpr char kGenerationFailed[] =
    "The key could not be generated (%d). Check the name: the country takes two letters, and "
    "every field takes printable ASCII characters only.";
constexpr char kBadCertificate[] =
    "The text is not a certificate. Paste the certificate as the certification authority sent "
    "it; nothing was changed.";
constexpr char kBadPrivateKey[] =
    "The text is not an unprotected RSA private key (PKCS #8) of at most 1024 bits; nothing was "
    "changed.";
constexpr char kBadPort[] = "Enter a secure port from 0 to 65535.";
constexpr char kCertificateCaption[] = "Certificate";
constexpr char kPrivateKeyCaption[] = "Private key";
constexpr char kRequestTitle[] = "Certificate request";
constexpr char kCertificateTitle[] = "Certificate";
constexpr char kPublicKeyTitle[] = "Public key";

constexpr unsigned long kLargestPort = 65535;

// The wait cursor for a scope.
class WaitCursor {
  public:
    // Tying the two cursor calls to a scope restores the cursor however the scope is left, an
    // exception included.
    explicit WaitCursor(SslPageWindows& windows) : m_windows(windows) {
        m_windows.BeginWaitCursor();
    }
    ~WaitCursor() { m_windows.EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

  private:
    SslPageWindows& m_windows;
};

// The port in the edit's text: decimal digits only, 0 to 65535.
bool ParsePort(const CString& text, DWORD* pnPort) {
    CString trimmed = text;
    trimmed.Trim();
    // Five characters are enough for 65535 and keep the value at or below 99999, so the sum below
    // cannot overflow. Leading zeros count: "00080" gives 80, "000080" is refused.
    if (trimmed.IsEmpty() || trimmed.GetLength() > 5) {
        return false;
    }
    unsigned long nValue = 0;
    for (int i = 0; i < trimmed.GetLength(); ++i) {
        const char c = trimmed.GetAt(i);
        if (c < '0' || c > '9') {
            return false;
        }
        nValue = nValue * 10 + static_cast<unsigned long>(c - '0');
    }
    // Five digits can still exceed the range, as 70000 does. The output is written only after this
    // test.
    if (nValue > kLargestPort) {
        return false;
    }
    *pnPort = static_cast<DWORD>(nValue);
    return true;
}

}  // namespace

CSslPage::CSslPage(CSiteSettings* pSettings, BOOL* pSheetModified, SslPageWindows& windows)
    : m_pSettings(pSettings), m_pSheetModified(pSheetModified), m_windows(windows) {}

BOOL CSslPage::DoDataExchange(BOOL bSaveAndValidate, SslPageControls& controls) {
    if (!bSaveAndValidate) {
        controls.bSecure = m_pSettings->m_bSecure;
        controls.strSecurePort.Format("%lu",
                                      static_cast<unsigned long>(m_pSettings->m_nSecurePort));
        controls.bSecureOnly = m_pSettings->m_bSecureOnly;
        // The snapshot is the baseline for the comparison on saving, so each load starts a new
        // one.
        m_Snapshot = *m_pSettings;
        return TRUE;
    }
    DWORD nPort = 0;
    // The port is parsed before any field is assigned, so a refused port leaves the whole record
    // as it was.
    if (!ParsePort(controls.strSecurePort, &nPort)) {
        Tell(kBadPort, MB_ICONEXCLAMATION);
        return FALSE;
    }
    m_pSettings->m_bSecure = controls.bSecure;
    m_pSettings->m_nSecurePort = nPort;
    m_pSettings->m_bSecureOnly = controls.bSecureOnly;
    // The flag is only ever set here; a mark that is already there survives a save without
    // differences.
    if (m_pSettings->DiffersInListeners(m_Snapshot)) {
        *m_pSheetModified = TRUE;
    }
    return TRUE;
}

void CSslPage::OnGenerateKey() {
    CSecureTexts& texts = m_pSettings->m_SecureTexts;
    // The question comes only when a key would be lost. No is the default button, and any answer
    // but Yes leaves the texts alone.
    if (!texts.m_strPrivateKey.IsEmpty() &&
        m_windows.MessageBox(kReplaceKeyQuestion, kCaption,
                             MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
        return;
    }
    CCertificateNameDialog dialog;
    // One dialog object serves all rounds, so after a failure the administrator corrects the name
    // already typed; Cancel ends the loop.
    while (m_windows.ShowNameDialog(dialog) == IDOK) {
        dialog.LimitFields();
        int nStatus = 0;
        {
            // The inner block ends before the result is reported, so the wait cursor is gone when
            // the message box opens.
            WaitCursor wait(m_windows);
            nStatus = core::GenerateSiteKeys(dialog, &texts);
        }
        if (nStatus == 0) {
            Tell(kGenerated, MB_ICONINFORMATION);
            return;
        }
        CString text;
        text.Format(kGenerationFailed, nStatus);
        Tell(text, MB_ICONEXCLAMATION);
    }
}

void CSslPage::Tell(LPCSTR pszText, UINT nIcon) {
    m_windows.MessageBox(pszText, kCaption, MB_OK | nIcon);
}

void CSslPage::OnEditCertificate() {
    CKeyTextDialog dialog(kCertificateCaption, m_pSettings->m_SecureTexts.m_strCertificate);
    if (m_windows.ShowTextDialog(dialog) != IDOK) {
        return;
    }
    const CString text = security::certs::StripPemArmour(dialog.m_strText);
    // An empty text takes the certificate away, as the administrator asked.
    if (!text.IsEmpty() && !security::certs::IsCertificateText(text)) {
        Tell(kBadCertificate, MB_ICONEXCLAMATION);
        return;
    }
    m_pSettings->m_SecureTexts.m_strCertificate = text;
}

void CSslPage::OnEditPrivateKey() {
    // Only the caption is passed, unlike for the certificate, so the stored key does not appear in
    // the dialog.
    CKeyTextDialog dialog(kPrivateKeyCaption);
    if (m_windows.ShowTextDialog(dialog) != IDOK) {
        return;
    }
    CString text = security::certs::StripPemArmour(dialog.m_strText);
    CString trimmed = text;
    // A blank text counts as a cancel, so this command cannot remove the key. Trimming is done on
    // a copy; the untrimmed text is what gets tested and stored.
    if (trimmed.Trim().IsEmpty()) {
        return;
    }
    if (!security::certs::IsPrivateKeyText(text, MAXIMUM_KEY_BITS)) {
        Tell(kBadPrivateKey, MB_ICONEXCLAMATION);
        return;
    }
    m_pSettings->m_SecureTexts.m_strPrivateKey = text;
}

void CSslPage::OnViewKeys() {
    const CSecureTexts& texts = m_pSettings->m_SecureTexts;
    std::vector<CKeyTextPage> pages;
    pages.emplace_back(kRequestTitle, texts.m_strCertificateRequest);
    pages.emplace_back(kCertificateTitle, texts.m_strCertificate);
    pages.emplace_back(kPublicKeyTitle, texts.m_strPairedKeyText);
    m_windows.ShowViewSheet(pages);
}
