// The two window layers a sheet test runs against: the headless double
// (tests/support/headless_windows.h) and the real Qt windows on the offscreen platform, behind
// one interface of what the person does, so that one test body checks that both behave alike.
//
// A backend gives a parent window to open sheets and dialogs from, queues work for the
// innermost running DoModal (Later), and acts on windows as the person would: typing into an
// edit, clicking a button or a tab, Escape, the close box. Messages are answered and recorded
// by its ScriptedPrompter.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ui_automation.h"
#include "platform/ui/window_system.h"
#include "tests/support/headless_windows.h"
#include "tests/support/offscreen_application.h"
#include "tests/support/ui_doubles.h"

namespace admin_test {

namespace automation = platform::ui::automation;

class UiBackend {
  public:
    virtual ~UiBackend() = default;
    virtual const char* Name() const = 0;
    virtual platform::ui::WindowSystem& Windows() = 0;
    virtual test_support::ScriptedPrompter& Prompter() = 0;
    // A window that sheets and dialogs are opened from.
    platform::ui::Window* Parent() { return m_pParent.get(); }

    virtual void Later(std::function<void()> fn) = 0;
    virtual BOOL Type(platform::ui::Window* pWnd, int nId, LPCSTR pszText) = 0;
    virtual BOOL Click(platform::ui::Window* pWnd, int nId) = 0;
    virtual BOOL ClickTab(platform::ui::Window* pWnd, int nId, int nTab) = 0;
    virtual void PressEscape(platform::ui::Window* pWnd) = 0;
    virtual void PressCloseBox(platform::ui::Window* pWnd) = 0;

  protected:
    void MakeParent() {
        static const platform::ui::DialogItem kItems[] = {
            {platform::ui::ItemKind::Text, 0, "parent"}};
        static const platform::ui::DialogTemplate kTemplate = {1, "Parent", kItems, 1};
        m_pParent = Windows().CreateDialogWindow(kTemplate, &m_parentEvents, nullptr);
    }
    void DropParent() { m_pParent.reset(); }

  private:
    class NoEvents : public platform::ui::WindowEvents {};
    NoEvents m_parentEvents;
    std::unique_ptr<platform::ui::Window> m_pParent;
};

class HeadlessBackend final : public UiBackend {
  public:
    HeadlessBackend() { MakeParent(); }
    ~HeadlessBackend() override { DropParent(); }
    const char* Name() const override { return "Headless"; }
    platform::ui::WindowSystem& Windows() override { return m_windows; }
    test_support::ScriptedPrompter& Prompter() override { return m_windows.Prompter(); }
    void Later(std::function<void()> fn) override { m_windows.Later(std::move(fn)); }
    BOOL Type(platform::ui::Window* pWnd, int nId, LPCSTR pszText) override {
        test_support::HeadlessWindow* pWindow = Headless(pWnd, nId);
        return pWindow != nullptr && pWindow->Type(nId, pszText);
    }
    BOOL Click(platform::ui::Window* pWnd, int nId) override {
        test_support::HeadlessWindow* pWindow = Headless(pWnd, nId);
        return pWindow != nullptr && pWindow->Click(nId);
    }
    BOOL ClickTab(platform::ui::Window* pWnd, int nId, int nTab) override {
        test_support::HeadlessWindow* pWindow = Headless(pWnd, nId);
        return pWindow != nullptr && pWindow->ClickTab(nId, nTab);
    }
    void PressEscape(platform::ui::Window* pWnd) override {
        static_cast<test_support::HeadlessWindow*>(pWnd)->PressEscape();
    }
    void PressCloseBox(platform::ui::Window* pWnd) override {
        static_cast<test_support::HeadlessWindow*>(pWnd)->PressCloseBox();
    }

  private:
    static test_support::HeadlessWindow* Headless(platform::ui::Window* pWnd, int nId) {
        auto* pWindow = static_cast<test_support::HeadlessWindow*>(pWnd);
        return pWindow != nullptr ? pWindow->WindowOfItem(nId) : nullptr;
    }
    test_support::HeadlessWindowSystem m_windows;
};

class QtBackend final : public UiBackend {
  public:
    QtBackend() { MakeParent(); }
    ~QtBackend() override { DropParent(); }
    const char* Name() const override { return "Qt"; }
    platform::ui::WindowSystem& Windows() override { return m_windows; }
    test_support::ScriptedPrompter& Prompter() override { return m_windows.Prompter(); }
    void Later(std::function<void()> fn) override { automation::RunLater(0, std::move(fn)); }
    BOOL Type(platform::ui::Window* pWnd, int nId, LPCSTR pszText) override {
        return automation::TypeText(pWnd, nId, pszText);
    }
    BOOL Click(platform::ui::Window* pWnd, int nId) override {
        return automation::ClickButton(pWnd, nId);
    }
    BOOL ClickTab(platform::ui::Window* pWnd, int nId, int nTab) override {
        return automation::ClickTab(pWnd, nId, nTab);
    }
    void PressEscape(platform::ui::Window* pWnd) override { automation::PressEscape(pWnd); }
    void PressCloseBox(platform::ui::Window* pWnd) override { automation::PressCloseBox(pWnd); }

  private:
    test_support::TestWindowSystem m_windows;
};

inline std::unique_ptr<UiBackend> MakeBackend(const std::string& name) {
    if (name == "Qt") {
        return std::make_unique<QtBackend>();
    }
    return std::make_unique<HeadlessBackend>();
}

}  // namespace admin_test
