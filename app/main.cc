// portolan: the server program, with its main window.
//
//   portolan [--registry PATH] [--event-log PATH] [Qt options]
//
// The program runs the server inside its main window until Exit (or SIGINT / SIGTERM, which
// stop the server cleanly). Without a display it runs on Qt's offscreen platform. Exit status:
// 0 after a normal end (also for a later copy that handed over to the running one), 2 for
// wrong usage.
#include <iostream>
#include <string>
#include <vector>

#include "admin/server_properties_sheet.h"
#include "admin/tag_module_probe.h"
#include "base/event_log.h"
#include "http/http_startup.h"
#include "platform/event_log_path.h"
#include "platform/registry/registry.h"
#include "platform/svcctl.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_window_system.h"
#include "program/server_app.h"
#include "services/chat/chat_startup.h"
#include "services/proxy/proxy_startup.h"

namespace {

constexpr int kUsage = 2;

void PrintUsage(std::ostream& out) {
    out << "usage: portolan [--registry PATH] [--event-log PATH] [--help]\n"
           "\n"
           "Runs the Portolan server with its main window. Exit (or SIGINT, SIGTERM) stops the\n"
           "server and ends the program; one copy runs per registry, and a second start shows\n"
           "the running copy's window.\n"
           "\n"
           "  --registry PATH   the registry database holding the configuration (default:\n"
           "                    $PORTOLAN_REGISTRY, else "
        << platform::DefaultRegistryPath()
        << ")\n"
           "  --event-log PATH  the event log file (default: "
        << platform::DefaultEventLogPath()
        << ")\n"
           "  --help            show this text\n"
           "\n"
           "Without a display (no DISPLAY or WAYLAND_DISPLAY) the program runs offscreen.\n"
           "Edit the configuration with portolan-reg, e.g. portolan-reg import FILE.\n";
}

// The services that StartServer creates in this program.
void InstallServerHooks() {
    chat::InstallChatServiceHooks();
    http::InstallHttpServiceHooks();
    proxy::InstallProxyServiceHooks();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // The program re-run by the tag-module page to look into a module.
    if (const int nHelperStatus = admin::RunTagModuleHelper(args); nHelperStatus >= 0) {
        return nHelperStatus;
    }
    std::string error;
    if (!platform::TakeRegistryOption(args, error) || !platform::TakeEventLogOption(args, error)) {
        std::cerr << "portolan: " << error << "\n";
        PrintUsage(std::cerr);
        return kUsage;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            PrintUsage(std::cout);
            return 0;
        }
    }

    platform::ui::Application application(args);
    const std::vector<std::string> rest = application.RemainingArguments();
    if (rest.size() > 1) {
        std::cerr << "portolan: unknown argument: " << rest[1] << "\n";
        PrintUsage(std::cerr);
        return kUsage;
    }

    InstallServerHooks();
    // Configure opens the server-properties sheet.
    admin::InstallPropertiesSheet();
    // Error events and the listening sites are shown in the terminal as well.
    core::SetEventErrorsToStandardError(true);
    platform::ui::QtWindowSystem windows;
    platform::SystemctlServiceControl serviceControl;
    g_ServerApp.InitInstance(windows, serviceControl);
    return 0;
}
