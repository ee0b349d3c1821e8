// The installed prompter.
#include "core/base/prompter.h"

#include <atomic>

namespace core {
namespace {

// Holds the process-wide prompter in an atomic pointer that Tell and Ask load on every call, so a
// replacement takes effect at the next call.
std::atomic<Prompter*> g_pPrompter{nullptr};

}  // namespace

Prompter* SetPrompter(Prompter* pPrompter) {
    return g_pPrompter.exchange(pPrompter);
}

Prompter* GetPrompter() {
    return g_pPrompter.load();
}

void Tell(Prompter::Kind kind, LPCSTR caption, LPCSTR text) {
    if (Prompter* pPrompter = GetPrompter()) {
        pPrompter->Tell(kind, caption, text);
    }
}

BOOL Ask(LPCSTR caption, LPCSTR text) {
    // Loaded once, so a concurrent SetPrompter cannot turn the pointer null between the check and
    // the call.
    Prompter* pPrompter = GetPrompter();
    return pPrompter != nullptr && pPrompter->Ask(caption, text);
}

}  // namespace core
