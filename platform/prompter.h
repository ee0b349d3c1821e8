// platform::Prompter: how the program tells the person at the screen something, asks a
// question or asks for a file, without the caller knowing how it is shown.
//
// The one prompter interface of every layer. The windowing layer implements it
// (platform/ui/prompter.h: message boxes and file dialogs, or standard error offscreen), and
// its window system installs the prompter it uses here while it exists; tests install one
// that records the texts and answers as the test says. Code without a window of its own (the
// configuration's error reports) asks through ShowMessage; while no prompter is installed it
// returns the safe answer at once (SafeAnswer), so code that runs without a person (the
// server's threads, tools) is never held up by a question.
//
// Ownership: the installed prompter is not owned here; whoever installs it keeps it alive
// until it is replaced. The pointer is read and replaced atomically; the prompter itself is
// called on the thread that asks (the window thread, in the program).
#pragma once

#include "platform/string.h"
#include "platform/types.h"

// ---- message box types (buttons | icon | default button) ------------------------------------
constexpr UINT MB_OK = 0x00000000u;
constexpr UINT MB_OKCANCEL = 0x00000001u;
constexpr UINT MB_YESNOCANCEL = 0x00000003u;
constexpr UINT MB_YESNO = 0x00000004u;
constexpr UINT MB_ICONSTOP = 0x00000010u;
constexpr UINT MB_ICONQUESTION = 0x00000020u;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030u;
constexpr UINT MB_ICONINFORMATION = 0x00000040u;
constexpr UINT MB_DEFBUTTON2 = 0x00000100u;
constexpr UINT MB_TYPEMASK = 0x0000000Fu;
constexpr UINT MB_ICONMASK = 0x000000F0u;

// ---- the answers: dialog results and the two standard commands --------------------------------
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

namespace platform {

namespace ui {
class Window;
}  // namespace ui

class Prompter {
  public:
    virtual ~Prompter() = default;

    // Shows pszText with the buttons and icon of nType over pParent (NULL: no owner) and
    // returns the button chosen: IDOK, IDCANCEL, IDYES or IDNO.
    virtual int MessageBox(ui::Window* pParent, LPCSTR pszText, LPCSTR pszCaption, UINT nType) = 0;

    // Asks for a file to open (bOpen) or to save under. pszFilter is "Description (*.ext)"
    // entries separated by ";;", or NULL for all files. On TRUE strPath holds the chosen path;
    // it also gives the starting point.
    virtual BOOL GetFileName(ui::Window* pParent, BOOL bOpen, LPCSTR pszTitle, LPCSTR pszFilter,
                             CString& strPath) = 0;
};

// The answer that changes nothing, for a box nobody can answer: Cancel where the box has it,
// No for a Yes/No question, OK for a box with OK only.
int SafeAnswer(UINT nType);

// Installs pPrompter (NULL: none) and returns the one installed before.
Prompter* SetPrompter(Prompter* pPrompter);
Prompter* GetPrompter();

// A message box without an owner window through the installed prompter; without one, the
// safe answer.
int ShowMessage(LPCSTR pszText, LPCSTR pszCaption, UINT nType);

}  // namespace platform
