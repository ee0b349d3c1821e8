// CChatListPage and its chat record sheet.
#include "admin/chat_list_page.h"

#include <iterator>

#include "admin/chat_main_page.h"
#include "admin/nested_sheet.h"
#include "admin/shared_pages.h"
#include "admin/site_access_page.h"
#include "admin/ssl_property_page.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

// Supplies what the shared record list needs for chat services: the text of a row, the first
// values of a new record and the sheet that edits one. In EditSettings all tabs work on one local
// copy, and the caller's record is written only by the callback handed to RunNestedSheet.
const DialogItem kItems[] = {
    {ItemKind::Text, 0, "Chat services:", 0, 0},
    {ItemKind::ListBox, IDC_CHAT_LIST, nullptr, 1, 0},
    {ItemKind::Button, IDC_CHAT_ADD, "&Add..."},
    {ItemKind::Button, IDC_CHAT_EDIT, "&Edit..."},
    {ItemKind::Button, IDC_CHAT_REMOVE, "&Remove"},
};
const platform::ui::DialogTemplate kTemplate = {IDD_CHAT_LIST, "Chat Services", kItems,
                                                static_cast<int>(std::size(kItems))};

}  // namespace

CChatListPage::CChatListPage()
    : CRecordListPage(kTemplate, {IDC_CHAT_LIST, IDC_CHAT_ADD, IDC_CHAT_EDIT, IDC_CHAT_REMOVE},
                      {}) {}

CString CChatListPage::RowText(const CChatSettings& record) const {
    return record.m_strServiceName;
}

void CChatListPage::ProposeNew(CChatSettings& record) const {
    const DWORD port = static_cast<DWORD>(m_pConfig->GetNextFreePort());
    record.m_nPort = port;
    record.m_nMessageLimit = NEW_MESSAGE_LIMIT;
    record.m_nPushDuration = NEW_PUSH_DURATION;
    record.m_bEnabled = TRUE;
    record.m_dwAddress = 0;
    record.m_bLookupHostNames = FALSE;
    record.m_nConnectionLimit = NEW_CONNECTION_LIMIT;
    record.m_nTimeout = NEW_TIMEOUT;
    record.m_bSecure = FALSE;
    record.m_bSecureOnly = FALSE;
    // Derived from the same proposal as the plain port, so 8000 gives 8500 and 8001 gives 8501.
    record.m_nSecurePort = port + SECURE_PORT_OFFSET;
}

int CChatListPage::EditSettings(CChatSettings& record) {
    CChatSettings working;
    working.SetDefaults();
    // A page's save exchange also runs when the person merely changes tabs, so the pages write
    // into this copy and a later Cancel can still leave record as it was.
    working = record;
    CChatMainPage main;
    main.m_pSettings = &working;
    main.m_pConfig = m_pConfig;
    admin::SslPropertyPage secure(&working);
    admin::UserGroupPages accounts(working);
    admin::ScriptPages scripts(working, config::VariableLevel::kChat);
    CSiteAccessPage access(IDD_SITE_ACCESS);
    access.m_pSettings = &working;
    // Gives the access page the test that the main page makes on its own save, with the same
    // message; nullptr means that the address and port are free.
    access.m_AddressInUse = [this](DWORD dwPort, DWORD dwAddress) -> LPCSTR {
        return m_pConfig->FindByAddress(dwPort, dwAddress) ? kChatAddressInUse : nullptr;
    };
    // The order in the braces is the tab order. The pages are locals of this function, so they
    // live just as long as the sheet runs.
    return admin::RunNestedSheet(*this, kChatRecordSheetCaption,
                                 {&main, &secure, &accounts.users, &accounts.groups,
                                  &scripts.variables, &scripts.startupTemplate, &access},
                                 [&]() { record = working; });
}
