// CChatMainPage.
#include "admin/chat_main_page.h"

#include <iterator>

#include "admin/config_sheet.h"
#include "admin/signed_number.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

// Edits one chat record: loading fills the controls and takes a snapshot, and saving first moves
// each field into the record and then checks the record as a whole. That order matters, because
// CheckRecord reads the record and not the controls. A save that passes both stages is compared
// with the snapshot to decide whether the sheet is marked.
const DialogItem kItems[] = {
    {ItemKind::Text, 0, "&Name:", 0, 0},
    {ItemKind::Edit, IDC_CHAT_NAME, nullptr, 0, 1, 1, 2},
    {ItemKind::Text, 0, "&Display name:", 1, 0},
    {ItemKind::Edit, IDC_CHAT_DISPLAY_NAME, nullptr, 1, 1, 1, 2},
    {ItemKind::Text, 0, "Access &log file name:", 2, 0},
    {ItemKind::Edit, IDC_CHAT_LOG_TEMPLATE, nullptr, 2, 1, 1, 2},
    {ItemKind::Text, 0, "&Port:", 3, 0},
    {ItemKind::Edit, IDC_CHAT_PORT, nullptr, 3, 1},
    {ItemKind::UpDown, IDC_CHAT_PORT_SPIN, nullptr, 3, 2},
    {ItemKind::CheckBox, IDC_CHAT_ENABLED, "&Enabled", 4, 0},
    {ItemKind::CheckBox, IDC_CHAT_UNLISTED, "Leave out of the chat &directory", 4, 1},
    {ItemKind::Text, 0, "&Messages kept:", 5, 0},
    {ItemKind::Edit, IDC_CHAT_MESSAGE_LIMIT, nullptr, 5, 1},
    {ItemKind::UpDown, IDC_CHAT_MESSAGE_LIMIT_SPIN, nullptr, 5, 2},
    {ItemKind::Text, 0, "Server &push (seconds):", 6, 0},
    {ItemKind::Edit, IDC_CHAT_PUSH_DURATION, nullptr, 6, 1},
    {ItemKind::UpDown, IDC_CHAT_PUSH_DURATION_SPIN, nullptr, 6, 2},
    {ItemKind::CheckBox, IDC_CHAT_LOOKUP, "Look up client &host names", 7, 0},
    {ItemKind::CheckBox, IDC_CHAT_COMPLETION_PORT, "&Completion-port model", 7, 1},
    {ItemKind::Text, 0, "Connection l&imit:", 8, 0},
    {ItemKind::Edit, IDC_CHAT_CONNECTION_LIMIT, nullptr, 8, 1},
    {ItemKind::UpDown, IDC_CHAT_CONNECTION_LIMIT_SPIN, nullptr, 8, 2},
    {ItemKind::Text, 0, "Connection &time-out (seconds):", 9, 0},
    {ItemKind::Edit, IDC_CHAT_TIMEOUT, nullptr, 9, 1},
    {ItemKind::UpDown, IDC_CHAT_TIMEOUT_SPIN, nullptr, 9, 2},
};
const platform::ui::DialogTemplate kTemplate = {IDD_CHAT_MAIN, "Chat Service", kItems,
                                                static_cast<int>(std::size(kItems))};

const int kSpinsFromZero[] = {IDC_CHAT_PORT_SPIN, IDC_CHAT_PUSH_DURATION_SPIN,
                              IDC_CHAT_CONNECTION_LIMIT_SPIN, IDC_CHAT_TIMEOUT_SPIN};

}  // namespace

CChatMainPage::CChatMainPage() : CPropertyPage(kTemplate) {}

BOOL CChatMainPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // This spin starts at 1, apart from those in the loop, because the exchange refuses a limit of
    // 0 here.
    GetWindow()->SetUpDownRange(IDC_CHAT_MESSAGE_LIMIT_SPIN, 1, kSpinUpper);
    for (const int nSpin : kSpinsFromZero) {
        GetWindow()->SetUpDownRange(nSpin, 0, kSpinUpper);
    }
    return TRUE;
}

void CChatMainPage::DoDataExchange(CDataExchange* pDX) {
    CChatSettings& record = *m_pSettings;
    // Fail acts only the first time in an exchange, so when several fields are bad, the order of
    // these calls decides which one is reported.
    admin::DDX_SignedNumber(pDX, IDC_CHAT_MESSAGE_LIMIT, record.m_nMessageLimit, 1, kMaxNumber);
    DDX_Check(pDX, IDC_CHAT_ENABLED, record.m_bEnabled);
    DDX_Text(pDX, IDC_CHAT_LOG_TEMPLATE, record.m_strLogFileTemplate);
    // The length is tested here, with the exchange's own message, so CheckRecord looks only for an
    // empty name or a backslash.
    DDX_Text(pDX, IDC_CHAT_NAME, record.m_strServiceName, MAX_NAME);
    DDX_Number(pDX, IDC_CHAT_PORT, record.m_nPort, 0, kMaxNumber);
    DDX_Text(pDX, IDC_CHAT_DISPLAY_NAME, record.m_strDisplayName, platform::ui::EDIT_NO_LIMIT);
    DDX_Number(pDX, IDC_CHAT_PUSH_DURATION, record.m_nPushDuration, 0, kMaxNumber);
    DDX_Check(pDX, IDC_CHAT_UNLISTED, record.m_bUnlisted);
    DDX_Check(pDX, IDC_CHAT_LOOKUP, record.m_bLookupHostNames);
    DDX_Check(pDX, IDC_CHAT_COMPLETION_PORT, record.m_bUseCompletionPort);
    admin::DDX_SignedNumber(pDX, IDC_CHAT_CONNECTION_LIMIT, record.m_nConnectionLimit, 0,
                            kMaxNumber);
    // Takes the full DWORD range, unlike the other numbers: 4294967295 passes and 4294967296 is
    // refused. The spin still stops at kSpinUpper.
    DDX_Number(pDX, IDC_CHAT_TIMEOUT, record.m_nTimeout, 0, 0xFFFFFFFF);
    // After a failed field the record is not a complete new state, so it is neither checked nor
    // used as a snapshot.
    if (!pDX->Active()) {
        return;
    }
    if (!pDX->m_bSaveAndValidate) {
        // The page loads again whenever its tab is shown again, so the comparison starts from the
        // last showing. An earlier change is not lost by this, since the flag it set is never
        // cleared on this page.
        m_Snapshot = record;
        return;
    }
    LPCSTR pszMessage = nullptr;
    // The control's id doubles as the failure sign: anything but 0 names the control that gets the
    // focus.
    if (const int nId = CheckRecord(&pszMessage)) {
        pDX->Fail(nId, pszMessage);
        return;
    }
    if (record.DiffersInListeners(m_Snapshot) && GetSheet() != nullptr) {
        GetSheet()->m_bModified = TRUE;
    }
}

int CChatMainPage::CheckRecord(LPCSTR* ppszMessage) const {
    const CChatSettings& record = *m_pSettings;
    if (record.m_strServiceName.IsEmpty() || record.m_strServiceName.Find('\\') >= 0) {
        *ppszMessage = kChatNameInvalid;
        return IDC_CHAT_NAME;
    }
    // Without a configuration there are no other services to compare with, so only the form of the
    // name is checked.
    if (m_pConfig == nullptr) {
        return 0;
    }
    if (!record.m_strLogFileTemplate.IsEmpty() &&
        m_pConfig->FindByLogFileTemplate(record.m_strLogFileTemplate)) {
        *ppszMessage = kChatLogTemplateInUse;
        return IDC_CHAT_LOG_TEMPLATE;
    }
    if (m_pConfig->FindByName(record.m_strServiceName)) {
        *ppszMessage = kChatNameInUse;
        return IDC_CHAT_NAME;
    }
    // The address comes from the record, as this page has no control for it; a clash is therefore
    // shown at the port box.
    if (m_pConfig->FindByAddress(record.m_nPort, record.m_dwAddress)) {
        *ppszMessage = kChatAddressInUse;
        return IDC_CHAT_PORT;
    }
    return 0;
}
