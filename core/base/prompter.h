// core::Prompter: how code below the windowing layer tells the person at the program something
// or asks a yes/no question, without knowing about windows.
//
// The windowed program installs its implementation (message boxes) with SetPrompter when it
// starts; tests install one that records the texts and answers as the test says. While none is
// installed, Tell does nothing and Ask answers no, so code that runs without a person (the
// server's threads, tools) is never held up by a question.
//
// The installed prompter is not owned here; whoever installs it keeps it alive until it is
// replaced. The pointer is read and replaced atomically; the prompter itself is called on the
// thread that asks (the window thread, in the program).
#pragma once

#include "platform/types.h"

namespace core {

class Prompter {
  public:
    enum class Kind { kInformation, kWarning, kError };

    virtual ~Prompter() = default;
    // Shows text under caption; returns when the person has acknowledged it.
    virtual void Tell(Kind kind, LPCSTR caption, LPCSTR text) = 0;
    // Asks a yes/no question; TRUE for yes.
    virtual BOOL Ask(LPCSTR caption, LPCSTR text) = 0;
};

// Installs pPrompter (NULL: none) and returns the one installed before.
Prompter* SetPrompter(Prompter* pPrompter);
Prompter* GetPrompter();

// Through the installed prompter, if any.
void Tell(Prompter::Kind kind, LPCSTR caption, LPCSTR text);
BOOL Ask(LPCSTR caption, LPCSTR text);

}  // namespace core
