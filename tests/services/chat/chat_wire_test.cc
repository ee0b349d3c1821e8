// The chat on the wire, in both serving models: requests to exact responses, credentials and
// access rules, posting, the live page's byte layout and its ends, escaping of everything a
// client sends, and the participants and directory pages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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
#include "services/chat/chat_default_variables.h"
#include "services/chat/chat_names.h"
#include "services/chat/chat_service.h"
#include "services/chat/chat_startup.h"
#include "tests/services/chat/chat_test_support.h"
#include "tests/support/child_program.h"
#include "tests/support/http_server.h"
#include "tests/support/throwing_value.h"
#include "tests/support/wait_until.h"

namespace {

namespace n = chat::names;
using chat_test::ChatRecord;
using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::LoopbackClient;
using test_support::WaitUntil;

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

std::vector<CChatService*> Chats() {
    std::vector<CChatService*> chats;
    for (POSITION pos = g_ServerInstances.GetHeadPosition(); pos != nullptr;) {
        auto* pInstance = static_cast<CServerInstance*>(g_ServerInstances.GetNext(pos));
        if (pInstance->GetServiceKind() == CChatService::SERVICE_KIND) {
            chats.push_back(static_cast<CChatService*>(pInstance));
        }
    }
    return chats;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string kHead = n::kPushHead;
const std::string kBoundary = n::kPushBoundary;

// A fixture that saves chat records, starts the server in the test's model and talks to it.
class ChatWireTest : public chat_test::ChatTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        if (GetParam() && !FibersAvailable()) {
            GTEST_SKIP() << "this build has no fibers";
        }
        SetConfigurationDword(WorkerThreadsValue, GetParam() ? 2 : 0);
    }
    void TearDown() override {
        StopServer();
        SetConfigurationDword(WorkerThreadsValue, 1);
    }
    CChatSettings Record(const char* pszName) {
        CChatSettings record = ChatRecord(pszName);
        record.m_bUseCompletionPort = GetParam();
        return record;
    }
    // Saves the records, starts the server; the first chat's port.
    UINT Start(const std::vector<CChatSettings>& records,
               const std::vector<std::pair<std::string, std::string>>& variables = {}) {
        CChatServerConfig saved;
        for (const CChatSettings& record : records) {
            saved.AddTail(record);
        }
        for (const auto& [name, text] : variables) {
            saved.m_Variables.SetText(name.c_str(), text.c_str());
        }
        EXPECT_TRUE(saved.Save(HKEY_LOCAL_MACHINE, ChatKey));
        chat::InstallChatServiceHooks();
        EXPECT_EQ(0, StartServer());
        m_chats = Chats();
        EXPECT_FALSE(m_chats.empty());
        return m_chats.empty() ? 0 : m_chats[0]->GetListenPort(FALSE);
    }
    UINT Start() { return Start({Record("lobby")}); }
    CChatService* Chat(size_t i = 0) { return m_chats.at(i); }
    CChatService* Chat(const char* pszName) {
        for (CChatService* pChat : m_chats) {
            if (pChat->GetServiceName() == pszName) {
                return pChat;
            }
        }
        ADD_FAILURE() << "no chat " << pszName;
        return m_chats.at(0);
    }

    HttpResponse Ask(UINT nPort, const std::string& request) {
        HttpClient client;
        EXPECT_TRUE(client.Connect(nPort));
        return client.Request(request);
    }
    // Everything the server sends for a raw request, until it closes.
    std::string Raw(UINT nPort, const std::string& request, DWORD dwTimeout = 10000) {
        LoopbackClient client;
        EXPECT_TRUE(client.Connect(nPort));
        client.Send(request);
        return client.ReadAll(dwTimeout);
    }
    std::string Post(UINT nPort, const std::string& query, const std::string& body) {
        return Raw(nPort, "POST /post?" + query + " HTTP/1.0\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    std::vector<CChatService*> m_chats;
};

// ---- requests to exact responses -----------------------------------------------------------

TEST_P(ChatWireTest, RequestsGetTheirExactResponses) {
    const UINT nPort = Start();
    const struct {
        const char* pszName;
        std::string request;
        int nStatus;
        std::string bodyPart;
    } cases[] = {
        {"empty first line", "\r\n", 501, "The server does not support this request."},
        {"method and path only", "GET /enter\r\n\r\n", 501, "needs a protocol version"},
        {"HEAD", "HEAD /enter HTTP/1.0\r\n\r\n", 501, "does not support"},
        {"PUT", "PUT /post HTTP/1.0\r\n\r\n", 501, "does not support"},
        {"lower-case get", "get /enter HTTP/1.0\r\n\r\n", 200, "ACTION=\"/messages\""},
        {"entry in mixed case", "GET /EnTeR HTTP/1.0\r\n\r\n", 200, "Enter the chat"},
        {"leave in mixed case", "GET /LEAVE HTTP/1.0\r\n\r\n", 200, "Goodbye"},
        {"directory in mixed case", "GET /LiSt HTTP/1.0\r\n\r\n", 200, "<H2>Chats</H2>"},
        {"root", "GET / HTTP/1.0\r\n\r\n", 200, "<H2>Chats</H2>"},
        {"participants in mixed case", "GET /WHO HTTP/1.0\r\n\r\n", 200, "Who is in lobby"},
        {"root only exactly", "GET // HTTP/1.0\r\n\r\n", 404, "The chat has no such page."},
        {"unknown GET path", "GET /nothing HTTP/1.0\r\n\r\n", 404, "The chat has no such page."},
        {"POST elsewhere", "POST /enter HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 404,
         "The requested document was not found"},
        {"a 17 KB line", "GET /" + std::string(17 * 1024, 'a') + " HTTP/1.0\r\n\r\n", 400,
         "could not be read"},
        {"a 70 KB header block",
         "GET /enter HTTP/1.0\r\n" +
             [] {
                 std::string s;
                 for (int i = 0; i < 7; ++i)
                     s += "X-Pad: " + std::string(10000, 'p') + "\r\n";
                 return s;
             }() +
             "\r\n",
         400, "could not be read"},
        {"a 70 KB body", "POST /post HTTP/1.0\r\nContent-Length: 71680\r\n\r\n", 413, "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const HttpResponse response = Ask(nPort, c.request);
        ASSERT_TRUE(response.bComplete);
        EXPECT_EQ(c.nStatus, response.Status());
        EXPECT_TRUE(Has(response.strBody, c.bodyPart)) << response.strBody;
    }
    // The message page: the status line, the HTML header and the anonymous page.
    const std::string page = Raw(nPort, "GET /MESSAGES HTTP/1.0\r\n\r\n");
    EXPECT_EQ(0u, page.find("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<HTML>")) << page;
    EXPECT_TRUE(Has(page, "Enter with a name"));
}

// A command whose page fails unexpectedly is answered with the server-error page and logged
// once, naming the chat's handler and what it threw.
TEST_P(ChatWireTest, AFailingPageGetsTheServerErrorPageAndOneEvent) {
    const UINT nPort = Start();
    Chat()->m_Variables.SetValue(n::kEntryPageTemplate,
                                 new test_support::ThrowingValue("the entry page broke"));
    const HttpResponse response = Ask(nPort, "GET /enter HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(response.bComplete);
    EXPECT_EQ(500, response.Status());
    EXPECT_TRUE(Has(response.strBody, "<H1>Internal Server Error</H1>")) << response.strBody;
    EXPECT_TRUE(Has(EventLogText(),
                    "Unexpected exception in a request handler: the chat request handler failed: "
                    "the entry page broke"))
        << EventLogText();
}

TEST_P(ChatWireTest, AHeadTrickledPastTheTimeOutEndsTheConnection) {
    CChatSettings record = Record("lobby");
    record.m_nTimeout = 1;
    const UINT nPort = Start({record});
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(nPort));
    client.Send("GET /enter HTTP/1.0\r\nX-Slow: ");
    bool bClosed = false;
    for (int i = 0; i < 50 && !bClosed; ++i) {  // one byte every 200 ms, for at most 10 s
        client.Send("x");
        bClosed = client.WaitForClose(200);
    }
    EXPECT_TRUE(bClosed);
    EXPECT_EQ(1, Chat()->m_nTimeout);
}

// The reads keep a request's deadlines: the head counts from its first byte, a body gets the
// time-out plus a second per KB of its length, and a trickled body is cut at its deadline.
TEST_P(ChatWireTest, TheHeadCountsFromItsFirstByteAndABodyHasItsOwnAllowance) {
    CChatSettings record = Record("lobby");
    record.m_nTimeout = 1;
    const UINT nPort = Start({record});
    {
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(nPort));
        EXPECT_FALSE(client.WaitForClose(700));  // a late first byte
        const std::string body = "name=ann&text=" + std::string(2034, 'x');
        ASSERT_TRUE(client.Send(
            "POST /post HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
        // Four pieces 600 ms apart: past the time-out, within 1 s + 2 s for 2 KB.
        for (size_t i = 0; i < body.size(); i += 512) {
            EXPECT_FALSE(client.WaitForClose(600));
            ASSERT_TRUE(client.Send(body.substr(i, 512)));
        }
        const std::string all = client.ReadAll();
        EXPECT_EQ(all.rfind("HTTP/1.0 200", 0), 0u) << all.substr(0, 200);
    }
    {
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(nPort));
        ASSERT_TRUE(client.Send("POST /post HTTP/1.0\r\nContent-Length: 100\r\n\r\n"));
        bool bClosed = false;
        for (int i = 0; i < 100 && !bClosed; ++i) {  // one byte every 200 ms
            client.Send("x");
            bClosed = client.WaitForClose(200);
        }
        EXPECT_TRUE(bClosed);
    }
}

TEST_P(ChatWireTest, ABasicPairWithANulIsRefusedWhole) {
    CChatSettings record = Record("lobby");
    record.m_Rules.m_Lines.AddTail(CString("ALLOW-USER: GET, alice, *"));
    record.m_Users.SetAt("alice", "secret");
    const UINT nPort = Start({record});
    EXPECT_EQ(
        Ask(nPort, "GET /enter HTTP/1.0\r\nAuthorization: Basic YWxpY2U6c2VjcmV0AGp1bms=\r\n\r\n")
            .Status(),
        401);
    EXPECT_EQ(
        Ask(nPort, "GET /enter HTTP/1.0\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n").Status(),
        200);
}

TEST_P(ChatWireTest, AWrongPasswordGoesOnAnonymouslyAndRulesNameMethods) {
    CChatSettings record = Record("guarded");
    record.m_Rules.m_Lines.AddTail(CString("ALLOW-USER: GET, *, *"));
    const UINT nPort = Start({record});
    // A wrong password: served as anonymous.
    const HttpResponse response =
        Ask(nPort, "GET /enter HTTP/1.0\r\nAuthorization: Basic YW5uOndyb25n\r\n\r\n");
    EXPECT_EQ(200, response.Status());
    // A POST is refused with the challenge; nothing is posted.
    const HttpResponse refused =
        Ask(nPort, "POST /post?name=ann HTTP/1.0\r\nContent-Length: 7\r\n\r\ntext=hi");
    EXPECT_EQ(401, refused.Status());
    EXPECT_EQ("Basic realm=\"guarded on 127.0.0.1:" + std::to_string(Chat()->m_nPort) + "\"",
              refused.Header("WWW-Authenticate"));
    EXPECT_TRUE(Has(refused.strBody, "requires a valid user name"));
    EXPECT_EQ(0, Chat()->m_Messages.GetCount());
}

// ---- posting ---------------------------------------------------------------------------------

TEST_P(ChatWireTest, APostsBodyOverridesTheQueryAndLeaveWithoutANamePostsNothing) {
    const UINT nPort = Start();
    const std::string answer = Post(nPort, "name=ann&text=from+query&count=5", "text=from+body");
    EXPECT_EQ(0u, answer.find("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n")) << answer;
    ASSERT_EQ(1, Chat()->m_Messages.GetCount());
    EXPECT_EQ("from body", Chat()->m_Messages.GetTail().m_strText.Str());
    EXPECT_EQ("ann", Chat()->m_Messages.GetTail().m_Name.Str());

    const HttpResponse bye = Ask(nPort, "GET /leave HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, bye.Status());
    EXPECT_TRUE(Has(bye.strBody, "Goodbye"));
    EXPECT_EQ(1, Chat()->m_Messages.GetCount());
    const HttpResponse left = Ask(nPort, "GET /leave?name=ann HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(Has(left.strBody, "Goodbye, ann."));
    EXPECT_EQ(2, Chat()->m_Messages.GetCount());
}

TEST_P(ChatWireTest, TheLinkFieldLinksTheShownNameButNotTheIdentity) {
    const UINT nPort = Start();
    const std::string answer =
        Post(nPort, "name=ann", "text=hi&link=http%3A%2F%2Fexample.test%2F%3Fa%3D1%26b%3D%22");
    const CChatMessage& message = Chat()->m_Messages.GetTail();
    EXPECT_EQ("<A HREF=\"http://example.test/?a=1&amp;b=&quot;\">ann</A>", message.m_Name.Str());
    EXPECT_EQ("ann@127.0.0.1", message.m_strIdentity.Str());
    // An address that could run script links nothing.
    Post(nPort, "name=bob", "text=hi&link=javascript%3Aalert(1)");
    EXPECT_EQ("bob", Chat()->m_Messages.GetTail().m_Name.Str());
}

TEST_P(ChatWireTest, LogAndTranscriptLinesEscapeControlBytes) {
    CChatSettings record = Record("logged");
    const std::string path = Directory() + "/chat.log";
    record.m_strLogFileTemplate = path.c_str();
    const UINT nPort = Start({record});
    Post(nPort, "name=ann", "text=line+one%0D%0Aforged+line%07");
    Ask(nPort, "GET /enter HTTP/1.0\r\n\r\n");
    Chat()->FlushLog();
    std::string text;
    ASSERT_TRUE(WaitUntil([&] {
        text = app_test::ReadWholeFile(path);
        return Has(text, "enter");
    }));
    EXPECT_TRUE(Has(text, "127.0.0.1 ann: line one\\x0d\\x0aforged line\\x07\r\n")) << text;
    EXPECT_FALSE(Has(text, "\nforged")) << text;
}

// ---- injection ---------------------------------------------------------------------------------

TEST_P(ChatWireTest, NothingAClientSendsReachesAPageAsMarkup) {
    const UINT nPort = Start();
    const char* const payloads[] = {"%3Cscript%3Ealert(1)%3C%2Fscript%3E",
                                    "%22+onmouseover%3D%22alert(1)", "javascript%3Aalert(1)"};
    const char* const fields[] = {"name", "extra", "text", "to", "link"};
    for (const char* payload : payloads) {
        for (const char* field : fields) {
            SCOPED_TRACE(std::string(field) + "=" + payload);
            const std::string query = std::string("name=eve&markup=1&") + field + "=" + payload;
            const std::string pages[] = {
                Post(nPort, query, std::string("text=x&") + field + "=" + payload),
                Raw(nPort, "GET /messages?" + query + " HTTP/1.0\r\n\r\n"),
                Raw(nPort, "GET /who?" + query + " HTTP/1.0\r\n\r\n"),
                Raw(nPort, "GET /leave?" + query + " HTTP/1.0\r\n\r\n"),
            };
            for (const std::string& page : pages) {
                EXPECT_FALSE(Has(page, "<script")) << page;
                EXPECT_FALSE(Has(page, "\" onmouseover")) << page;
                EXPECT_FALSE(Has(page, "HREF=\"javascript")) << page;
            }
        }
    }
}

// ---- the live page -----------------------------------------------------------------------------

TEST_P(ChatWireTest, WithoutPushTheLivePageIsTheMessagePage) {
    const UINT nPort = Start();
    EXPECT_EQ(Raw(nPort, "GET /messages?name=ann HTTP/1.0\r\n\r\n"),
              Raw(nPort, "GET /live?name=ann HTTP/1.0\r\n\r\n"));
}

TEST_P(ChatWireTest, ALivePageOfZeroDurationIsTheHeadAndTheFirstBoundary) {
    CChatSettings record = Record("lobby");
    record.m_nPushDuration = 0;
    const UINT nPort = Start({record});
    EXPECT_EQ(kHead + "\r\n" + kBoundary + "\r\n",
              Raw(nPort, "GET /live?name=ann&push=1 HTTP/1.0\r\n\r\n"));
}

TEST_P(ChatWireTest, ALivePageEndsWithAFinalPartAfterItsDuration) {
    CChatSettings record = Record("lobby");
    record.m_nPushDuration = 2;
    const UINT nPort =
        Start({record}, {{n::kPushPartTemplate, "part"}, {n::kPageTemplate, "final"}});
    const std::string part = std::string(n::kHtmlHeader) + "\r\n";
    EXPECT_EQ(kHead + "\r\n" + kBoundary + "\r\n" + part + "part" + kBoundary + "\r\n" + part +
                  "final" + kBoundary + "\r\n",
              Raw(nPort, "GET /live?name=ann&push=1 HTTP/1.0\r\n\r\n"));
}

TEST_P(ChatWireTest, ThreePostsInTwoSecondsGiveOneNewPartAndAStopEndsTheLivePage) {
    const UINT nPort = Start({Record("lobby")}, {{n::kPushPartTemplate, "[%chat_messages%]"},
                                                 {n::kPublicMessageTemplate, "%message_text%;"}});
    LoopbackClient reader;
    ASSERT_TRUE(reader.Connect(nPort));
    reader.Send("GET /live?name=ann&push=1&count=10 HTTP/1.0\r\n\r\n");
    const std::string part = std::string(n::kHtmlHeader) + "\r\n";
    const std::string first =
        kHead + "\r\n" + kBoundary + "\r\n" + part + "[]" + kBoundary + "\r\n";
    EXPECT_EQ(first, reader.ReadExactly(first.size()));
    for (const char* text : {"one", "two", "three"}) {
        Post(nPort, "name=bob", std::string("text=") + text);
    }
    const std::string second = part + "[one;two;three;]" + kBoundary + "\r\n";
    EXPECT_EQ(second, reader.ReadExactly(second.size(), 8000));
    // A post made while that part was written is shown without a further post.
    Post(nPort, "name=bob", "text=four");
    const std::string third = part + "[one;two;three;four;]" + kBoundary + "\r\n";
    EXPECT_EQ(third, reader.ReadExactly(third.size(), 8000));
    // The stop ends it with the stop part and no boundary after it.
    std::thread stopper([] { StopServer(); });
    const std::string stop = std::string(n::kStopHeader) + "\r\n" + n::kStopNotice + "\r\n";
    EXPECT_EQ(stop, reader.ReadAll(10000));
    stopper.join();
}

TEST_P(ChatWireTest, ALivePageShowsTheRequestsValuesInEveryPart) {
    // A waiting page holds its request's values released; each part gets them back.
    const std::string shown = std::string("%") + n::kReaderName + "%|%" + n::kReaderState + "%|%" +
                              n::kOptionPushMarker + "%|%" + n::kOptionTimeMarker +
                              "%|%remote_addr%|%client%|%port%|%url_scheme%|%server_name%";
    const UINT nPort = Start({Record("lobby")}, {{n::kPushPartTemplate, shown}});
    LoopbackClient reader;
    ASSERT_TRUE(reader.Connect(nPort));
    reader.Send("GET /live?name=a%3Cb&push=1&count=2 HTTP/1.0\r\n\r\n");
    const std::string part = std::string(n::kHtmlHeader) + "\r\n";
    std::string line;
    // The head and its blank line, the boundary (after a line end), the part's header and its
    // blank line.
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(reader.ReadLine(&line));
    }
    std::string values;
    ASSERT_TRUE(reader.ReadLine(&values));
    ASSERT_TRUE(reader.ReadLine(&line));
    EXPECT_EQ("--ChatPushBoundary", line);
    EXPECT_TRUE(
        values.starts_with("a&lt;b|name=a%3Cb&push=1&count=2&|checked||127.0.0.1|127.0.0.1|"))
        << values;
    EXPECT_TRUE(Has(values, "|http|")) << values;
    ASSERT_TRUE(WaitUntil([&] { return Chat()->m_NewMessage.GetWaiterCount() == 1; }));
    Post(nPort, "name=bob", "text=hi");
    const std::string second = part + values + kBoundary + "\r\n";
    EXPECT_EQ(second, reader.ReadExactly(second.size(), 8000));
}

TEST_P(ChatWireTest, AClosedClientEndsItsLivePageAtOnceAndFreesItsSlot) {
    CChatSettings record = Record("lobby");
    record.m_nConnectionLimit = 1;
    const UINT nPort = Start({record});
    {
        LoopbackClient reader;
        ASSERT_TRUE(reader.Connect(nPort));
        reader.Send("GET /live?name=ann&push=1 HTTP/1.0\r\n\r\n");
        std::string line;
        ASSERT_TRUE(reader.ReadLine(&line));
        ASSERT_TRUE(WaitUntil([&] { return Chat()->m_NewMessage.GetWaiterCount() == 1; }));
    }
    EXPECT_TRUE(WaitUntil([&] { return Chat()->m_NewMessage.GetWaiterCount() == 0; }));
    // The slot is free: the next request is answered.
    EXPECT_EQ(200, Ask(nPort, "GET /enter HTTP/1.0\r\n\r\n").Status());
    EXPECT_FALSE(Has(EventLogText(), "socket error"));
}

TEST_P(ChatWireTest, ALivePageBegunAfterTheStopFlagWritesOnlyTheStopPart) {
    const UINT nPort = Start();
    CChatService* pChat = Chat();
    pChat->m_bChatStopping = true;  // as the stop sets it before its listeners close
    const std::string answer = Raw(nPort, "GET /live?name=ann&push=1 HTTP/1.0\r\n\r\n");
    pChat->m_bChatStopping = false;
    EXPECT_EQ(
        kHead + "\r\n" + kBoundary + "\r\n" + n::kStopHeader + "\r\n" + n::kStopNotice + "\r\n",
        answer);
}

TEST_P(ChatWireTest, AHundredLivePagesWaitWhileOtherRequestsAreAnswered) {
    const UINT nPort = Start();
    std::vector<std::unique_ptr<LoopbackClient>> readers;
    for (int i = 0; i < 100; ++i) {
        readers.push_back(std::make_unique<LoopbackClient>());
        ASSERT_TRUE(readers.back()->Connect(nPort));
        readers.back()->Send("GET /live?name=r" + std::to_string(i) + "&push=1 HTTP/1.0\r\n\r\n");
    }
    ASSERT_TRUE(WaitUntil([&] { return Chat()->m_NewMessage.GetWaiterCount() == 100; },
                          std::chrono::milliseconds(20000)));
    EXPECT_EQ(200, Ask(nPort, "GET /enter HTTP/1.0\r\n\r\n").Status());
    readers.clear();
    EXPECT_TRUE(WaitUntil([&] { return Chat()->m_NewMessage.GetWaiterCount() == 0; },
                          std::chrono::milliseconds(20000)));
}

// ---- participants and directory ------------------------------------------------------------

TEST_P(ChatWireTest, TheParticipantsPageListsPublicPostersOnceWithTheirStates) {
    const UINT nPort =
        Start({Record("lobby")},
              {{n::kParticipantTemplate, "[%message_name%|%message_reply%|%message_ignore%]"},
               {n::kParticipantIgnoredTemplate, "[ignored %message_name%|%message_ignore%]"},
               {n::kParticipantAnonymousTemplate, "[anon %message_name%]"},
               {n::kParticipantsPageTemplate, "%chat_entries%|%chat_link%"}});
    Post(nPort, "name=ann", "text=one");
    Post(nPort, "name=ann", "text=two");
    Post(nPort, "name=bob", "text=secret&to=ann%40127.0.0.1");  // private only
    Post(nPort, "name=cy", "text=hi");
    Raw(nPort, "GET /leave?name=cy HTTP/1.0\r\n\r\n");  // newest is the departure
    Post(nPort, "name=dee", "text=hi");
    const HttpResponse anonymous = Ask(nPort, "GET /who HTTP/1.0\r\n\r\n");
    EXPECT_EQ("[anon dee][anon ann]|/enter", anonymous.strBody);
    const HttpResponse named =
        Ask(nPort, "GET /who?name=zed&ignore=ann%40127.0.0.1%2Cx HTTP/1.0\r\n\r\n");
    EXPECT_EQ(
        "[dee|name=zed&to=dee%40127%2E0%2E0%2E1%2C&ignore=ann%40127%2E0%2E0%2E1%2Cx&count=6&|"
        "name=zed&ignore=dee%40127%2E0%2E0%2E1%2Cann%40127%2E0%2E0%2E1%2Cx&count=6&]"
        "[ignored "
        "ann|name=zed&ignore=x%2C&count=6&]|/messages?name=zed&ignore=ann%40127%2E0%2E0%2E1%2Cx&",
        named.strBody);
}

TEST_P(ChatWireTest, TheDirectoryListsTheChatsReachableOnTheRequestsAddress) {
    CChatSettings first = Record("first");
    CChatSettings second = Record("second");
    second.m_dwAddress = htonl(0x7F000002);  // 127.0.0.2
    CChatSettings unlisted = Record("hidden");
    unlisted.m_bUnlisted = TRUE;
    CChatSettings both = Record("both");
    both.m_dwAddress = 0;
    both.m_bSecure = TRUE;
    both.m_nSecurePort = 0;
    Start({first, second, unlisted, both},
          {{n::kDirectoryEntryTemplate, "[%service_name%|%service_scheme%|%service_secure%]"},
           {n::kDirectoryPageTemplate, "%chat_entries%"}});
    const HttpResponse list =
        Ask(Chat("first")->GetListenPort(FALSE), "GET /list HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(Has(list.strBody, "[first|http|]")) << list.strBody;
    // Secure connections on but not secure-only: two entries.
    EXPECT_TRUE(Has(list.strBody, "[both|http|][both|https| (secure)]")) << list.strBody;
    EXPECT_FALSE(Has(list.strBody, "second"));
    EXPECT_FALSE(Has(list.strBody, "hidden"));
    // The unlisted service still serves its own pages.
    EXPECT_EQ(200,
              Ask(Chat("hidden")->GetListenPort(FALSE), "GET /enter HTTP/1.0\r\n\r\n").Status());
    // The second, asked on its own address, lists itself and the unbound one, not the first.
    // LoopbackClient connects to 127.0.0.1 only: ask the second chat through a raw socket.
    SOCKET s = platform::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000002);
    address.sin_port = htons(static_cast<u_short>(Chat("second")->GetListenPort(FALSE)));
    ASSERT_EQ(0, platform::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    platform::send(s, request, sizeof(request) - 1, 0);
    std::string answer;
    char buffer[4096];
    for (int nRead; (nRead = platform::recv(s, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<size_t>(nRead));
    }
    closesocket(s);
    EXPECT_TRUE(Has(answer, "[second|http|]")) << answer;
    EXPECT_TRUE(Has(answer, "[both|http|]")) << answer;
    EXPECT_FALSE(Has(answer, "[first"));
}

INSTANTIATE_TEST_SUITE_P(BothModels, ChatWireTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "CompletionPort" : "Threads";
                         });

}  // namespace
