// CChatListPage: the first tab of the chat sheet: the chat configuration's services, one row
// each (the service's name, in list order), with Add, Edit and Remove as every record list has
// them (admin/record_list_page.h). A new service is proposed on the configuration's next free
// port (8000, or one above the largest), its secure port 500 above, and a connection time-out
// of 60 seconds, as the shipped example has it: with none, idle clients could hold every slot.
//
// EditSettings runs the chat record sheet on a working copy, with 7 tabs: the main page, the
// secure connections, the users, the groups, the variables with the chat level's built-in
// names, the start-up template and the access page (the form for services other than HTTP).
//
// The window thread only.
#pragma once

#include "admin/record_list_page.h"
#include "config/chat_settings.h"

constexpr int IDD_CHAT_LIST = 6600;
constexpr int IDC_CHAT_LIST = 6601;
constexpr int IDC_CHAT_ADD = 6602;
constexpr int IDC_CHAT_EDIT = 6603;
constexpr int IDC_CHAT_REMOVE = 6604;

constexpr char kChatRecordSheetCaption[] = "Chat Service";

class CChatListPage : public CRecordListPage<CChatServerConfig, CChatSettings> {
  public:
    static constexpr LONG NEW_MESSAGE_LIMIT = 100;
    static constexpr DWORD NEW_PUSH_DURATION = 300;
    static constexpr LONG NEW_CONNECTION_LIMIT = 15;
    static constexpr DWORD NEW_TIMEOUT = 60;
    static constexpr DWORD SECURE_PORT_OFFSET = 500;

    CChatListPage();

    int EditSettings(CChatSettings& record) override;

  protected:
    CString RowText(const CChatSettings& record) const override;
    void ProposeNew(CChatSettings& record) const override;
};
