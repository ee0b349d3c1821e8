// The screen's prompter on a screen nobody sees: the text goes to standard error and the
// answer is the one that changes nothing.
#include "platform/ui/prompter.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/offscreen_application.h"

namespace {

TEST(ScreenPrompterTest, OffscreenItTakesTheSafeAnswerAtOnce) {
    const auto pPrompter = platform::ui::CreateScreenPrompter();
    const struct {
        UINT nType;
        int nAnswer;
    } kCases[] = {{MB_OK, IDOK},    {MB_OK | MB_ICONSTOP, IDOK},        {MB_OKCANCEL, IDCANCEL},
                  {MB_YESNO, IDNO}, {MB_YESNO | MB_ICONQUESTION, IDNO}, {MB_YESNOCANCEL, IDCANCEL}};
    for (const auto& c : kCases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.nAnswer,
                  pPrompter->MessageBox(nullptr, "Stop the server?", "Portolan", c.nType))
            << c.nType;
        const std::string text = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, text.find("Portolan: Stop the server?")) << text;
    }
    CString strPath("/tmp/start");
    EXPECT_FALSE(pPrompter->GetFileName(nullptr, TRUE, "Open", nullptr, strPath));
    EXPECT_STREQ("/tmp/start", strPath);
}

}  // namespace
