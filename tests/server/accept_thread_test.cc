// Accept threads under faults: a listener short of descriptors says so once and takes the
// waiting connections as soon as descriptors come back.
#include "server/accept_thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/fault_scope.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"
#include "tests/support/wait_until.h"

namespace {

using platform::FaultKind;
using platform::FaultRule;
using test_support::FaultScope;
using test_support::LineService;
using test_support::LoopbackClient;
using test_support::WaitUntil;

class AcceptThreadTest : public test_support::LineServiceTest {};

TEST_F(AcceptThreadTest, TooManyOpenFilesIsLoggedOnceAndTheListenerRecovers) {
    CSiteSettings settings = test_support::LoopbackSettings();
    settings.m_bUseCompletionPort = FALSE;
    LineService* pService = MakeService(settings);
    ASSERT_EQ(0, pService->Start(0));
    ASSERT_NE(nullptr, pService->m_pAcceptThread);
    const UINT nPort = pService->GetListenPort(FALSE);
    const std::string kReport = "cannot accept connections for now (error 10024)";
    {
        LoopbackClient before;
        ASSERT_TRUE(before.Connect(nPort));
        EXPECT_EQ("before", before.Ask("ECHO before"));
    }
    for (int nSpell = 1; nSpell <= 2; ++nSpell) {
        FaultScope fault(
            {FaultKind::kAccept, EMFILE, 1, FaultRule::kEvery, pService->m_Listener.m_socket});
        // An accept already waiting in the kernel when the rule came may take the first
        // connection; every accept after it fails.
        LoopbackClient first, waiting;
        ASSERT_TRUE(first.Connect(nPort));
        ASSERT_TRUE(first.SendLine("ECHO first"));
        ASSERT_TRUE(WaitUntil([] { return FaultScope::Count(FaultKind::kAccept) >= 1; }));
        ASSERT_TRUE(waiting.Connect(nPort));  // queued by the kernel meanwhile
        ASSERT_TRUE(waiting.SendLine("ECHO waited"));
        // The accept thread goes on trying: several failures, one report per spell.
        ASSERT_TRUE(WaitUntil([] { return FaultScope::Count(FaultKind::kAccept) >= 3; }));
        EXPECT_EQ(nSpell, CountOccurrences(EventLogText(), kReport)) << EventLogText();
        std::string line;
        EXPECT_FALSE(waiting.ReadLine(&line, 20));

        fault.Disarm();  // descriptors come back
        ASSERT_TRUE(first.ReadLine(&line, 5000));
        EXPECT_EQ("first", line);
        ASSERT_TRUE(waiting.ReadLine(&line, 5000));
        EXPECT_EQ("waited", line);
        EXPECT_EQ(nSpell, CountOccurrences(EventLogText(), kReport)) << EventLogText();
    }
}

}  // namespace
