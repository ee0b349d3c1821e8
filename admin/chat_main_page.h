// CChatMainPage: the first tab of the chat record sheet: the name, access-log template, port,
// limits and switches of one chat service.
//
// Saving refuses, in this order: a name that is empty, holds a backslash or is longer than a
// registry key name may be (255 characters: the chat save would refuse the whole configuration
// after every sheet was confirmed); an access-log template that another service has (not
// empty, case ignored: two services never write one log); a name that another service has
// (case ignored); a port and address of another enabled service (also when this one is
// disabled). The record being edited is out of the list while its sheet is open. Loading takes
// a snapshot; saving marks the sheet when a value that only a restart applies differs from it.
//
// Ownership: the pointers are the sheet owner's. The window thread only.
#pragma once

#include "admin/property_page.h"
#include "config/chat_settings.h"

constexpr int IDD_CHAT_MAIN = 6700;
constexpr int IDC_CHAT_MESSAGE_LIMIT = 6701;
constexpr int IDC_CHAT_MESSAGE_LIMIT_SPIN = 6702;
constexpr int IDC_CHAT_ENABLED = 6703;
constexpr int IDC_CHAT_LOG_TEMPLATE = 6704;
constexpr int IDC_CHAT_NAME = 6705;
constexpr int IDC_CHAT_PORT = 6706;
constexpr int IDC_CHAT_PORT_SPIN = 6707;
constexpr int IDC_CHAT_DISPLAY_NAME = 6708;
constexpr int IDC_CHAT_PUSH_DURATION = 6709;
constexpr int IDC_CHAT_PUSH_DURATION_SPIN = 6710;
constexpr int IDC_CHAT_UNLISTED = 6711;
constexpr int IDC_CHAT_LOOKUP = 6712;
constexpr int IDC_CHAT_COMPLETION_PORT = 6713;
constexpr int IDC_CHAT_CONNECTION_LIMIT = 6714;
constexpr int IDC_CHAT_CONNECTION_LIMIT_SPIN = 6715;
constexpr int IDC_CHAT_TIMEOUT = 6716;
constexpr int IDC_CHAT_TIMEOUT_SPIN = 6717;

constexpr char kChatNameInvalid[] =
    "A chat service needs a name of at most 255 characters without a backslash.";
constexpr char kChatLogTemplateInUse[] = "Another chat service already uses this log file name.";
constexpr char kChatNameInUse[] = "Another chat service already has this name.";
constexpr char kChatAddressInUse[] = "Another chat service already uses this address and port.";

class CChatMainPage : public CPropertyPage {
  public:
    static constexpr int MAX_NAME = 255;

    CChatMainPage();

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    CChatSettings* m_pSettings = nullptr;
    CChatServerConfig* m_pConfig = nullptr;
    CChatSettings m_Snapshot;

  private:
    // The first failed check of a save: the control and the message; 0 when all passed.
    int CheckRecord(LPCSTR* ppszMessage) const;
};
