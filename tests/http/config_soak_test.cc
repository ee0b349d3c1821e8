// The HTTP service under load while its configuration is saved again and again: 64 keep-alive
// clients in each serving model, and a saver that stores a new generation of the site's
// configuration every 100 ms and signals the change counter. Every answer must be whole and
// right for a configuration that was in force while it was on its way.
//
// Generation g of the site's configuration (so that every answer tells which one it saw):
//   content types     ".gen" is "text/x-gen-<g>"
//   virtual directory "/vd" is the directory vd<g % 3>, whose page.txt says "vd<g % 3>"
//   rule list         HEAD is allowed for even g and denied (401) for odd g; GET always allowed
//   negotiation       on for even g (a GIF asked for as text/html is refused, 400), off for odd;
//                     asked as a connection's only request (the first request's Accept list
//                     counts for all of them)
//   time-outs         connection and keep-alive time-outs change with g
//   access-log name   <dir>/logs<g % 2>/access.log
// The tables and the rule list refresh themselves when they are used, so their answer is of
// a generation at or after the one saved before the request was sent; the site's own values
// are refreshed when a connection starts, so theirs is at or after the one saved before the
// connection was opened. Either way it is at most the newest generation begun by the time the
// answer came. In the end the access logs hold one whole line per answer.
//
// The run lasts 20 seconds per model; PORTOLAN_SOAK_SECONDS shortens or lengthens it (a slow
// sanitizer tree).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/change_counter.h"
#include "config/http_settings.h"
#include "config/registry_keys.h"
#include "platform/registry/registry.h"
#include "tests/support/http_server.h"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::ScopedKey;
using test_support::ServerModel;

constexpr int kClients = 64;
constexpr int kSavePeriodMs = 100;
constexpr int kVirtualDirectories = 3;
// Each client's pause between answer and next request: the machine stays usable for the tests
// that run beside this one, and the clients still send some ten thousand requests a second.
constexpr int kPauseMs = 2;
constexpr char kSiteSubkey[] = "soak";

int SoakSeconds() {
    const char* pszSeconds = std::getenv("PORTOLAN_SOAK_SECONDS");
    const int nSeconds = pszSeconds != nullptr ? std::atoi(pszSeconds) : 0;
    return nSeconds > 0 ? nSeconds : 20;
}

std::string Generation(const std::string& prefix, int g) {
    return prefix + std::to_string(g);
}

// The kinds of request a client sends, each with the check of its answer.
enum class Probe { kContentType, kVirtualDirectory, kHeadRule, kNegotiation, kCount };

class ConfigSoakTest : public test_support::HttpServerTest {
  protected:
    void SetUp() override {
        ScopedKey root;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, root.Out()));
        g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, ConfigurationKey, ChangeCounterValue);
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, HttpKey, m_hHttp.Out()));
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(m_hHttp, SitesSubkey, m_hSites.Out()));
        WriteFile("doc.gen", "doc");
        WriteFile("pic.gif", "GIF89a");
        for (int i = 0; i < kVirtualDirectories; ++i) {
            const std::string directory = Directory() + "/vd" + std::to_string(i);
            std::filesystem::create_directories(directory);
            std::ofstream(directory + "/page.txt") << "vd" << i;
        }
    }
    // The counter as the program starts with it, so that tests run after this one in the same
    // process do not see a change their own tables never loaded.
    void TearDown() override {
        g_ConfigChangeCounter.Close();
        g_ConfigChangeCounter.m_dwChangeTick = 0;
        g_ConfigChangeCounter.m_dwLastValue = 0;
        g_ConfigChangeCounter.m_dwNextCheck = 0;
    }

    std::string LogPath(int g) const {
        return Directory() + "/logs" + std::to_string(g % 2) + "/access.log";
    }

    // Makes settings generation g.
    void Apply(CHttpSiteSettings& settings, int g) const {
        settings.m_ContentTypes.RemoveAll();
        settings.m_ContentTypes.SetAt("gen", Generation("text/x-gen-", g).c_str());
        settings.m_ContentTypes.SetAt("gif", "image/gif");
        settings.m_ContentTypes.SetAt("txt", "text/plain");
        settings.m_ContentTypes.SetAt("*", "application/octet-stream");
        settings.m_VirtualDirectories.RemoveAll();
        CVirtualDirectory directory;
        directory.m_strDirectory =
            (Directory() + "/vd" + std::to_string(g % kVirtualDirectories)).c_str();
        settings.m_VirtualDirectories.SetAt("vd", directory);
        settings.m_Rules.m_Lines.RemoveAll();
        settings.m_Rules.m_Lines.AddTail(CString("ALLOW-USER: GET, *, *"));
        settings.m_Rules.m_Lines.AddTail(
            CString(g % 2 == 0 ? "ALLOW-USER: HEAD, *, *" : "DENY-USER: HEAD, *, *"));
        settings.m_bContentNegotiation = g % 2 == 0;
        settings.m_nTimeout = 10 + g % 5;
        settings.m_nKeepAliveTimeout = 20 + g % 7;
        settings.m_strLogFileTemplate = LogPath(g).c_str();
    }

    // Saves generation g into the site's key; the caller signals.
    void Save(CHttpSiteSettings& settings, int g) {
        Apply(settings, g);
        ASSERT_TRUE(settings.SaveToKey(m_hSites, kSiteSubkey));
    }

    // Whether the answer to probe fits generation g.
    static bool Fits(Probe probe, const HttpResponse& response, int g) {
        switch (probe) {
            case Probe::kContentType:
                return response.Status() == 200 &&
                       response.Header("Content-Type") == Generation("text/x-gen-", g) &&
                       response.strBody == "doc";
            case Probe::kVirtualDirectory:
                return response.Status() == 200 &&
                       response.strBody == Generation("vd", g % kVirtualDirectories);
            case Probe::kHeadRule:
                return response.Status() == (g % 2 == 0 ? 200 : 401) && response.strBody.empty();
            case Probe::kNegotiation:
                return g % 2 == 0 ? response.Status() == 400
                                  : response.Status() == 200 && response.strBody == "GIF89a";
            case Probe::kCount:
                break;
        }
        return false;
    }

    static std::string RequestFor(Probe probe) {
        const std::string keepAlive = "Connection: Keep-Alive\r\n\r\n";
        switch (probe) {
            case Probe::kContentType:
                return "GET /doc.gen HTTP/1.0\r\n" + keepAlive;
            case Probe::kVirtualDirectory:
                return "GET /vd/page.txt HTTP/1.0\r\n" + keepAlive;
            case Probe::kHeadRule:
                return "HEAD /doc.gen HTTP/1.0\r\n" + keepAlive;
            case Probe::kNegotiation:
                return "GET /pic.gif HTTP/1.0\r\nAccept: text/html\r\n" + keepAlive;
            case Probe::kCount:
                break;
        }
        return "";
    }

    // Runs one client until the deadline: connections of a few dozen requests each, every
    // answer checked. Failures are counted and the first few described.
    void RunClient(int nClient, std::chrono::steady_clock::time_point deadline) {
        std::mt19937 random(static_cast<unsigned>(nClient) * 7919u + 1u);
        while (std::chrono::steady_clock::now() < deadline && !m_bStop.load()) {
            const int gConnection = m_nSaved.load();
            HttpClient client;
            if (!client.Connect(Port())) {
                Fail("connect refused");
                return;
            }
            const int nRequests = 1 + static_cast<int>(random() % 40);
            // A connection always carries one request at least: one that sends nothing is
            // closed unanswered and unlogged, and would only test that.
            for (int i = 0;
                 i < nRequests && (i == 0 || std::chrono::steady_clock::now() < deadline); ++i) {
                // The Accept list is read from a connection's first request only.
                const auto probe =
                    i == 0 && random() % 4 == 0
                        ? Probe::kNegotiation
                        : static_cast<Probe>(random() % static_cast<int>(Probe::kNegotiation));
                const int gSent = m_nSaved.load();
                if (!client.Send(RequestFor(probe))) {
                    Fail("send failed");
                    return;
                }
                const HttpResponse response = client.Read(probe == Probe::kHeadRule);
                const int gLatest = m_nBegun.load();
                m_nAnswers.fetch_add(1);
                const int gLowest = probe == Probe::kNegotiation ? gConnection : gSent;
                bool bFits = false;
                for (int g = gLowest; g <= gLatest && !bFits; ++g) {
                    bFits = Fits(probe, response, g);
                }
                if (!response.bComplete || !bFits) {
                    Fail("probe " + std::to_string(static_cast<int>(probe)) + " generations " +
                         std::to_string(gLowest) + ".." + std::to_string(gLatest) + ": " +
                         response.strStatusLine + " [" + response.Header("Content-Type") +
                         "] body \"" + response.strBody + "\"");
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
                if (probe == Probe::kNegotiation) {
                    break;  // its Accept list would decide the later answers of the connection
                }
                if (response.Header("Connection") != "Keep-Alive") {
                    // An error answer ends the connection: the server closes it.
                    if (!client.WaitForClose(10000)) {
                        Fail("connection not closed after " + response.strStatusLine);
                        return;
                    }
                    break;
                }
            }
        }
    }

    void Fail(const std::string& what) {
        if (m_nFailures.fetch_add(1) < 5) {
            std::lock_guard<std::mutex> lock(m_FailureLock);
            m_failures.push_back(what);
        }
    }

    // The lines of one access log; those that name no request are added to *pWithout.
    static size_t CountLogLines(const std::string& path, std::vector<std::string>* pWithout) {
        std::ifstream file(path);
        size_t nLines = 0;
        std::string line;
        while (std::getline(file, line)) {
            ++nLines;
            if (line.find("\"GET /") == std::string::npos &&
                line.find("\"HEAD /") == std::string::npos) {
                pWithout->push_back(line);
            }
        }
        return nLines;
    }

    ScopedKey m_hHttp;
    ScopedKey m_hSites;
    std::atomic<int> m_nSaved{0};  // the newest generation saved and signalled
    std::atomic<int> m_nBegun{0};  // the newest generation whose save has begun
    std::atomic<long> m_nAnswers{0};
    std::atomic<int> m_nFailures{0};
    std::atomic<bool> m_bStop{false};
    std::mutex m_FailureLock;
    std::vector<std::string> m_failures;
};

TEST_P(ConfigSoakTest, AnswersFollowTheSavedConfiguration) {
    Save(Settings(), 0);
    ASSERT_TRUE(g_ConfigChangeCounter.Signal());
    // The site as the server start binds it: to its own key, every table loaded from there.
    ASSERT_TRUE(Settings().LoadFromKey(m_hSites, kSiteSubkey, TRUE));
    Start();
    ASSERT_NE(nullptr, Service());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SoakSeconds());
    std::thread saver([&] {
        CHttpSiteSettings settings;
        settings = Settings();
        for (int g = 1; std::chrono::steady_clock::now() < deadline && !m_bStop.load(); ++g) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSavePeriodMs));
            m_nBegun.store(g);
            Apply(settings, g);
            if (!settings.SaveToKey(m_hSites, kSiteSubkey) || !g_ConfigChangeCounter.Signal()) {
                Fail("save " + std::to_string(g) + " failed");
                m_bStop.store(true);
                return;
            }
            m_nSaved.store(g);
        }
    });
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([this, i, deadline] { RunClient(i, deadline); });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    saver.join();
    const long nAnswers = m_nAnswers.load();
    const int nGenerations = m_nSaved.load();
    StopService();
    RecordProperty("answers", static_cast<int>(nAnswers));
    RecordProperty("generations", nGenerations);

    for (const std::string& failure : m_failures) {
        ADD_FAILURE() << failure;
    }
    EXPECT_EQ(0, m_nFailures.load());
    EXPECT_GT(nGenerations, 0);
    EXPECT_GT(nAnswers, 0);
    // Every answer wrote one whole line naming its request into the log its site named when the
    // line was written.
    std::vector<std::string> withoutRequest;
    const size_t nLines =
        CountLogLines(LogPath(0), &withoutRequest) + CountLogLines(LogPath(1), &withoutRequest);
    EXPECT_EQ(static_cast<size_t>(nAnswers), nLines);
    EXPECT_TRUE(withoutRequest.empty())
        << withoutRequest.size() << " lines name no request, the first: " << withoutRequest.front();
}

INSTANTIATE_TEST_SUITE_P(Models, ConfigSoakTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
