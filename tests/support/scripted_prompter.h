// ScriptedPrompter: a stand-in for the person at the screen (platform/prompter.h).
//
// It answers message boxes from a list (then with a default) and records every question with
// its caption, box type and owner window. File questions take the next path of m_paths (none
// left: the person cancels) and are counted in m_nFileQuestions. Install it as the process-wide
// prompter (platform::SetPrompter) or hand it to a window system. Header only and free of Qt,
// for every test executable. Not thread-safe: it belongs to the thread that asks.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/prompter.h"

namespace test_support {

class ScriptedPrompter final : public platform::Prompter {
  public:
    int MessageBox(platform::ui::Window* pParent, LPCSTR pszText, LPCSTR pszCaption,
                   UINT nType) override {
        m_parents.push_back(pParent);
        m_questions.emplace_back(pszText != nullptr ? pszText : "");
        m_captions.emplace_back(pszCaption != nullptr ? pszCaption : "");
        m_types.push_back(nType);
        if (m_answers.empty()) {
            return m_nDefaultAnswer;
        }
        const int nAnswer = m_answers.front();
        m_answers.pop_front();
        return nAnswer;
    }
    BOOL GetFileName(platform::ui::Window*, BOOL, LPCSTR, LPCSTR, CString& strPath) override {
        ++m_nFileQuestions;
        if (m_paths.empty()) {
            return FALSE;
        }
        strPath = m_paths.front().c_str();
        m_paths.pop_front();
        return TRUE;
    }

    void Clear() {
        m_questions.clear();
        m_captions.clear();
        m_types.clear();
        m_parents.clear();
    }

    std::deque<int> m_answers;
    std::deque<std::string> m_paths;
    int m_nFileQuestions = 0;
    int m_nDefaultAnswer = IDNO;
    std::vector<std::string> m_questions;
    std::vector<std::string> m_captions;
    std::vector<UINT> m_types;
    std::vector<platform::ui::Window*> m_parents;  // the owner window of each box
};
}  // namespace test_support
