// Application: the program's Qt application object and the choice of screen.
//
// The program runs one QApplication for its whole life. Before it is made, ChooseScreen picks
// Qt's offscreen platform when no display is there (neither DISPLAY nor WAYLAND_DISPLAY is set
// and QT_QPA_PLATFORM does not name a platform), so the program and its tests run on machines
// without a screen. The application never quits because its last window closed: the main
// window hides itself into the notification area, and only the program's Exit ends the loop
// (quit-on-last-window is off).
//
// Ownership: an Application owns the QApplication and the argument strings Qt keeps pointers
// to. One Application at a time per process; the window thread is the thread that made it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::ui {

// Sets QT_QPA_PLATFORM=offscreen when there is no display and no platform was named.
void ChooseScreen();

// TRUE when the application runs on a screen nobody sees (the offscreen or minimal platform).
BOOL IsScreenOffscreen();

class Application {
  public:
    // args[0] is the program name. Qt takes out the options it knows (-platform, ...).
    explicit Application(const std::vector<std::string>& args);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The arguments Qt left, args[0] first.
    std::vector<std::string> RemainingArguments() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace platform::ui
