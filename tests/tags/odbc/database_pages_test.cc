// The database tags in pages served by a real HTTP service, in both serving models.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/text_buffer.h"
#include "fibers/stop_flag.h"
#include "http/builtin_pages.h"
#include "tags/odbc/database_module.h"
#include "templates/budget.h"
#include "templates/handler_scope.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"
#include "tests/support/http_server.h"
#include "tests/support/wait_until.h"
#include "tests/tags/odbc/database_test_support.h"

namespace {

using odbc_test::Text;
using test_support::Backend;
using test_support::DbBackend;
using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::ServerModel;

// Makes the data sources before the service (and with it the database module) starts.
struct DataSourcesFirst {
    // Get() is called only for its effect of creating the sources; the result is not needed here.
    DataSourcesFirst() { test_support::OdbcSources::Get(); }
};

// %directmode% binds dbdirect in the calling (request) scope, as a page's own variable would.
class DirectModeTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer*, LPCSTR*, int) override {
        // The value goes into the scope handed to Emit, so it affects only queries expanded after
        // the tag. Pages must therefore put %directmode% before their %dbquery.
        pScope->SetValue(templates::names::kDbDirect, new CTextValue("1"));
    }
};

// Base classes are constructed in the order listed, so DataSourcesFirst has to stay ahead of
// HttpServerTest.
class DatabasePagesTest : private DataSourcesFirst, public test_support::HttpServerTest {
  protected:
    void SetUp() override {
        m_pGate = std::make_shared<odbc_test::Gate>();
        // Both tags go into the global handler scope, where pages of the service and text expanded
        // by Run() can find them.
        g_HandlerScope.SetValue("gate", new odbc_test::GateTag(m_pGate));
        g_HandlerScope.SetValue("directmode", new DirectModeTag);
    }
    void TearDown() override {
        // A failed ASSERT leaves a test early, possibly with a page still waiting at the gate.
        // Opening it here lets that page end, and the wait timeout is put back for the next test.
        m_pGate->Open();
        SetDbWaitTimeout(DB_WAIT_TIMEOUT);
    }

    // The backends present; the reasons of the others are printed.
    std::vector<const Backend*> Backends() {
        // A backend that cannot be found is left out and does not fail the test; the loops over
        // the result then simply skip it.
        std::vector<const Backend*> backends;
        for (DbBackend kind : test_support::AllBackends()) {
            std::string reason;
            if (const Backend* pBackend = test_support::FindBackend(kind, &reason)) {
                backends.push_back(pBackend);
            } else {
                std::printf("%s\n", reason.c_str());
            }
        }
        return backends;
    }
    // Runs template text on the test thread below the handler scope (table set-up).
    std::string Run(const std::string& text) {
        // Each call has its own scope and buffer, which lets several threads call Run() at once,
        // as the concurrency test does. Variables set by the text end with the call.
        CVariableScope scope(&g_HandlerScope);
        CTextBuffer out;
        scope.Expand(&out, text.data(), static_cast<int>(text.size()));
        return std::string(out.View());
    }
    void Exec(const Backend& db, const std::string& sql) {
        // The statement is wrapped in double quotes so that its commas do not split the tag's
        // arguments, as in "id integer, name varchar(10)". It must therefore contain no double
        // quote itself. A statement without result columns gives no text, so any output counts as
        // a failure.
        EXPECT_EQ("", Run("%dbquery(" + db.connection + ",\"" + sql + "\")")) << sql;
    }
    void MakeTable(const Backend& db, const std::string& name, const std::string& columns,
                   const std::vector<std::string>& rows) {
        // The drop goes through Run() because its output is not checked. It clears a table left by
        // an earlier test or by the other serving model, which would make the CREATE fail.
        Run("%dbquery(" + db.connection + ",\"DROP TABLE IF EXISTS " + name + "\")");
        Exec(db, "CREATE TABLE " + name + " (" + columns + ")");
        for (const std::string& row : rows) {
            Exec(db, "INSERT INTO " + name + " VALUES (" + row + ")");
        }
    }
    // Sends a request on a connection of its own without reading the answer.
    std::unique_ptr<HttpClient> Begin(const std::string& request) {
        auto pClient = std::make_unique<HttpClient>();
        // EXPECT is used because ASSERT cannot return from a function with a result. The client is
        // returned even when connecting failed, and the caller's Read() comes later.
        EXPECT_TRUE(pClient->Connect(Port()));
        EXPECT_TRUE(pClient->Send(request));
        return pClient;
    }

    std::shared_ptr<odbc_test::Gate> m_pGate;
};

TEST_P(DatabasePagesTest, ParallelPagesGetTheirRows) {
    const std::vector<const Backend*> backends = Backends();
    for (size_t i = 0; i < backends.size(); ++i) {
        const std::string table = "web" + std::to_string(i);
        MakeTable(*backends[i], table, "id integer, name varchar(10)",
                  {"1, 'one'", "2, 'two'", "3, 'three'"});
        // The arguments after the statement are row template, header and footer. Three rows give
        // "<", then [1=one][2=two][3=three], then ">3", where %rows% is the number of rows
        // fetched.
        WriteFile("list" + std::to_string(i) + ".html",
                  "%SCRIPT%%dbquery(" + backends[i]->connection + ",\"SELECT id, name FROM " +
                      table + " ORDER BY id\",[%column(1)=%column(name)],<,>%rows%)");
    }
    Start();
    for (size_t i = 0; i < backends.size(); ++i) {
        constexpr int kClients = 32;
        std::vector<std::unique_ptr<HttpClient>> clients;
        for (int c = 0; c < kClients; ++c) {
            // All the requests are sent before the first answer is read, so the pages overlap in
            // the service.
            clients.push_back(Begin("GET /list" + std::to_string(i) + ".html HTTP/1.0\r\n\r\n"));
        }
        for (auto& pClient : clients) {
            const HttpResponse response = pClient->Read();
            EXPECT_EQ(200, response.Status()) << backends[i]->name;
            EXPECT_EQ("<[1=one][2=two][3=three]>3", response.strBody) << backends[i]->name;
        }
    }
}

// Pages on the fibers of one port thread and template callers on threads of their own submit
// at the same time: each gets the rows of its own query.
TEST_P(DatabasePagesTest, ConcurrentPagesAndThreadsEachGetTheirOwnRows) {
    constexpr int kGroups = 8;
    SetPortThreads(1);
    const std::vector<const Backend*> backends = Backends();
    std::vector<std::string> rows;
    std::vector<std::string> expected(kGroups);
    for (int g = 0; g < kGroups; ++g) {
        // Group g has g + 1 rows, and each row carries its group number. Group 2 expects
        // "2:1;2:2;2:3;", so rows from another query show up both in the values and in the length.
        for (int n = 1; n <= g + 1; ++n) {
            rows.push_back(std::to_string(g) + ", " + std::to_string(n));
            expected[g] += std::to_string(g) + ":" + std::to_string(n) + ";";
        }
    }
    // Pages and threads build their text with the same function, so both kinds of caller send
    // identical statements for a group.
    const auto query = [](const Backend& db, int g) {
        return "%dbquery(" + db.connection +
               ",\"SELECT g, n FROM mine WHERE g = " + std::to_string(g) +
               " ORDER BY n\",%column(g):%column(n);)";
    };
    for (const Backend* pDb : backends) {
        MakeTable(*pDb, "mine", "g integer, n integer", rows);
        for (int g = 0; g < kGroups; ++g) {
            WriteFile(pDb->name + "-mine" + std::to_string(g) + ".html",
                      "%SCRIPT%" + query(*pDb, g));
        }
    }
    Start();
    for (const Backend* pDb : backends) {
        std::atomic<int> nWrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int q = 0; q < 25; ++q) {
                    // Threads at the same step ask for different groups: with q = 6, thread 1 asks
                    // for group 7 and thread 2 for group 0.
                    const int g = (t + q) % kGroups;
                    const std::string out = Run(query(*pDb, g));
                    // fetch_add returns the count before the addition, so the first three wrong
                    // answers are printed and later ones are only counted.
                    if (out != expected[g] && nWrong.fetch_add(1) < 3) {
                        ADD_FAILURE() << pDb->name << " thread g=" << g << ": " << out;
                    }
                }
            });
        }
        for (int round = 0; round < 3; ++round) {
            std::vector<std::unique_ptr<HttpClient>> clients;
            // 24 requests over 8 groups ask for each page three times per round; client 9, for
            // example, gets group 1.
            for (int c = 0; c < 24; ++c) {
                clients.push_back(Begin("GET /" + pDb->name + "-mine" +
                                        std::to_string(c % kGroups) + ".html HTTP/1.0\r\n\r\n"));
            }
            for (int c = 0; c < 24; ++c) {
                const HttpResponse response = clients[c]->Read();
                EXPECT_EQ(200, response.Status()) << pDb->name;
                EXPECT_EQ(expected[c % kGroups], response.strBody) << pDb->name << " page " << c;
            }
        }
        for (std::thread& thread : threads) {
            // The threads use nWrong and pDb by reference, so they must end before the count is
            // read and before the loop moves on.
            thread.join();
        }
        EXPECT_EQ(0, nWrong.load());
    }
}

// One port thread: while one connection's query holds the database thread and a second
// connection's query waits in the queue, a third connection is served; then both queries end.
TEST_P(DatabasePagesTest, OnePortThreadServesOthersWhileAQueryIsSlowAndOneIsQueued) {
    SetPortThreads(1);
    const Backend& db = test_support::OdbcSources::Get().Sqlite();
    MakeTable(db, "slow", "n integer", {"4"});
    // The single row runs the row template once, and the query stays open while %gate% waits in
    // it. The page's whole output is then one "gate".
    WriteFile("slow.html", "%SCRIPT%%dbquery(" + db.connection + ",SELECT n FROM slow,%gate%)");
    WriteFile("next.html", "%SCRIPT%%dbquery(" + db.connection + ",SELECT n FROM slow,%column(n))");
    WriteFile("plain.txt", "plain");
    Start();
    auto pSlow = Begin("GET /slow.html HTTP/1.0\r\n\r\n");
    // The slow query must be inside its row template before the next page is sent. Otherwise the
    // next query could get the database thread first and never be queued.
    ASSERT_TRUE(m_pGate->WaitForWaiter());
    auto pNext = Begin("GET /next.html HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(test_support::WaitUntil([] { return GetDbModule()->GetQueuedCount() == 1; }));
    EXPECT_EQ("plain", Get("GET /plain.txt HTTP/1.0\r\n\r\n").strBody);
    // The count is checked again after the plain file has arrived, which shows that the file did
    // not have to wait for the queue to move.
    EXPECT_EQ(1, GetDbModule()->GetQueuedCount());
    m_pGate->Open();
    EXPECT_EQ("gate", pSlow->Read().strBody);
    EXPECT_EQ("4", pNext->Read().strBody);
}

TEST_P(DatabasePagesTest, RespondAndRedirectInsideARowTemplateReachTheClient) {
    for (const Backend* pDb : Backends()) {
        MakeTable(*pDb, "ends", "n integer", {"1"});
        WriteFile(pDb->name + "-moved.html",
                  "%SCRIPT%before %dbquery(" + pDb->connection +
                      ",SELECT n FROM ends,%redirect(/elsewhere.htm)) after");
        WriteFile(pDb->name + "-status.html",
                  "%SCRIPT%before %dbquery(" + pDb->connection +
                      ",SELECT n FROM ends,%respond(404, Not here)) after");
        WriteFile(pDb->name + "-error.html", "%SCRIPT%before %dbquery(" + pDb->connection +
                                                 ",SELECT n FROM ends,%throw(broken,7,row)) after");
        // Port() is 0 until the service runs, so only the first backend starts it. Pages of later
        // backends are written while it is already serving.
        if (Port() == 0) {
            Start();
        }
        const HttpResponse moved = Get("GET /" + pDb->name + "-moved.html HTTP/1.0\r\n\r\n");
        EXPECT_EQ(302, moved.Status()) << pDb->name;
        EXPECT_EQ("/elsewhere.htm", moved.Header("Location"));
        // The text ahead of the query was expanded before the redirect, yet it must not reach the
        // client.
        EXPECT_EQ(std::string::npos, moved.strBody.find("before"));
        const HttpResponse status = Get("GET /" + pDb->name + "-status.html HTTP/1.0\r\n\r\n");
        EXPECT_EQ(404, status.Status()) << pDb->name;
        EXPECT_EQ("Not here", status.strBody);
        const HttpResponse error = Get("GET /" + pDb->name + "-error.html HTTP/1.0\r\n\r\n");
        // %throw gives message, code and detail; the error page shows the first two as "broken
        // (7)".
        EXPECT_NE(std::string::npos, error.strBody.find("broken (7)")) << error.strBody;
    }
}

TEST_P(DatabasePagesTest, BudgetOverrunInsideARowTemplateEndsThePage) {
    const templates::BudgetSettings saved = templates::DefaultBudgetSettings();
    for (const Backend* pDb : Backends()) {
        std::vector<std::string> rows;
        // 40 rows with three %column tags each make 120 tags, far more than the 60 steps allowed
        // below, so the budget runs out between rows.
        for (int i = 0; i < 40; ++i) {
            rows.push_back(std::to_string(i));
        }
        MakeTable(*pDb, "spent", "n integer", rows);
        WriteFile(pDb->name + "-spent.html",
                  "%SCRIPT%before %dbquery(" + pDb->connection +
                      ",SELECT n FROM spent,%column(n)%column(n)%column(n)) after");
        if (Port() == 0) {
            Start();
        }
        templates::BudgetSettings small = saved;
        small.maxSteps = 60;
        // The small budget is the default for every page, so it is in force for this one request
        // only. It is restored before the checks and before the next backend's table is made.
        templates::SetDefaultBudgetSettings(small);
        const HttpResponse response = Get("GET /" + pDb->name + "-spent.html HTTP/1.0\r\n\r\n");
        templates::SetDefaultBudgetSettings(saved);
        EXPECT_NE(std::string::npos, response.strBody.find(http::pages::kUnknownTagErrorMessage))
            << pDb->name << ": " << response.strBody.substr(0, 200);
        // Without "after" the page really ended; the overrun was not turned into a tag error with
        // the rest of the page following.
        EXPECT_EQ(std::string::npos, response.strBody.find("after"));
    }
}

TEST_P(DatabasePagesTest, InsertTakesTheFormValues) {
    for (const Backend* pDb : Backends()) {
        MakeTable(*pDb, "posted", "title varchar(40), body varchar(40)", {});
        // title=subject fills the column title from the form field subject, while the bare body
        // names both column and field.
        WriteFile(pDb->name + "-insert.html",
                  "%SCRIPT%%dbinsert(" + pDb->connection + ",posted,title=subject,body)done");
        WriteFile(pDb->name + "-show.html",
                  "%SCRIPT%%dbquery(" + pDb->connection +
                      ",\"SELECT title, body FROM posted\",[%column(1)|%column(2)])");
        if (Port() == 0) {
            Start();
        }
        // Decoded, subject is it's "here" and body is '); DROP TABLE posted; --. Both hold quotes
        // that would end an SQL string if they were inserted unchanged.
        EXPECT_EQ("done", Get("GET /" + pDb->name +
                              "-insert.html?subject=it%27s+%22here%22&body=%27%29%3B+DROP+TABLE+"
                              "posted%3B+-- HTTP/1.0\r\n\r\n")
                              .strBody);
        // Getting both values back exactly shows that the quotes stayed data and that the table
        // still exists.
        EXPECT_EQ("[it's \"here\"|'); DROP TABLE posted; --]",
                  Get("GET /" + pDb->name + "-show.html HTTP/1.0\r\n\r\n").strBody)
            << pDb->name;
    }
}

TEST_P(DatabasePagesTest, DirectPageIsAnsweredWhileTheDatabaseThreadIsBusy) {
    for (const Backend* pDb : Backends()) {
        MakeTable(*pDb, "held", "n integer", {"5"});
        // The submitted query holds the database thread: PostgreSQL sleeps, SQLite waits at
        // the gate inside its row template.
        const std::string slow =
            pDb->kind == DbBackend::kPostgres
                ? "%dbquery(" + pDb->connection + ",\"" + pDb->SleepStatement(2) + "\",%column(1))"
                : "%dbquery(" + pDb->connection + ",SELECT n FROM held,%gate%)";
        WriteFile(pDb->name + "-slow.html", "%SCRIPT%" + slow);
        WriteFile(pDb->name + "-direct.html", "%SCRIPT%%directmode%%dbquery(" + pDb->connection +
                                                  ",SELECT n FROM held,%column(1))");
        WriteFile(pDb->name + "-waits.html",
                  "%SCRIPT%%dbquery(" + pDb->connection + ",SELECT n FROM held,%column(1))");
        if (Port() == 0) {
            Start();
        }
        // The previous pass opened its gate, so each backend needs a new one. The tag is bound
        // again because it waits at the gate it was constructed with.
        m_pGate = std::make_shared<odbc_test::Gate>();
        g_HandlerScope.SetValue("gate", new odbc_test::GateTag(m_pGate));
        auto pSlow = Begin("GET /" + pDb->name + "-slow.html HTTP/1.0\r\n\r\n");
        // The sleeping statement never reaches a gate, so a running statement in the module is the
        // sign that the thread is busy.
        if (pDb->kind == DbBackend::kPostgres) {
            ASSERT_TRUE(
                test_support::WaitUntil([] { return GetDbModule()->GetStatementCount() > 0; }));
        } else {
            ASSERT_TRUE(m_pGate->WaitForWaiter());
        }
        EXPECT_EQ("5", Get("GET /" + pDb->name + "-direct.html HTTP/1.0\r\n\r\n").strBody)
            << pDb->name;
        // A page without dbdirect gives up after the (shortened) wait, with a tag error and
        // the event.
        SetDbWaitTimeout(300);
        // The slow page still holds the thread here: the gate is closed, or the two second sleep
        // outlasts the shortened wait.
        const std::string waited =
            Get("GET /" + pDb->name + "-waits.html HTTP/1.0\r\n\r\n").strBody;
        EXPECT_NE(std::string::npos, waited.find("timed out waiting for the database thread"))
            << waited;
        EXPECT_NE(std::string::npos,
                  EventLogText().find("Timed out waiting for the database thread: query"));
        SetDbWaitTimeout(DB_WAIT_TIMEOUT);
        m_pGate->Open();
        // The slow answer is read before the last request, so the same page that has just timed
        // out now finds the thread free.
        const HttpResponse slowResponse = pSlow->Read();
        EXPECT_EQ(pDb->kind == DbBackend::kPostgres ? "slept" : "gate", slowResponse.strBody);
        EXPECT_EQ("5", Get("GET /" + pDb->name + "-waits.html HTTP/1.0\r\n\r\n").strBody);
    }
}

TEST_P(DatabasePagesTest, StaticFilesAreServedWhileQueriesWait) {
    const Backend& db = test_support::OdbcSources::Get().Sqlite();
    MakeTable(db, "gated", "n integer", {"1"});
    WriteFile("gated.html", "%SCRIPT%%dbquery(" + db.connection + ",SELECT n FROM gated,%gate%)");
    WriteFile("direct.html",
              "%SCRIPT%%directmode%%dbquery(" + db.connection + ",SELECT n FROM gated,%gate%)");
    WriteFile("plain.txt", "plain");
    Start();
    // One page waits on the database thread, one direct page in its own query (on a helper
    // thread in the completion-port model): neither holds a port thread.
    auto pGated = Begin("GET /gated.html HTTP/1.0\r\n\r\n");
    auto pDirect = Begin("GET /direct.html HTTP/1.0\r\n\r\n");
    // nWaiting changes on the threads that arrive at the gate, so it is read under the gate's
    // lock. A count of 2 means both queries are open inside their row templates.
    ASSERT_TRUE(test_support::WaitUntil([this] {
        std::lock_guard<std::mutex> guard(m_pGate->lock);
        return m_pGate->nWaiting == 2;
    }));
    // More files than port threads: some are served on the waiting pages' own threads.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ("plain", Get("GET /plain.txt HTTP/1.0\r\n\r\n").strBody);
    }
    {
        std::lock_guard<std::mutex> guard(m_pGate->lock);
        EXPECT_EQ(2, m_pGate->nWaiting);  // both pages still waiting all along
    }
    m_pGate->Open();
    EXPECT_EQ("gate", pGated->Read().strBody);
    EXPECT_EQ("gate", pDirect->Read().strBody);
}

TEST_P(DatabasePagesTest, StopDuringALongQueryEndsWithinTheStopTimes) {
    std::string reason;
    // The test needs a statement that runs long inside the database and can be interrupted there,
    // so it is skipped without PostgreSQL.
    const Backend* pDb = test_support::FindBackend(DbBackend::kPostgres, &reason);
    if (pDb == nullptr) {
        GTEST_SKIP() << reason;
    }
    // The sleep of 10 seconds is longer than the 8 allowed below, so a stop that merely waited for
    // the query to finish would fail.
    WriteFile("sleep.html", "%SCRIPT%%dbquery(" + pDb->connection + ",\"" +
                                pDb->SleepStatement(10) + "\",%column(1))");
    WriteFile("quick.html", "%SCRIPT%%dbquery(" + pDb->connection + ",SELECT 1,%column(1))");
    Start();
    auto pClient = Begin("GET /sleep.html HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(test_support::WaitUntil([] { return GetDbModule()->GetStatementCount() > 0; }));
    // A second page waits for the module meanwhile: the stop must reach it too.
    auto pWaiting = Begin("GET /quick.html HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(test_support::WaitUntil([] { return GetDbModule()->GetQueuedCount() > 0; }));
    // The clock starts only once one query is running and another is queued, so the time measured
    // is that of the stop alone.
    const auto started = std::chrono::steady_clock::now();
    StopService();
    core::ClearServerStop();  // what the end of a whole server stop does
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_LT(elapsed, std::chrono::seconds(8));
    EXPECT_TRUE(test_support::WaitUntil([] { return GetDbModule()->GetStatementCount() == 0; }));
    // The database thread is free again.
    EXPECT_EQ("1", Run("%dbquery(" + pDb->connection + ",SELECT 1,%column(1))"));
}

INSTANTIATE_TEST_SUITE_P(Models, DatabasePagesTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
