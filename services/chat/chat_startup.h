// Creating the chat service instances from the saved configuration at server start.
//
// CreateChatServices is the chat slot of core::ServerHooks (server/server_control.h): it
// loads the chat configuration (CChatServerConfig, config/chat_settings.h), makes one
// CChatService per enabled record, then installs the configuration's chat-wide users, groups
// and variables into g_ChatUsers, g_ChatGroups and g_ChatVariables and expands its start-up
// template once (config::InstallChatConfiguration); StartServer then starts the instances with
// the others. InstallChatServiceHooks puts it into the server's hooks and keeps the other slots.
//
// Runs on the thread that starts the server, like every hook.
#pragma once

class CTextBuffer;

namespace chat {

void CreateChatServices(CTextBuffer* pOut);
void InstallChatServiceHooks();

}  // namespace chat
