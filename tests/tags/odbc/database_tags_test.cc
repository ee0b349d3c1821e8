// The database tags through the template fixture, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/event_log.h"
#include "base/text_buffer.h"
#include "base/thread_token.h"
#include "platform/event_log_path.h"
#include "platform/handles.h"
#include "platform/identity.h"
#include "tags/odbc/connection_pool.h"
#include "tags/odbc/database_module.h"
#include "tags/odbc/database_tags.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"
#include "tests/support/temp_directory.h"
#include "tests/support/template_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/tags/odbc/database_test_support.h"

namespace {

using odbc_test::Text;
using test_support::DbBackend;
using test_support::TemplateFixture;

class DatabaseTagsTest : public ::testing::TestWithParam<DbBackend> {
  protected:
    void SetUp() override {
        std::string reason;
        m_pBackend = test_support::FindBackend(GetParam(), &reason);
        if (m_pBackend == nullptr) {
            GTEST_SKIP() << reason;
        }
        m_pFixture = std::make_unique<TemplateFixture>();
        Fixture().SetValue("c", Text(m_pBackend->connection));
    }
    void TearDown() override { SetDbWaitTimeout(DB_WAIT_TIMEOUT); }

    TemplateFixture& Fixture() { return *m_pFixture; }
    const test_support::Backend& Db() const { return *m_pBackend; }
    std::string Expand(const std::string& text) { return Fixture().Expand(text); }

    // Runs one statement (no output expected) and returns what the page got.
    std::string Exec(const std::string& sql) {
        Fixture().SetValue("sql", Text(sql));
        return Expand("%dbquery(%c%,%sql%)");
    }
    // A fresh table with its rows.
    void MakeTable(const std::string& name, const std::string& columns,
                   const std::vector<std::string>& rows) {
        Exec("DROP TABLE IF EXISTS " + name);
        ASSERT_EQ("", Exec("CREATE TABLE " + name + " (" + columns + ")"));
        for (const std::string& row : rows) {
            ASSERT_EQ("", Exec("INSERT INTO " + name + " VALUES (" + row + ")"));
        }
    }
    // The query with the statement bound as %sql% and the templates as written.
    std::string Query(const std::string& sql, const std::string& templates) {
        Fixture().SetValue("sql", Text(sql));
        return Expand("%dbquery(%c%,%sql%" + templates + ")");
    }
    CDbConnectionPool& Pool() { return GetDbModule()->Pool(); }
    // The rows "1" to "n" of a one-column table.
    static std::vector<std::string> NumberRows(int n) {
        std::vector<std::string> rows;
        for (int i = 1; i <= n; ++i) {
            rows.push_back(std::to_string(i));
        }
        return rows;
    }
    // Holds the database thread on a thread of its own: a query of the table queued that waits
    // at the gate in its row template; its page goes to *pHeld.
    std::thread HoldDatabaseThread(const std::shared_ptr<odbc_test::Gate>& pGate,
                                   std::string* pHeld) {
        Fixture().SetValue("gate", new odbc_test::GateTag(pGate));
        return std::thread([this, pHeld] {
            *pHeld = Query("SELECT id FROM queued WHERE id = 1", ",%gate%%column(id)");
        });
    }

    const test_support::Backend* m_pBackend = nullptr;
    std::unique_ptr<TemplateFixture> m_pFixture;
};

TEST_P(DatabaseTagsTest, HeaderRowsAndFooterInOrder) {
    MakeTable("people", "id integer, name varchar(20)", {"1, 'ann'", "2, 'bob'", "3, 'cy'"});
    const std::string sql = "SELECT id, name FROM people ORDER BY id";
    struct Case {
        const char* templates;
        const char* expected;
    } const cases[] = {
        {",[%column(1)=%column(name)],H%columns%:,:F%rows%", "H2:[1=ann][2=bob][3=cy]:F3"},
        {",[%column(2)]", "[ann][bob][cy]"},
        // Three arguments: neither header nor footer.
        {",R,H", "HRRR"},
        // An empty row template still fetches every row; the footer counts them.
        {",,H,F%rows%", "HF3"},
        // The header sees no values yet.
        {",,[%column(1)]", "[]"},
        // No row template: no row is fetched.
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Query(sql, c.templates)) << c.templates;
    }
}

TEST_P(DatabaseTagsTest, StatementsWithoutResultColumnsProduceNothing) {
    MakeTable("counts", "n integer", {"1", "2"});
    EXPECT_EQ("", Query("UPDATE counts SET n = n + 1", ",R,H,F[%rows%]"));
    EXPECT_EQ("", Query("DELETE FROM counts WHERE n = 2", ",R,H,F"));
    EXPECT_EQ("[3]1", Query("SELECT n FROM counts", ",[%column(n)],,%rows%"));
    EXPECT_EQ("%rows%", Expand("%rows%"));  // rows is bound only in the query scope
}

TEST_P(DatabaseTagsTest, NullReadsAsEmptyText) {
    MakeTable("maybe", "id integer, v varchar(10)", {"1, NULL", "2, 'x'"});
    EXPECT_EQ("[1:][2:x]",
              Query("SELECT id, v FROM maybe ORDER BY id", ",[%column(1):%column(2)]"));
}

TEST_P(DatabaseTagsTest, LongValueIsReadWholeInPieces) {
    MakeTable("big", "id integer, body " + Db().longTextType, {"1, " + Db().longValueExpression});
    std::string expected;
    for (int i = 0; i < 30000; ++i) {
        expected += "0123456789";
    }
    const std::string out =
        Query("SELECT body, id FROM big", ",%column(body)|%columnsize(1),%columnsize(1)|,|%rows%");
    const size_t bar = out.find('|');
    ASSERT_NE(std::string::npos, bar);
    EXPECT_LE(std::stoul(out.substr(0, bar)), 65536u);  // the first buffer, before any row
    const std::string rest = out.substr(bar + 1);
    ASSERT_GE(rest.size(), expected.size());
    EXPECT_EQ(expected, rest.substr(0, expected.size()));
    EXPECT_GT(std::stoul(rest.substr(expected.size() + 1)), 300000u);  // grown for the value
    EXPECT_EQ("|1", rest.substr(rest.rfind('|')));
}

TEST_P(DatabaseTagsTest, ValuePastTheOutputBudgetEndsTheQuery) {
    MakeTable("huge", "id integer, body " + Db().longTextType,
              {"1, 'small'", "2, " + Db().longValueExpression, "3, 'after'"});
    Fixture().Settings().maxOutputBytes = 100000;
    const std::string out = Query("SELECT id, body FROM huge ORDER BY id", ",[%column(id)]");
    EXPECT_EQ(0u, out.find("[1][Tag error: Database query failed")) << out.substr(0, 200);
    EXPECT_NE(std::string::npos, out.find("exceeds the page's output limit"));
    EXPECT_EQ(std::string::npos, out.find("[3]"));
}

TEST_P(DatabaseTagsTest, ColumnByNumberAndByNameInAnyCase) {
    MakeTable("named", "Id integer, Label varchar(10)", {"7, 'seven'"});
    EXPECT_EQ(
        "seven=seven=seven=seven|7=7|",
        Query("SELECT Id, Label FROM named",
              ",%column(2)=%column(label)=%column(LABEL)=%column(Label)|%column(1)=%column(id)|"
              "%column(3)%column(nosuch)%column()"));
    // A column named 2 yields that key to the second column.
    EXPECT_EQ("seven", Query("SELECT Id AS \"2\", Label FROM named", ",%column(2)"));
}

TEST_P(DatabaseTagsTest, EachColumnDescribesTheColumns) {
    MakeTable("described", "body " + Db().longTextType + ", n integer", {"'text', 5"});
    const std::string out = Query("SELECT body, n FROM described",
                                  ",,%eachcolumn([%colnumber%:%colname%:%coltype%:%colsize%])");
    EXPECT_EQ(0u, out.find("[1:body:-1:256][2:n:")) << out;
    EXPECT_EQ(2, std::count(out.begin(), out.end(), '['));
}

TEST_P(DatabaseTagsTest, ColumnNameAndSizeOutOfRangeAppendNothing) {
    MakeTable("two", "a integer, b integer", {"1, 2"});
    EXPECT_EQ("a|b|256|",
              Query("SELECT a, b FROM two",
                    ",,%columnname(1)|%columnname(2)|%columnsize(1)|%columnname(0)%columnname(-1)"
                    "%columnname(3)%columnname()%columnsize(0)%columnsize(3)%columnsize()"));
}

TEST_P(DatabaseTagsTest, ErrorsOutsideAndInsideTry) {
    const std::string page = "before %dbquery(%c%,SELECT x FROM no_such_table,R) after";
    const std::string out = Expand(page);
    ASSERT_EQ(0u, out.find("before [Tag error: Database query failed (code "));
    EXPECT_NE(std::string::npos, out.find("SQLSTATE "));
    EXPECT_NE(std::string::npos, out.find("no_such_table"));
    EXPECT_EQ(" after", out.substr(out.size() - 6));
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;  // one line
    EXPECT_EQ("caught:Database query failed:SQLSTATE",
              Expand("%try(%dbquery(%c%,SELECT x FROM no_such_table,R),"
                     "caught:%errortext%:%errordetail%)")
                  .substr(0, 37));
}

TEST_P(DatabaseTagsTest, NestedQuerySeesTheOuterColumns) {
    MakeTable("outer_t", "id integer, tag varchar(5)", {"1, 'o1'", "2, 'o2'"});
    MakeTable("inner_t", "x integer", {"10", "20"});
    Fixture().SetValue("isql", Text("SELECT x FROM inner_t ORDER BY x"));
    const std::string out = Query("SELECT id, tag FROM outer_t ORDER BY id",
                                  ",{%dbquery(%c%,%isql%,[%column(id)/%column(x)/%column(tag)])}");
    EXPECT_EQ("{[1/10/o1][1/20/o1]}{[2/10/o2][2/20/o2]}", out);
}

TEST_P(DatabaseTagsTest, SqlQuote) {
    struct Case {
        const char* argument;
        const char* expected;
    } const cases[] = {
        {"O'Brien", "'O''Brien'"}, {"plain", "'plain'"}, {"''", "''''''"}, {"", "''"}};
    for (const Case& c : cases) {
        Fixture().SetValue("v", Text(c.argument));
        EXPECT_EQ(c.expected, Expand("%sqlquote(%v%)")) << c.argument;
    }
    EXPECT_EQ("", Expand("%sqlquote()x").substr(0, 0));
}

TEST_P(DatabaseTagsTest, InsertQuotesValuesAndRefusesNames) {
    MakeTable("notes", "title varchar(40), body varchar(40), who varchar(40)", {});
    Fixture().SetValue("form", new odbc_test::FormStub({{"subject", "it's \"quoted\""},
                                                        {"body", "a'; DROP TABLE notes; --"},
                                                        {"who", "me"}}));
    EXPECT_EQ("", Expand("%dbinsert(%c%,notes,title=subject,body,who who)"));
    EXPECT_EQ("[it's \"quoted\"|a'; DROP TABLE notes; --|me]",
              Query("SELECT title, body, who FROM notes", ",[%column(1)|%column(2)|%column(3)]"));
    const char* const refused[] = {
        "%dbinsert(%c%,notes;DROP,title)", "%dbinsert(%c%,1notes,title)",
        "%dbinsert(%c%,notes,\"ti-tle\")", "%dbinsert(%c%,notes,x.1y=subject)",
        "%dbinsert(%c%,notes.,title)",     "%dbinsert(%c%,notes,title\\)--)"};
    for (const char* page : refused) {
        EXPECT_EQ(0u, Expand(page).find("[Tag error: Database insert refused")) << page;
    }
    EXPECT_EQ("1", Query("SELECT COUNT(*) FROM notes", ",%column(1)"));
    EXPECT_EQ("", Expand("%dbinsert(%c%,notes)"));  // no field: nothing at all
}

TEST_P(DatabaseTagsTest, InsertInsideARowTemplateRunsDirectly) {
    MakeTable("source", "word varchar(10)", {"'alpha'", "'beta'"});
    MakeTable("copied", "word varchar(10)", {});
    Fixture().SetValue("form",
                       new odbc_test::FormStub(std::map<std::string, std::string>{{"w", "x'y"}}));
    // The page holds the database thread while its rows insert: they must not wait for it.
    EXPECT_EQ("alphabeta", Query("SELECT word FROM source ORDER BY word",
                                 ",%column(word)%dbinsert(%c%,copied,word=w)"));
    EXPECT_EQ("2:x'y", Query("SELECT COUNT(*), MIN(word) FROM copied", ",%column(1):%column(2)"));
}

TEST_P(DatabaseTagsTest, CloseOneTextAndAll) {
    EXPECT_EQ("1", Query("SELECT 1", ",%column(1)"));
    Fixture().SetValue("c2", Text(Db().connection + ";"));  // another text, same source
    EXPECT_EQ("1", Expand("%dbquery(%c2%,SELECT 1,%column(1))"));
    EXPECT_TRUE(Pool().Contains(Db().connection.c_str()));
    EXPECT_TRUE(Pool().Contains((Db().connection + ";").c_str()));
    Expand("%dbclose(%c2%)");
    EXPECT_TRUE(Pool().Contains(Db().connection.c_str()));
    EXPECT_FALSE(Pool().Contains((Db().connection + ";").c_str()));
    EXPECT_EQ("1", Expand("%dbquery(%c2%,SELECT 1,%column(1))"));
    Expand("%dbclose()");
    EXPECT_EQ(0, Pool().GetCount());
    EXPECT_EQ("1", Query("SELECT 1", ",%column(1)"));  // connects afresh
    EXPECT_EQ(1, Pool().GetCount());
}

TEST_P(DatabaseTagsTest, ClosingInsideARowTemplateKeepsTheRunningConnection) {
    MakeTable("rows3", "n integer", {"1", "2", "3"});
    EXPECT_EQ("123", Query("SELECT n FROM rows3 ORDER BY n", ",%column(n)%dbclose()"));
    EXPECT_EQ(0, Pool().GetCount());  // dropped at its release
    EXPECT_EQ("3", Query("SELECT COUNT(*) FROM rows3", ",%column(1)"));
}

TEST_P(DatabaseTagsTest, RefusedConnectionLeavesThePoolAndIsTriedAgain) {
    const std::string refused =
        Db().kind == DbBackend::kPostgres ? Db().wrongPassword : std::string("no_such_dsn");
    Fixture().SetValue("bad", Text(refused));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string out = Expand("%dbquery(%bad%,SELECT 1,R)");
        EXPECT_EQ(0u, out.find("[Tag error: Database query failed")) << out;
        EXPECT_FALSE(Pool().Contains(refused.c_str()));
    }
}

TEST_P(DatabaseTagsTest, PasswordCaseMattersForThePool) {
    if (Db().wrongPassword.empty()) {
        GTEST_SKIP() << "this data source checks no password";
    }
    EXPECT_EQ("1", Query("SELECT 1", ",%column(1)"));
    Fixture().SetValue("bad", Text(Db().wrongPassword));
    EXPECT_EQ(0u, Expand("%dbquery(%bad%,SELECT 1,R)").find("[Tag error: Database query failed"));
    EXPECT_EQ("1", Query("SELECT 1", ",%column(1)"));
}

TEST_P(DatabaseTagsTest, ExceptionsOfRowTemplatesReachThePage) {
    MakeTable("one", "n integer", {"1"});
    Fixture().SetValue("sql", Text("SELECT n FROM one"));
    EXPECT_EQ("[boom/7/detail]", Expand("%try(%dbquery(%c%,%sql%,%throw(boom,7,detail)),"
                                        "[%errortext%/%errorcode%/%errordetail%])"));
    // Outside a try the tag error ends the page.
    const TemplateFixture::Result thrown =
        Fixture().Run("a%dbquery(%c%,%sql%,%throw(boom,7,detail))b");
    EXPECT_EQ(TemplateFixture::Outcome::kTagError, thrown.outcome);
    EXPECT_EQ("boom", thrown.message);
    // A budget overrun inside a row template ends the page.
    MakeTable("many", "n integer", {"1", "2", "3", "4", "5"});
    Fixture().Settings().maxSteps = 12;
    Fixture().SetValue("sql", Text("SELECT n FROM many"));
    const TemplateFixture::Result result =
        Fixture().Run("%dbquery(%c%,%sql%,%column(n)%column(n)%column(n)%column(n)%column(n))");
    EXPECT_EQ(TemplateFixture::Outcome::kBudgetExceeded, result.outcome);
}

TEST_P(DatabaseTagsTest, DirectPageRunsWhileTheDatabaseThreadIsBusy) {
    MakeTable("busy", "n integer", {"1"});
    auto pGate = std::make_shared<odbc_test::Gate>();
    Fixture().SetValue("gate", new odbc_test::GateTag(pGate));
    std::string blocked;
    std::thread page([&] { blocked = Query("SELECT n FROM busy", ",%gate%%column(n)"); });
    ASSERT_TRUE(pGate->WaitForWaiter());
    // A page of its own (on this thread), below the same handler scope.
    CVariableScope direct(&Fixture().Handlers());
    direct.SetValue("c", Text(Db().connection));
    direct.SetValue(templates::names::kDbDirect, Text("1"));
    EXPECT_EQ("1", Fixture().ExpandIn(direct, "%dbquery(%c%,SELECT n FROM busy,%column(n))"));
    // Without dbdirect a page gives up after the wait with a tag error.
    SetDbWaitTimeout(200);
    CVariableScope waiting(&Fixture().Handlers());
    waiting.SetValue("c", Text(Db().connection));
    const std::string out =
        Fixture().ExpandIn(waiting, "%dbquery(%c%,SELECT n FROM busy,%column(n))");
    EXPECT_NE(std::string::npos, out.find("timed out waiting for the database thread")) << out;
    pGate->Open();
    page.join();
    EXPECT_EQ("gate1", blocked);
}

// Callers on threads of their own queue for the database thread while a query holds it.
class QueuedCallers {
  public:
    QueuedCallers(TemplateFixture& fixture, const std::string& connection)
        : m_fixture(fixture), m_connection(connection) {}
    ~QueuedCallers() { Join(); }
    QueuedCallers(const QueuedCallers&) = delete;
    QueuedCallers& operator=(const QueuedCallers&) = delete;

    // Queues a page that reads the name of row id; its output is Output(index).
    size_t Add(int id) {
        m_outputs.push_back(std::make_unique<std::string>());
        std::string* pOut = m_outputs.back().get();
        m_threads.emplace_back([this, id, pOut] {
            CVariableScope page(&m_fixture.Handlers());
            page.SetValue("c", Text(m_connection));
            *pOut = m_fixture.ExpandIn(page, "%dbquery(%c%,SELECT name FROM queued WHERE id = " +
                                                 std::to_string(id) + ",[%column(name)])");
        });
        return m_threads.size() - 1;
    }
    void Join(size_t index) {
        if (m_threads[index].joinable()) {
            m_threads[index].join();
        }
    }
    void Join() {
        for (size_t i = 0; i < m_threads.size(); ++i) {
            Join(i);
        }
    }
    const std::string& Output(size_t index) const { return *m_outputs[index]; }

  private:
    TemplateFixture& m_fixture;
    std::string m_connection;
    std::vector<std::unique_ptr<std::string>> m_outputs;
    std::vector<std::thread> m_threads;
};

bool QueuedCountIs(int nQueued) {
    return test_support::WaitUntil(
        [nQueued] { return GetDbModule()->GetQueuedCount() == nQueued; });
}

// A caller whose wait ends while it is queued leaves the queue; the callers behind it still
// get their own rows, in turn, once the thread is free.
TEST_P(DatabaseTagsTest, QueuedCallerThatTimesOutLeavesTheOthersTheirRows) {
    MakeTable("queued", "id integer, name varchar(10)",
              {"1, 'one'", "2, 'two'", "3, 'three'", "4, 'four'", "5, 'five'"});
    auto pGate = std::make_shared<odbc_test::Gate>();
    std::string held;
    std::thread holder = HoldDatabaseThread(pGate, &held);
    ASSERT_TRUE(pGate->WaitForWaiter());
    QueuedCallers callers(Fixture(), Db().connection);
    SetDbWaitTimeout(300);
    const size_t early = callers.Add(2);
    ASSERT_TRUE(QueuedCountIs(1));
    SetDbWaitTimeout(DB_WAIT_TIMEOUT);  // the later callers wait as long as it takes
    for (int id = 3; id <= 5; ++id) {
        callers.Add(id);
    }
    callers.Join(early);
    EXPECT_NE(std::string::npos,
              callers.Output(early).find("timed out waiting for the database thread"))
        << callers.Output(early);
    EXPECT_TRUE(QueuedCountIs(3));
    pGate->Open();
    holder.join();
    callers.Join();
    EXPECT_EQ("gate1", held);
    const char* const expected[] = {"[three]", "[four]", "[five]"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i], callers.Output(early + 1 + i));
    }
    EXPECT_EQ("[two]", Query("SELECT name FROM queued WHERE id = 2", ",[%column(name)]"));
}

// A stop while callers are queued tells each of them at once; the running query ends on its
// own, and the thread with it.
TEST_P(DatabaseTagsTest, StopWhileCallersAreQueuedTellsThemTheServerStops) {
    MakeTable("queued", "id integer, name varchar(10)", {"1, 'one'", "2, 'two'"});
    auto pGate = std::make_shared<odbc_test::Gate>();
    std::string held;
    std::thread holder = HoldDatabaseThread(pGate, &held);
    ASSERT_TRUE(pGate->WaitForWaiter());
    QueuedCallers callers(Fixture(), Db().connection);
    for (int i = 0; i < 3; ++i) {
        callers.Add(2);
    }
    ASSERT_TRUE(QueuedCountIs(3));
    const std::shared_ptr<CDbModule> pModule = GetDbModule();
    std::thread stopper([] { ShutdownDatabaseModule(); });
    callers.Join();  // told before the running query has ended
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(std::string::npos, callers.Output(i).find("the server is stopping"))
            << callers.Output(i);
    }
    EXPECT_EQ(0, pModule->GetQueuedCount());
    pGate->Open();
    stopper.join();
    holder.join();
    EXPECT_EQ(0u, held.find("gate")) << held;
    EXPECT_TRUE(pModule->WaitForThreadEnd(0));
    EXPECT_EQ(nullptr, GetDbModule());
}

// Many threads submit at once: each gets its own rows, whatever the order the thread ran them in.
TEST_P(DatabaseTagsTest, ConcurrentSubmittersEachGetTheirOwnRows) {
    constexpr int kThreads = 16;
    constexpr int kQueries = 40;
    MakeTable("mine", "n integer", NumberRows(kThreads));
    std::atomic<int> nWrong{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= kThreads; ++t) {
        threads.emplace_back([&, t] {
            CVariableScope page(&Fixture().Page());
            std::string expected;
            for (int n = 1; n <= t; ++n) {
                expected += std::to_string(n) + ";";
            }
            for (int q = 0; q < kQueries; ++q) {
                const std::string out = Fixture().ExpandIn(
                    page, "%dbquery(%c%,SELECT n FROM mine WHERE n <= " + std::to_string(t) +
                              " ORDER BY n,%column(n);)");
                if (out != expected && nWrong.fetch_add(1) < 3) {
                    ADD_FAILURE() << "t=" << t << ": " << out;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, nWrong.load());
    EXPECT_EQ(0, GetDbModule()->GetQueuedCount());
}

TEST_P(DatabaseTagsTest, PooledConnectionServesOneQueryAtATimeAndIsLentAgain) {
    MakeTable("lend", "n integer", {"1", "2"});
    // A nested query of the same text cannot borrow the busy pooled connection: it opens its
    // own. Afterwards the pooled one serves again.
    EXPECT_EQ("1(12)2(12)",
              Query("SELECT n FROM lend ORDER BY n",
                    ",%column(n)(%dbquery(%c%,SELECT n FROM lend ORDER BY n,%column(n)))"));
    EXPECT_EQ(1, Pool().GetCount());
    if (Db().kind != DbBackend::kPostgres) {
        return;
    }
    // The server's process number names the connection.
    const std::string pid = "SELECT pg_backend_pid() AS p";
    Fixture().SetValue("pid", Text(pid));
    const std::string outer = Query(pid, ",%column(p)|%dbquery(%c%,%pid%,%column(p))");
    const size_t bar = outer.find('|');
    ASSERT_NE(std::string::npos, bar);
    const std::string pooled = outer.substr(0, bar);
    EXPECT_NE(pooled, outer.substr(bar + 1));
    EXPECT_EQ(pooled, Query(pid, ",%column(p)"));
    // Found more than DB_RECYCLE_USES times, the idle connection is connected again.
    std::string last;
    for (DWORD i = 0; i <= DB_RECYCLE_USES + 1; ++i) {
        last = Query(pid, ",%column(p)");
    }
    EXPECT_NE(pooled, last);
    EXPECT_EQ(last, Query(pid, ",%column(p)"));
}

// %euid%: the effective user of the thread expanding it.
class EffectiveUserTag : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) override {
        pOut->Append(std::to_string(geteuid()).c_str());
    }
};

TEST_P(DatabaseTagsTest, DatabaseThreadActsAsTheCallersAccount) {
    if (!platform::IsLogonSupported()) {
        GTEST_SKIP() << "acting as an account needs the tests to run as root";
    }
    ResolveLogonFunctions();  // what the server start does
    MakeTable("whoami", "n integer", {"1"});
    const passwd* pNobody = getpwnam("nobody");
    ASSERT_NE(nullptr, pNobody);
    const HANDLE hToken = platform::CreateTokenForAccount("nobody");
    ASSERT_NE(nullptr, hToken);
    Fixture().SetValue("euid", new EffectiveUserTag);
    // The page's connection runs as nobody; the row template runs on the database thread.
    g_hThreadToken = hToken;
    const std::string asAccount = Query("SELECT n FROM whoami", ",%euid%");
    g_hThreadToken = 0;
    CloseHandle(hToken);
    EXPECT_EQ(std::to_string(pNobody->pw_uid), asAccount);
    // Back to the server's own identity for the next page.
    EXPECT_EQ(std::to_string(geteuid()), Query("SELECT n FROM whoami", ",%euid%"));
}

TEST_P(DatabaseTagsTest, AFailedDatabaseThreadIsReportedAtOnce) {
    // What the thread's guard records when an exception ends it.
    GetDbModule()->m_bThreadFailed = true;
    const std::string out = Query("SELECT 1", ",%column(1)");
    EXPECT_EQ(0u, out.find("[Tag error: Database unavailable")) << out;
    EXPECT_NE(std::string::npos, out.find("the database thread is not running"));
    // A new start makes a new thread.
    m_pFixture.reset();
    m_pFixture = std::make_unique<TemplateFixture>();
    Fixture().SetValue("c", Text(Db().connection));
    EXPECT_EQ("1", Query("SELECT 1", ",%column(1)"));
}

TEST_P(DatabaseTagsTest, ShutDownCancelsARunningQuery) {
    if (Db().SleepStatement(10).empty()) {
        GTEST_SKIP() << "this data source cannot sleep";
    }
    Fixture().SetValue("sleep", Text(Db().SleepStatement(10)));
    std::string page;
    std::thread runner([&] { page = Expand("%dbquery(%c%,%sleep%,%column(1))"); });
    ASSERT_TRUE(test_support::WaitUntil([] { return GetDbModule()->GetStatementCount() > 0; }));
    const auto started = std::chrono::steady_clock::now();
    ShutdownDatabaseModule();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    runner.join();
    EXPECT_EQ(0u, page.find("[Tag error: Database query failed")) << page;
    // Later pages are told at once that there is no database.
    EXPECT_EQ(0u, Expand("%dbquery(%c%,SELECT 1,%column(1))").find("[Tag error: Database"));
}

// 32 threads run direct queries at once for a while: every answer is right, the pool of the
// connection text grows to its bound at most and its connections are reused (a driver that
// is not safe when many connect and disconnect at once must not take the process down).
TEST_P(DatabaseTagsTest, ThirtyTwoConcurrentDirectQueriesGetTheirRows) {
    constexpr int kThreads = 32;
    constexpr int kRows = 40;
    MakeTable("direct32", "n integer", NumberRows(kRows));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    std::atomic<int> nWrong{0};
    std::atomic<int> nQueries{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CVariableScope local(&Fixture().Page());
            local.SetValue(templates::names::kDbDirect, new CTextValue("1"));
            for (int k = t % kRows + 1; std::chrono::steady_clock::now() < deadline;
                 k = k % kRows + 1) {
                std::string expected;
                for (int n = 1; n <= k; ++n) {
                    expected += std::to_string(n) + ";";
                }
                const std::string out = Fixture().ExpandIn(
                    local, "%dbquery(%c%,SELECT n FROM direct32 WHERE n <= " + std::to_string(k) +
                               " ORDER BY n,%column(n);)");
                if (out != expected && nWrong.fetch_add(1) < 3) {
                    ADD_FAILURE() << "k=" << k << ": " << out;
                }
                ++nQueries;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, nWrong.load());
    EXPECT_GT(nQueries.load(), kThreads);
    const int nPooled = Pool().GetConnectionCount(Db().connection.c_str());
    EXPECT_GE(nPooled, 1);
    EXPECT_LE(nPooled, static_cast<int>(DB_POOLED_CONNECTIONS));
    std::printf("%d direct queries, %d pooled connections\n", nQueries.load(), nPooled);
}

// A database thread that cannot be started (the system refuses a thread) leaves the template
// core without the database tags, and the event log says why; nothing escapes the start.
TEST(DatabaseModuleStartTest, NoThreadMeansNoDatabaseTagsAndAnEvent) {
    test_support::OdbcSources::Get();  // the data sources exist before any module starts
    test_support::TempDirectory directory;
    platform::SetEventLogPath(directory.File("events.log"));
    OpenEventLog();
    FailNextDatabaseThreadStartForTest();
    std::unique_ptr<TemplateFixture> pFixture;
    ASSERT_NO_THROW(pFixture = std::make_unique<TemplateFixture>());
    CloseEventLog();
    EXPECT_EQ(nullptr, GetDbModule());
    EXPECT_EQ("%dbquery(x,SELECT 1)", pFixture->Expand("%dbquery(x,SELECT 1)"));
    EXPECT_NE(std::string::npos,
              directory.Read("events.log").find("the database thread could not be started"))
        << directory.Read("events.log");
    // The next start has its thread again.
    pFixture.reset();
    pFixture = std::make_unique<TemplateFixture>();
    EXPECT_NE(nullptr, GetDbModule());
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTagsTest,
                         ::testing::ValuesIn(test_support::AllBackends()),
                         odbc_test::BackendParamName);

}  // namespace
