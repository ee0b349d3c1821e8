// The question after a confirmed remote change and what reaches the service, on the fake
// service control: a table of the service's states and the answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/remote_service.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/ui_doubles.h"

namespace {

// Each row gets its own prompter and control, so the recorded questions, queries and commands
// belong to that row alone.
TEST(RemoteServiceQuestion, OnlyARunningServiceIsPausedAndContinued) {
    const struct {
        const char* pszName;
        BOOL bReachable;
        DWORD dwState;
        int nAnswer;
        std::vector<std::string> commands;
        bool bMessage;  // the failure message after the question
    } kCases[] = {
        {"running", TRUE, SERVICE_RUNNING, IDYES, {"pause", "continue"}, false},
        {"stopped", TRUE, SERVICE_STOPPED, IDYES, {}, true},
        {"query fails", FALSE, SERVICE_RUNNING, IDYES, {}, true},
        {"paused", TRUE, SERVICE_PAUSED, IDYES, {}, false},
        {"pause pending", TRUE, SERVICE_PAUSE_PENDING, IDYES, {}, false},
        {"start pending", TRUE, SERVICE_START_PENDING, IDYES, {}, false},
        {"No", TRUE, SERVICE_RUNNING, IDNO, {}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        test_support::ScriptedPrompter prompter;
        prompter.m_answers = {c.nAnswer};
        // SetPrompter hands back the prompter it replaces. That one is put back right after the
        // call and before the checks, because this prompter lives on the loop's stack and a
        // failing ASSERT leaves the test at once.
        platform::Prompter* pOld = platform::SetPrompter(&prompter);
        test_support::FakeServiceControl control;
        control.m_bReachable = c.bReachable;
        control.m_dwState = c.dwState;
        admin::OfferRemoteServiceReload(nullptr, control, "portolan.service", "build-7");
        platform::SetPrompter(pOld);
        EXPECT_EQ(c.commands, control.m_commands);
        // The question counts as one and the failure message as a second, so a stopped service
        // gives 2. The check is fatal because m_types[0] is read next.
        ASSERT_EQ(c.bMessage ? 2u : 1u, prompter.m_questions.size());
        EXPECT_EQ(MB_YESNO | MB_ICONQUESTION, prompter.m_types[0]);
        // A No ends the matter before the service is even queried.
        EXPECT_EQ(c.nAnswer == IDYES ? 1u : 0u, control.m_queries.size());
        if (!control.m_queries.empty()) {
            EXPECT_EQ("build-7/portolan.service", control.m_queries[0]);
        }
    }
}

}  // namespace
