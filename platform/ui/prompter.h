// The screen's prompter: the windowing layer's implementation of platform::Prompter
// (platform/prompter.h).
//
// Message boxes and file dialogs go through a Prompter, so that a test can put in one that
// answers as the test says (platform::ui::WindowSystem::SetPrompter). The screen's own
// prompter (CreateScreenPrompter) shows real message boxes and file dialogs. On a screen
// nobody sees (Qt's offscreen platform) it cannot wait for an answer: it writes the text to
// standard error and takes the safe answer at once (platform::SafeAnswer) and no file.
//
// Threads: the window thread only. A Prompter holds no state that another thread sees.
#pragma once

#include <memory>

#include "platform/prompter.h"
#include "platform/ui/window.h"

namespace platform::ui {

// The prompter of the screen in use (see above); needs the application object to exist.
std::unique_ptr<Prompter> CreateScreenPrompter();

}  // namespace platform::ui
