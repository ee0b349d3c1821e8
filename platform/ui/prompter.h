// Prompter: the questions the program puts to the person at the screen.
//
// Message boxes and file dialogs go through a Prompter, so that a test can put in one that
// answers as the test says (platform::ui::WindowSystem::SetPrompter). The windowing layer's
// own prompter (CreateScreenPrompter) shows real message boxes and file dialogs. On a screen
// nobody sees (Qt's offscreen platform) it cannot wait for an answer: it writes the text to
// standard error and takes the safe answer at once: OK for a box with OK only, No for a Yes/No
// question, Cancel for anything that can be cancelled, and no file.
//
// Threads: the window thread only. A Prompter holds no state that another thread sees.
#pragma once

#include <memory>

#include "platform/string.h"
#include "platform/types.h"
#include "platform/ui/window.h"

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

namespace platform::ui {

class Prompter {
  public:
    virtual ~Prompter() = default;

    // Shows pszText with the buttons and icon of nType over pParent (NULL: no owner) and
    // returns the button chosen: IDOK, IDCANCEL, IDYES or IDNO.
    virtual int MessageBox(Window* pParent, LPCSTR pszText, LPCSTR pszCaption, UINT nType) = 0;

    // Asks for a file to open (bOpen) or to save under. pszFilter is "Description (*.ext)"
    // entries separated by ";;", or NULL for all files. On TRUE strPath holds the chosen path;
    // it also gives the starting point.
    virtual BOOL GetFileName(Window* pParent, BOOL bOpen, LPCSTR pszTitle, LPCSTR pszFilter,
                             CString& strPath) = 0;
};

// The prompter of the screen in use (see above); needs the application object to exist.
std::unique_ptr<Prompter> CreateScreenPrompter();

}  // namespace platform::ui
