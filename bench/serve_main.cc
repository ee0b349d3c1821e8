// portolan-serve: the server without a window (HTTP, chat and proxy services), for benchmarks and
// scripts.
//
//   portolan-serve --registry PATH [--event-log PATH]
//
// Starts the server on the configuration in the registry file PATH (every enabled site under
// HTTP\Sites and chat service under Chat\Services), prints one line "listening PORT" per
// instance, and runs until SIGINT or
// SIGTERM, then stops the server cleanly. The signals are blocked before any server thread
// starts and taken by the main thread with sigwait, so no handler runs inside a worker.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/change_counter.h"
#include "config/registry_keys.h"
#include "http/http_startup.h"
#include "platform/event_log_path.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_path.h"
#include "server/server_control.h"
#include "server/server_instance.h"
#include "services/chat/chat_startup.h"
#include "services/proxy/proxy_startup.h"
#include "ssl/ssl_install.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::string error;
    if (!platform::TakeRegistryOption(args, error)) {
        std::fprintf(stderr, "portolan-serve: %s\n", error.c_str());
        return 2;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--event-log" && i + 1 < args.size()) {
            platform::SetEventLogPath(args[++i]);
        } else {
            std::fprintf(stderr, "usage: portolan-serve --registry PATH [--event-log PATH]\n");
            return 2;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, ConfigurationKey, ChangeCounterValue);
    http::InstallHttpServiceHooks();
    proxy::InstallProxyServiceHooks();
    chat::InstallChatServiceHooks();
    security::ssl::InstallSslLayer();
    if (StartServer() != 0) {
        std::fprintf(stderr, "portolan-serve: the server is running already\n");
        return 1;
    }
    for (POSITION pos = g_ServerInstances.GetHeadPosition(); pos != nullptr;) {
        auto* pInstance = static_cast<CServerInstance*>(g_ServerInstances.GetNext(pos));
        std::printf("listening %u\n", pInstance->GetListenPort(FALSE));
        if (pInstance->GetListenPort(TRUE) != 0) {
            std::printf("secure %u\n", pInstance->GetListenPort(TRUE));
        }
    }
    std::fflush(stdout);

    int nSignal = 0;
    sigwait(&signals, &nSignal);
    StopServer();
    g_ConfigChangeCounter.Close();
    return 0;
}
