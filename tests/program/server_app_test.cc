// CServerApp::InitInstance: one copy per registry, and the start-up of the first copy.
//
// The first copy runs in the test process. A later copy is either a second InitInstance in the
// test process (while the test holds the claim) or the real program, started as a child
// process on the same registry, so the request to show the window crosses processes as it
// does for a person starting the program twice.
#include "program/server_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "config/registry_keys.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui_automation.h"
#include "program/main_dialog.h"
#include "program/windows_version.h"
#include "server/server_control.h"
#include "tests/support/child_program.h"
#include "tests/support/line_service.h"
#include "tests/support/offscreen_application.h"
#include "tests/support/temp_registry.h"
#include "tests/support/ui_doubles.h"

namespace {

namespace automation = platform::ui::automation;
using test_support::LineServiceTest;
using test_support::ScopedKey;
using test_support::TestWindowSystem;

constexpr char kAlreadyRunningText[] = "Another copy of the program is already running";

std::string ProgramPath() {
    return app_test::BuiltProgram("portolan");
}

// The program, started on the test's registry (a later copy of the one in the test).
class ChildProgram : public app_test::ChildProgram {
  public:
    ChildProgram(const std::string& registryPath, const std::string& directory)
        : app_test::ChildProgram(
              ProgramPath(),
              {"--registry", registryPath, "--event-log", directory + "/child-events.log"},
              directory) {}
    int WaitWhileServing(int nMs) { return Wait(nMs, true); }
};

class ServerAppTest : public LineServiceTest {
  protected:
    ServerAppTest() {
        PlanServices({test_support::LoopbackSettings()});
        // The configuration root key exists, so the change counter has a value to write.
        ScopedKey key;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, key.Out()));
    }
    ~ServerAppTest() override { g_pfnShellNotifyIcon = nullptr; }

    std::string LockPath() const { return core::InstanceLockPath(m_registry.DatabasePath()); }

    static bool HasChangeCounterValue() {
        ScopedKey key;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, key.Out()) != ERROR_SUCCESS) {
            return false;
        }
        DWORD dwValue = 0;
        DWORD cbValue = sizeof dwValue;
        return RegQueryValueExA(key, ChangeCounterValue, nullptr, nullptr,
                                reinterpret_cast<BYTE*>(&dwValue), &cbValue) == ERROR_SUCCESS;
    }

    test_support::FakeServiceControl m_services;
};

TEST_F(ServerAppTest, TheLockBelongsToTheRegistry) {
    EXPECT_EQ(m_registry.DatabasePath() + ".instance", LockPath());
    // A relative registry path names the same lock from wherever the program starts.
    char szDirectory[4096];
    ASSERT_NE(nullptr, getcwd(szDirectory, sizeof szDirectory));
    EXPECT_EQ(std::string(szDirectory) + "/state/r.db.instance",
              core::InstanceLockPath("state/r.db"));
    TestWindowSystem windows;
    auto pFirst = windows.ClaimInstance(LockPath());
    EXPECT_TRUE(pFirst->IsFirstCopy());
    EXPECT_FALSE(windows.ClaimInstance(LockPath())->IsFirstCopy());
    // Another registry has a lock of its own.
    EXPECT_TRUE(
        windows.ClaimInstance(core::InstanceLockPath(Directory() + "/other.db"))->IsFirstCopy());
}

TEST_F(ServerAppTest, FirstCopyRunsTheServerInsideItsWindowUntilExit) {
    TestWindowSystem windows;
    CServerApp app;
    bool bScriptRan = false;
    automation::RunLater(0, [&]() {
        ASSERT_TRUE(automation::ProcessEvents(10000, [&]() {
            return app.m_pMainWnd != nullptr && app.m_pMainWnd->GetWindow() != nullptr &&
                   app.m_pMainWnd->GetWindow()->IsIconic();
        }));
        bScriptRan = true;
        EXPECT_TRUE(IsServerRunning());
        EXPECT_TRUE(HasChangeCounterValue());
        EXPECT_EQ(0x400, g_wWindowsVersion);
        // No notification area offscreen.
        EXPECT_EQ(nullptr, g_pfnShellNotifyIcon);
        EXPECT_TRUE(automation::ClickButton(app.m_pMainWnd->GetWindow(), IDOK));
    });
    EXPECT_FALSE(app.InitInstance(windows, m_services));
    EXPECT_TRUE(bScriptRan);
    EXPECT_FALSE(IsServerRunning());
    EXPECT_EQ(nullptr, app.m_pMainWnd);
    // The claim went with the program.
    EXPECT_TRUE(windows.ClaimInstance(LockPath())->IsFirstCopy());
}

TEST_F(ServerAppTest, LaterCopyWithoutAWindowToShowSaysSoAndTouchesNothing) {
    TestWindowSystem windows;
    auto pFirst = windows.ClaimInstance(LockPath());  // a first copy that has no window yet
    ASSERT_TRUE(pFirst->IsFirstCopy());
    CServerApp app;
    EXPECT_FALSE(app.InitInstance(windows, m_services));
    ASSERT_EQ(1u, windows.Prompter().m_questions.size());
    EXPECT_NE(std::string::npos, windows.Prompter().m_questions[0].find(kAlreadyRunningText));
    EXPECT_EQ(MB_OK, windows.Prompter().m_types[0]);
    EXPECT_FALSE(IsServerRunning());
    EXPECT_FALSE(HasChangeCounterValue());
}

TEST_F(ServerAppTest, SecondProgramShowsTheFirstCopysWindow) {
    TestWindowSystem windows(true);  // the first copy hides itself into the notification area
    CServerApp app;
    int nChildStatus = -2;
    std::string childErrors;
    automation::RunLater(0, [&]() {
        platform::ui::Window* pWnd = nullptr;
        ASSERT_TRUE(automation::ProcessEvents(10000, [&]() {
            pWnd = app.m_pMainWnd != nullptr ? app.m_pMainWnd->GetWindow() : nullptr;
            return pWnd != nullptr && !pWnd->IsWindowVisible();
        }));
        ChildProgram child(m_registry.DatabasePath(), Directory());
        ASSERT_TRUE(child.Started()) << ProgramPath();
        nChildStatus = child.WaitWhileServing(20000);
        childErrors = child.ErrorText();
        EXPECT_TRUE(pWnd->IsWindowVisible());
        EXPECT_TRUE(IsServerRunning());
        EXPECT_TRUE(automation::ClickButton(pWnd, IDOK));
    });
    app.InitInstance(windows, m_services);
    EXPECT_EQ(0, nChildStatus) << childErrors;
    EXPECT_EQ(std::string::npos, childErrors.find(kAlreadyRunningText)) << childErrors;
    // The handing over is said on standard error.
    EXPECT_NE(std::string::npos, childErrors.find("that copy shows its window")) << childErrors;
    EXPECT_FALSE(IsServerRunning());
}

TEST_F(ServerAppTest, SecondProgramWithoutAWindowToShowShowsTheMessage) {
    TestWindowSystem windows;
    auto pFirst = windows.ClaimInstance(LockPath());
    pFirst->ListenForShowRequests([]() { return FALSE; });  // not showing anything yet
    ChildProgram child(m_registry.DatabasePath(), Directory());
    ASSERT_TRUE(child.Started()) << ProgramPath();
    EXPECT_EQ(0, child.WaitWhileServing(20000));
    // Offscreen, the message goes to standard error.
    EXPECT_NE(std::string::npos, child.ErrorText().find(kAlreadyRunningText)) << child.ErrorText();
}

}  // namespace
