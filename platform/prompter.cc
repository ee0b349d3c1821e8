// The installed prompter and the safe answer.
#include "platform/prompter.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<Prompter*> g_pPrompter{nullptr};

}  // namespace

// The icon and default-button bits are masked off first: MB_YESNO | MB_ICONQUESTION is 0x24, which
// masks to 4 and gives IDNO.
int SafeAnswer(UINT nType) {
    switch (nType & MB_TYPEMASK) {
        case MB_OKCANCEL:
        case MB_YESNOCANCEL:
            return IDCANCEL;
        case MB_YESNO:
            return IDNO;
        default:
            return IDOK;
    }
}

Prompter* SetPrompter(Prompter* pPrompter) {
    return g_pPrompter.exchange(pPrompter);
}

Prompter* GetPrompter() {
    return g_pPrompter.load();
}

int ShowMessage(LPCSTR pszText, LPCSTR pszCaption, UINT nType) {
    // Loaded once, so the null test and the call use the same pointer even when SetPrompter
    // replaces it in between.
    Prompter* pPrompter = GetPrompter();
    return pPrompter != nullptr ? pPrompter->MessageBox(nullptr, pszText, pszCaption, nType)
                                : SafeAnswer(nType);
}

}  // namespace platform
