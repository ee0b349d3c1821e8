// The chat instance: made by the server's start from a saved record in both serving models,
// its failed start, its stop with many waiting pages and a racing post, and the wait for new
// messages while the port thread goes on serving.
#include "services/chat/chat_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/global_config.h"
#include "config/registry_keys.h"
#include "fibers/completion_port.h"
#include "fibers/fiber_pool.h"
#include "platform/registry/registry.h"
#include "platform/time.h"
#include "server/server_control.h"
#include "server/status_block.h"
#include "services/chat/chat_names.h"
#include "services/chat/chat_startup.h"
#include "tests/services/chat/chat_test_support.h"
#include "tests/support/wait_until.h"

namespace {

using chat_test::ChatRecord;
using chat_test::ChatTest;
using chat_test::Form;
using Outcome = CChatService::WaitOutcome;
using test_support::LoopbackClient;
using test_support::WaitUntil;

CChatService* FindChat() {
    for (POSITION pos = g_ServerInstances.GetHeadPosition(); pos != nullptr;) {
        auto* pInstance = static_cast<CServerInstance*>(g_ServerInstances.GetNext(pos));
        if (pInstance->GetServiceKind() == CChatService::SERVICE_KIND) {
            return static_cast<CChatService*>(pInstance);
        }
    }
    return nullptr;
}

void SetConfigurationDword(LPCSTR pszName, DWORD dwValue) {
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, &hKey));
    RegSetValueExA(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), 4);
    RegCloseKey(hKey);
}

bool FibersAvailable() {
    ResolveFiberFunctions();
    ResolveCompletionPortFunctions();
    return g_bFibersAvailable && g_bCompletionPortAvailable;
}

// ---- start and stop with the server, in both models -----------------------------------------

class ChatServerTest : public ChatTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChatServerTest, TheServerStartsAndStopsASavedChatRecord) {
    const bool bCompletionPort = GetParam();
    if (bCompletionPort && !FibersAvailable()) {
        GTEST_SKIP() << "this build has no fibers";
    }
    SetConfigurationDword(WorkerThreadsValue, bCompletionPort ? 2 : 0);
    const std::string strName = "Chat<script>" + std::string(70, 'x');
    CChatServerConfig saved;
    CChatSettings record = ChatRecord(strName.c_str());
    record.m_bUseCompletionPort = bCompletionPort;
    record.m_strStartupTemplate = "%chat_greeting%";
    saved.AddTail(record);
    CChatSettings disabled = ChatRecord("disabled");
    disabled.m_bEnabled = FALSE;
    saved.AddTail(disabled);
    saved.m_Variables.SetText("chat_greeting", "hello");
    ASSERT_TRUE(saved.Save(HKEY_LOCAL_MACHINE, ChatKey));

    chat::InstallChatServiceHooks();
    ASSERT_EQ(0, StartServer());
    CChatService* pChat = FindChat();
    ASSERT_NE(nullptr, pChat);
    EXPECT_EQ(1, g_ServerInstances.GetCount());  // the disabled record makes none
    const std::string strShown = "Chat&lt;script&gt;" + std::string(70, 'x');
    EXPECT_EQ(strShown, pChat->GetServiceName().Str());
    ASSERT_NE(nullptr, pChat->m_pStatus);
    EXPECT_EQ(strShown.substr(0, 63), std::string(pChat->m_pStatus->m_szServiceName));
    EXPECT_EQ(2, pChat->m_pStatus->m_nServiceKind);
    EXPECT_NE(nullptr, pChat->m_Messages.m_hHeap);
    EXPECT_NE(std::string::npos, EventLogText().find("Chat service " + strShown + " started."));

    // The site scope reaches the chat-wide variables and holds the site variables.
    CTextBuffer out(0, 0);
    const char text[] = "%chat_greeting%|%chat_name%|%chat_message_limit%|%chat_push_duration%";
    pChat->m_Variables.Expand(&out, text, static_cast<int>(std::strlen(text)));
    EXPECT_EQ("hello|" + strShown + "|50|300", std::string(out.View()));

    // A connection is answered with the chat's pages.
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(pChat->GetListenPort(FALSE)));
    client.Send("GET /enter HTTP/1.0\r\n\r\n");
    EXPECT_EQ(0u, client.ReadAll(5000).find("HTTP/1.0 200 OK\r\n"));

    CChatForm form = Form("ann", "hello");
    pChat->Post(form, nullptr);
    EXPECT_EQ(1, pChat->m_Messages.GetCount());
    ASSERT_EQ(0, StopServer());
    EXPECT_NE(std::string::npos, EventLogText().find("Chat service " + strShown + " stopped."));
    SetConfigurationDword(WorkerThreadsValue, 1);
}

INSTANTIATE_TEST_SUITE_P(BothModels, ChatServerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "CompletionPort" : "Threads";
                         });

TEST_F(ChatTest, AFailedStartIsReturnedAndItsStopWritesNoEvent) {
    CChatService* pFirst = MakeChat(ChatRecord("first"));
    ASSERT_EQ(0, pFirst->Start(0));
    CChatSettings record = ChatRecord("second");
    record.m_nPort = pFirst->GetListenPort(FALSE);
    CChatService* pSecond = MakeChat(record);
    EXPECT_NE(0, pSecond->Start(1));  // the port is in use
    EXPECT_EQ(nullptr, pSecond->m_Messages.m_hHeap);
    EXPECT_EQ(0, pSecond->Stop());
    pFirst->Stop();
    const std::string events = EventLogText();
    EXPECT_NE(std::string::npos, events.find("Chat service first stopped."));
    EXPECT_EQ(std::string::npos, events.find("Chat service second"));
}

// The terminal's "serving" lines: the chat's entry page on its plain listener, the secure
// form (the base class's) on a secure one.
TEST_F(ChatTest, DescribesItsListenersForTheServingLines) {
    CChatService* pChat = MakeChat(ChatRecord("Lobby"));
    EXPECT_EQ("chat Lobby at http://127.0.0.1:8000/enter",
              pChat->DescribeListener("127.0.0.1:8000", FALSE));
    EXPECT_EQ("SSL 2.0 on 127.0.0.1:8443", pChat->DescribeListener("127.0.0.1:8443", TRUE));
}

// ---- the stop and the waits on the fibers of one port thread ---------------------------------

class ChatOnFibersTest : public ChatTest {
  protected:
    void SetUp() override {
        if (!FibersAvailable()) {
            GTEST_SKIP() << "this build has no fibers";
        }
        ASSERT_TRUE(StartFiberScheduler(1, 0, &ConnectionFiberProc));
    }
    void TearDown() override { StopFiberScheduler(); }
};

struct PageWait {
    CChatService* pChat = nullptr;
    CConnectionStream* pConn = nullptr;
    ULONGLONG nSeen = 0;
    ULONGLONG nDeadline = core::GenerationSignal::kNoDeadline;
    std::atomic<bool> bDone{false};
    std::atomic<Outcome> outcome{Outcome::kStopped};

    static void Run(void* p) {
        auto* pWait = static_cast<PageWait*>(p);
        pWait->outcome =
            pWait->pChat->WaitForNewMessages(pWait->nSeen, pWait->pConn, pWait->nDeadline);
        pWait->bDone = true;
    }
};

TEST_F(ChatOnFibersTest, TheStopEndsTwoHundredWaitsAndARacingPostReturns) {
    CChatService* pChat = MakeChat(ChatRecord("stopping"));
    ASSERT_EQ(0, pChat->Start(0));
    std::vector<PageWait> waits(200);
    for (PageWait& wait : waits) {
        wait.pChat = pChat;
        wait.nSeen = pChat->GetMessageGeneration();
        wait.nDeadline = GetTickCount64() + 60000;
        ASSERT_TRUE(core::RunOnFiber(&PageWait::Run, &wait, 0));
    }
    ASSERT_TRUE(WaitUntil([&] { return pChat->m_NewMessage.GetWaiterCount() == 200; }));
    std::atomic<bool> bPosting{true};
    std::atomic<int> nPosts{0};
    std::thread poster([&] {
        while (bPosting) {
            CChatForm form = Form("ann", "racing");
            pChat->Post(form, nullptr);
            ++nPosts;
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return nPosts > 0; }));
    // The posts end some waits, the stop the others; a wait that starts after the stop ends at
    // once, and the poster's posts return all along.
    EXPECT_EQ(0, pChat->Stop());
    for (PageWait& wait : waits) {
        ASSERT_TRUE(WaitUntil([&] { return wait.bDone.load(); }));
    }
    PageWait late;
    late.pChat = pChat;
    late.nSeen = pChat->GetMessageGeneration();
    ASSERT_TRUE(core::RunOnFiber(&PageWait::Run, &late, 0));
    ASSERT_TRUE(WaitUntil([&] { return late.bDone.load(); }));
    EXPECT_EQ(Outcome::kClosed, late.outcome.load());
    bPosting = false;
    poster.join();  // posts after the stop return (dropped)
    EXPECT_EQ(0, pChat->m_Messages.GetCount());
    EXPECT_EQ(0, pChat->m_NewMessage.GetWaiterCount());
}

TEST_F(ChatOnFibersTest, AllWaitsParkedAtTheStopEndWithTheClose) {
    CChatService* pChat = MakeChat(ChatRecord("closing"));
    ASSERT_EQ(0, pChat->Start(0));
    std::vector<PageWait> waits(200);
    for (PageWait& wait : waits) {
        wait.pChat = pChat;
        wait.nSeen = pChat->GetMessageGeneration();
        ASSERT_TRUE(core::RunOnFiber(&PageWait::Run, &wait, 0));
    }
    ASSERT_TRUE(WaitUntil([&] { return pChat->m_NewMessage.GetWaiterCount() == 200; }));
    EXPECT_EQ(0, pChat->Stop());
    for (PageWait& wait : waits) {
        ASSERT_TRUE(WaitUntil([&] { return wait.bDone.load(); }));
        EXPECT_EQ(Outcome::kClosed, wait.outcome.load());
    }
}

TEST_F(ChatOnFibersTest, AWaitEndsOnAPostTheClientsCloseOrItsDeadlineWhileTheThreadServes) {
    CChatSettings record = ChatRecord("waits");
    record.m_bUseCompletionPort = TRUE;
    CChatService* pChat = MakeChat(record);
    ASSERT_EQ(0, pChat->Start(0));
    test_support::LoopbackPair pair;
    ASSERT_TRUE(pair.IsConnected());
    CConnectionStream stream;
    stream.Attach(pair.TakeServer());

    // A post.
    PageWait posted;
    posted.pChat = pChat;
    posted.pConn = &stream;
    posted.nSeen = pChat->GetMessageGeneration();
    ASSERT_TRUE(core::RunOnFiber(&PageWait::Run, &posted, 0));
    ASSERT_TRUE(WaitUntil([&] { return pChat->m_NewMessage.GetWaiterCount() == 1; }));
    // The one port thread still serves the instance's connections meanwhile.
    LoopbackClient other;
    ASSERT_TRUE(other.Connect(pChat->GetListenPort(FALSE)));
    other.Send("GET /enter HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(other.WaitForClose(5000));
    EXPECT_FALSE(posted.bDone);
    CChatForm form = Form("ann", "news");
    pChat->Post(form, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return posted.bDone.load(); }));
    EXPECT_EQ(Outcome::kNewer, posted.outcome.load());

    // A message posted while the page was writing is seen at once: the page waits with the
    // generation it showed.
    PageWait missed;
    missed.pChat = pChat;
    missed.pConn = &stream;
    missed.nSeen = posted.nSeen;
    ASSERT_TRUE(core::RunOnFiber(&PageWait::Run, &missed, 0));
    ASSERT_TRUE(WaitUntil([&] { return missed.bDone.load(); }));
    EXPECT_EQ(Outcome::kNewer, missed.outcome.load());

    // The client's close.
    PageWait closed;
    closed.pChat = pChat;
    closed.pConn = &stream;
    closed.nSeen = pChat->GetMessageGeneration();
    ASSERT_TRUE(core::RunOnFiber(&PageWait::Run, &closed, 0));
    ASSERT_TRUE(WaitUntil([&] { return pChat->m_NewMessage.GetWaiterCount() == 1; }));
    const ULONGLONG nClosed = GetTickCount64();
    pair.Client().Close();
    ASSERT_TRUE(WaitUntil([&] { return closed.bDone.load(); }));
    EXPECT_LT(GetTickCount64() - nClosed, 250u);
    EXPECT_EQ(Outcome::kInput, closed.outcome.load());

    // The deadline (no socket).
    PageWait timed;
    timed.pChat = pChat;
    timed.nSeen = pChat->GetMessageGeneration();
    timed.nDeadline = GetTickCount64() + 100;
    ASSERT_TRUE(core::RunOnFiber(&PageWait::Run, &timed, 0));
    ASSERT_TRUE(WaitUntil([&] { return timed.bDone.load(); }));
    EXPECT_EQ(Outcome::kDeadline, timed.outcome.load());
    pChat->Stop();
}

TEST_F(ChatTest, AWorkerThreadsWaitEndsOnAPostAndOnTheClientsClose) {
    CChatService* pChat = MakeChat(ChatRecord("thread waits"));
    test_support::LoopbackPair pair;
    ASSERT_TRUE(pair.IsConnected());
    CConnectionStream stream;
    stream.Attach(pair.TakeServer());
    std::thread poster([&] {
        ASSERT_TRUE(WaitUntil([&] { return pChat->m_NewMessage.GetWaiterCount() == 1; }));
        CChatForm form = Form("ann", "news");
        pChat->Post(form, nullptr);
    });
    EXPECT_EQ(Outcome::kNewer, pChat->WaitForNewMessages(0, &stream, GetTickCount64() + 60000));
    poster.join();
    std::thread closer([&] {
        ASSERT_TRUE(WaitUntil([&] { return pChat->m_NewMessage.GetWaiterCount() == 1; }));
        pair.Client().Close();
    });
    EXPECT_EQ(Outcome::kInput, pChat->WaitForNewMessages(1, &stream, GetTickCount64() + 60000));
    closer.join();
    EXPECT_EQ(Outcome::kDeadline, pChat->Pause(GetTickCount64() + 20));
}

// A live page between two parts: what it wrote has gone out, and while it waits for the next
// message its stream holds no buffer storage (the buffers take it again for the next part).
TEST_F(ChatTest, APageWaitingForItsNextMessageHoldsNoBuffers) {
    CChatService* pChat = MakeChat(ChatRecord("buffers"));
    test_support::LoopbackPair pair;
    ASSERT_TRUE(pair.IsConnected());
    CConnectionStream stream;
    stream.Attach(pair.TakeServer());
    const auto holdsStorage = [&] {
        return stream.m_WriteBuffer1.HasStorage() || stream.m_WriteBuffer2.HasStorage() ||
               stream.m_ReadBuffer1.HasStorage() || stream.m_ReadBuffer2.HasStorage();
    };
    ASSERT_GE(stream.WriteBlock("the first part", 14, TRUE), 0);
    ASSERT_GE(stream.Flush(), 0);
    EXPECT_TRUE(holdsStorage());  // the written buffer keeps its block until the page waits
    bool bHeldWhileWaiting = true;
    std::thread poster([&] {
        ASSERT_TRUE(WaitUntil([&] { return pChat->m_NewMessage.GetWaiterCount() == 1; }));
        bHeldWhileWaiting = holdsStorage();
        CChatForm form = Form("ann", "news");
        pChat->Post(form, nullptr);
    });
    EXPECT_EQ(Outcome::kNewer, pChat->WaitForNewMessages(0, &stream, GetTickCount64() + 60000));
    poster.join();
    EXPECT_FALSE(bHeldWhileWaiting);
    ASSERT_GE(stream.WriteBlock("the next part", 13, FALSE), 0);
    stream.Close();
    EXPECT_EQ(std::string("the first partthe next part"), pair.Client().ReadAll(5000));
}

}  // namespace
