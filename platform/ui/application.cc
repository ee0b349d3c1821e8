// Application: the QApplication of the program.
#include "platform/ui/application.h"

#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <cstdlib>

namespace platform::ui {

namespace {

// Sets up Qt for the process and keeps alive what it needs. The Application constructor copies the
// arguments, builds a C-style argv over the copies, picks a screen and creates the QApplication.
// An empty environment variable counts as unset.
bool IsSet(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr && *pszValue != '\0';
}

}  // namespace

void ChooseScreen() {
    if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

BOOL IsScreenOffscreen() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

struct Application::Impl {
    explicit Impl(const std::vector<std::string>& args) : strings(args) {
        if (strings.empty()) {
            strings.push_back("portolan");
        }
        // These pointers refer into the strings, which must not be changed or reallocated
        // afterwards.
        for (std::string& s : strings) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        argc = static_cast<int>(strings.size());
        // Must precede the QApplication, which reads QT_QPA_PLATFORM while being constructed.
        ChooseScreen();
        app = std::make_unique<QApplication>(argc, argv.data());
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Qt keeps references to argc and argv for the application's life.
    std::vector<std::string> strings;
    std::vector<char*> argv;
    int argc = 0;
    // Declared last so that it is destroyed first, while argc and argv still exist.
    std::unique_ptr<QApplication> app;
};

Application::Application(const std::vector<std::string>& args)
    : m_pImpl(std::make_unique<Impl>(args)) {}

Application::~Application() = default;

std::vector<std::string> Application::RemainingArguments() const {
    std::vector<std::string> rest;
    // Qt lowers argc and compacts argv when it removes its own options.
    for (int i = 0; i < m_pImpl->argc; ++i) {
        rest.emplace_back(m_pImpl->argv[i]);
    }
    return rest;
}

}  // namespace platform::ui
