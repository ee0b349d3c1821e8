// The Qt application of a test program that uses windows, on the offscreen platform.
//
// Including this header registers a GoogleTest environment that sets QT_QPA_PLATFORM=offscreen
// and makes the program's Application (platform/ui/application.h) before the first test, and
// destroys it after the last one. With PORTOLAN_TEST_ON_DISPLAY set, the platform is left as
// the environment gives it (for pictures of windows taken under Xvfb). Only for test programs
// linked with the windowing layer (test_app, test_ui). Header only: the test support library itself
// stays free of Qt.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/application.h"

namespace test_support {

class OffscreenApplicationEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        if (getenv("PORTOLAN_TEST_ON_DISPLAY") == nullptr) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        m_pApplication =
            std::make_unique<platform::ui::Application>(std::vector<std::string>{"test"});
    }
    void TearDown() override { m_pApplication.reset(); }

  private:
    std::unique_ptr<platform::ui::Application> m_pApplication;
};

inline ::testing::Environment* const g_pOffscreenApplication =
    ::testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment);

}  // namespace test_support
