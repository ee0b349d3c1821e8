// Creating the chat instances at server start.
#include "services/chat/chat_startup.h"

#include "base/thread_heap.h"
#include "config/chat_settings.h"
#include "config/global_config.h"
#include "config/registry_keys.h"
#include "platform/registry/registry.h"
#include "server/server_control.h"
#include "services/chat/chat_default_variables.h"
#include "services/chat/chat_service.h"
#include "tags/tag_modules.h"

namespace chat {

void CreateChatServices(CTextBuffer* pOut) {
    CThreadHeapScope heap(0);  // instances and the installed tables outlive the thread's heap
    CChatServerConfig configuration;
    if (!configuration.Load(HKEY_LOCAL_MACHINE, ChatKey, TRUE)) {
        return;
    }
    for (POSITION pos = configuration.GetHeadPosition(); pos != nullptr;) {
        const CChatSettings& record = configuration.GetNext(pos);
        if (record.m_bEnabled) {
            new CChatService(&record);  // the instance list holds it from now on
        }
    }
    config::InstallChatConfiguration(configuration, pOut);
}

void InstallChatServiceHooks() {
    InstallChatDefaultVariables();
    core::ServerHooks hooks = core::GetServerHooks();
    hooks.pfnCreateChatServices = &CreateChatServices;
    hooks.pHandlerModules = &tags::TagModules();
    core::SetServerHooks(hooks);
}

}  // namespace chat
