// SSL 2.0 on the HTTP service's secure listener, in both serving models, with the test client of
// tests/support/ssl2_client (libcrypto) and a key and certificate made by openssl for the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/event_log.h"
#include "crypto/key_texts.h"
#include "platform/file.h"
#include "platform/handles.h"
#include "platform/socket.h"
#include "server/connection_stream.h"
#include "ssl/session_cache.h"
#include "ssl/ssl_install.h"
#include "tests/support/change_counter_scope.h"
#include "tests/support/http_server.h"
#include "tests/support/loopback_pair.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/ssl2_client.h"
#include "tests/support/temp_registry.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::Bytes;
using test_support::MasterKeyShape;
using test_support::RecordShape;
using test_support::ServerModel;
using test_support::Ssl2Client;
using test_support::Ssl2ServerHello;
using test_support::Ssl2Session;

// Drives the HTTP service's secure listener with an SSL 2.0 client that can also send malformed
// messages, and judges the server by its replies, its event log and the size of g_SslSessionCache.
// The SslServerTest constructor installs the SSL layer, empties that process-wide cache and puts a
// key into the settings; a test then writes its files, calls StartSecure and connects to the port
// it yields. SslStreamTest leaves the service out and drives one CConnectionStream, with the
// stream's steps on a second thread and the client on the test's thread. Server threads act after
// the client has its answer, so tests wait for a cache size or a log line before they go on.
const Bytes kRc4Md5("\x01\x00\x80", 3);

struct TestKeys {
    Bytes key;
    Bytes certificate;
    Bytes otherKey;  // another key pair, for a second site or a changed key
    Bytes otherCertificate;
    Bytes otherPublicKey;  // the public half of the other key, for "a wrong key"
};

// One key pair per process: openssl takes a moment to make one.
const TestKeys& Keys() {
    // The static is built on the first call and kept, so each later call returns the same bytes.
    // Tests depend on that when they compare a certificate from the server with Keys().
    static const TestKeys keys = [] {
        TestKeys made;
        const std::string directory =
            ::testing::TempDir() + "/ssl2_keys_" + std::to_string(getpid());
        // Each process makes its own, in a directory of its own (ctest runs tests side by side).
        const std::string other = directory + "/other";
        // Making the inner directory with -p makes the outer one too, so both calls to
        // MakeTestKeys find their directory in place.
        std::system(("mkdir -p '" + other + "'").c_str());
        EXPECT_TRUE(test_support::MakeTestKeys(directory, &made.key, &made.certificate));
        EXPECT_TRUE(test_support::MakeTestKeys(other, &made.otherKey, &made.otherCertificate));
        const std::string pub = other + "/other_pub.der";
        // The public half is derived from the private key file that the second MakeTestKeys call
        // has just written, so this step must follow it.
        std::system(("openssl pkey -inform DER -in '" + other +
                     "/ssl_key.der' -pubout -outform DER -out '" + pub + "' 2>/dev/null")
                        .c_str());
        FILE* f = std::fopen(pub.c_str(), "rb");
        if (f != nullptr) {
            char buffer[4096];
            const size_t n = std::fread(buffer, 1, sizeof(buffer), f);
            made.otherPublicKey.assign(buffer, n);
            std::fclose(f);
        }
        return made;
    }();
    return keys;
}

CByteString ToByteString(const Bytes& bytes) {
    return CByteString(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
}

// The time the session cache sees after UseTestClock. A test gives it its starting value before
// that call, so that no session is stamped with a value left by an earlier test.
ULONGLONG g_nTestNow = 0;
ULONGLONG TestClock() {
    return g_nTestNow;
}

// Each test of this fixture runs once for each serving model named at the end of the file. The
// service is not started by the constructor, which leaves a test free to change Settings() or
// write files first.
class SslServerTest : public test_support::HttpServerTest {
  protected:
    SslServerTest() {
        security::ssl::InstallSslLayer();
        // The cache belongs to the process and may hold sessions of an earlier test. Tests that
        // wait for a size of exactly 1 need it empty here.
        g_SslSessionCache.Clear();
        ConfigureSecure(Settings());
    }
    // A destructor's body runs before the members are destroyed, so the service is already stopped
    // when m_clock and m_events put their global settings back.
    ~SslServerTest() override { StopService(); }  // then m_clock gives the cache its clock back

    static void ConfigureSecure(CSiteSettings& settings) {
        settings.m_bSecure = TRUE;
        // With port 0 the system picks a free port, so test processes running side by side do not
        // collide. StartSecure asks the service which port it got.
        settings.m_nSecurePort = 0;
        settings.m_PrivateKey = ToByteString(Keys().key);
        settings.m_Certificate = ToByteString(Keys().certificate);
    }

    // The key and certificate as a saved site holds them: their printable texts.
    static void SetSecureTexts(CSiteSettings& settings, const Bytes& key,
                               const Bytes& certificate) {
        // EncodePrintableText reports success as 0. The check is an EXPECT because an ASSERT
        // returns without a value and cannot stand in a function that returns one; the same holds
        // for StartSecure and Get.
        const auto text = [](const Bytes& bytes) {
            CString printable;
            EXPECT_EQ(0, security::certs::EncodePrintableText(
                             reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<unsigned int>(bytes.size()), &printable));
            return printable;
        };
        settings.m_SecureTexts.m_strPrivateKey = text(key);
        settings.m_SecureTexts.m_strCertificate = text(certificate);
    }

    UINT StartSecure() {
        Start();
        m_nSecurePort = Service()->GetListenPort(TRUE);
        EXPECT_NE(m_nSecurePort, 0u);
        return m_nSecurePort;
    }

    // One GET on a handshaken client: the whole response.
    Bytes Get(Ssl2Client& client, const std::string& path, bool bKeepAlive = false) {
        // Without the Keep-Alive header an HTTP/1.0 connection ends after the response, so a
        // caller that wants a second request on the same client must pass true.
        const std::string request = "GET " + path + " HTTP/1.0\r\n" +
                                    (bKeepAlive ? "Connection: Keep-Alive\r\n" : "") + "\r\n";
        EXPECT_TRUE(client.SendData(request));
        Bytes response;
        EXPECT_TRUE(client.ReadHttpResponse(&response));
        return response;
    }

    static Bytes Body(const Bytes& response) {
        // A response without the blank line gives an empty body, so a comparison with "hello"
        // fails in the ordinary way. The 4 skips the two line ends that make up the separator.
        const size_t nAt = response.find("\r\n\r\n");
        return nAt == Bytes::npos ? Bytes() : response.substr(nAt + 4);
    }

    // Waits for the event of a connection that ended with nCode.
    bool WaitForCode(int nCode) {
        // The search covers the whole log, not just what was added since the call. A test that
        // provokes several failures has to search from an offset instead, as the fault table's
        // test does.
        const std::string text = "ended with error " + std::to_string(nCode);
        return test_support::WaitUntil(
            [&] { return EventLogText().find(text) != std::string::npos; });
    }

    // The session cache reads TestClock until the service has stopped.
    void UseTestClock() {
        // The first function runs now and the second when m_clock is destroyed, which happens
        // after the destructor has stopped the service.
        m_clock.emplace([] { g_SslSessionCache.SetClock(TestClock); },
                        [] { g_SslSessionCache.SetClock(nullptr); });
    }

    UINT m_nSecurePort = 0;
    // Empty unless a test calls UseTestClock, so the other tests run on the cache's normal clock.
    std::optional<test_support::ScopedSetting> m_clock;
    // These tests see each failure by its event: none is left out by the rate limit.
    test_support::ScopedSetting m_events{[] { core::SetConnectionEventsPerMinute(1 << 30); },
                                         [] { core::SetConnectionEventsPerMinute(0); }};
};

TEST_P(SslServerTest, AFullHandshakeServesAFileByteForByteAndKeepsAlive) {
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        // The product repeats every 256 bytes, while the shifted part changes every 512. A block
        // that is lost, doubled or out of place therefore shows up in the comparison.
        big[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    WriteFile("big.bin", big);
    WriteFile("a.txt", "hello");
    StartSecure();
    Ssl2Client client;
    ASSERT_TRUE(client.Connect(m_nSecurePort));
    ASSERT_TRUE(client.Handshake());
    EXPECT_EQ(client.Hello().nHit, 0);
    const Bytes first = Get(client, "/big.bin", true);
    EXPECT_EQ(first.substr(0, 12), "HTTP/1.0 200");
    EXPECT_TRUE(Body(first) == big);
    // A record carries at most 16127 data bytes, and 65 of them hold 1048255, short of the file's
    // 1048576. At least 66 records are needed even before the response header is counted.
    EXPECT_GT(client.RecordsRead(), 64u);  // many records
    // The second request uses the same client with no new handshake, so it succeeds only if the
    // server kept both the connection and its record state after the large file.
    const Bytes second = Get(client, "/a.txt", true);
    EXPECT_EQ(Body(second), "hello");
}

TEST_P(SslServerTest, EmptyRecordsBetweenAndInsideRequestLinesAreNoEnd) {
    WriteFile("a.txt", "hello");
    StartSecure();
    Ssl2Client client;
    ASSERT_TRUE(client.Connect(m_nSecurePort));
    ASSERT_TRUE(client.Handshake());
    // An empty record gives the reader zero bytes, which must not be taken for the end of the
    // connection. They are placed before the request, in the middle of the file name and before
    // the closing blank line, so both the wait for a request and the reading of a line are
    // covered.
    ASSERT_TRUE(client.SendRecord(""));
    ASSERT_TRUE(client.SendRecord("GET /a"));
    ASSERT_TRUE(client.SendRecord(""));
    ASSERT_TRUE(client.SendRecord(".txt HTTP/1.0\r\n"));
    ASSERT_TRUE(client.SendRecord(""));
    ASSERT_TRUE(client.SendRecord("\r\n"));
    Bytes response;
    ASSERT_TRUE(client.ReadHttpResponse(&response));
    EXPECT_EQ(Body(response), "hello");
}

// A body that spans records is taken whole: the next request on the connection reads cleanly,
// even from the record that ended the body.
TEST_P(SslServerTest, APostBodyAcrossRecordsLeavesTheNextRequestIntact) {
    WriteFile("a.txt", "hello");
    WriteFile("b.txt", "world");
    StartSecure();
    Ssl2Client client;
    ASSERT_TRUE(client.Connect(m_nSecurePort));
    ASSERT_TRUE(client.Handshake());
    const std::string body(40000, 'p');
    const std::string post = "POST /a.txt HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    const std::string next = "GET /b.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
    // The 40000 body bytes are split as 100 with the header, 30000 in between and 9900 at the end.
    // The last body record also carries "GET /b.tx", the first 9 bytes of the next request, so the
    // server must stop at Content-Length and keep what is left of an opened record.
    ASSERT_TRUE(client.SendRecord(post + body.substr(0, 100)));
    ASSERT_TRUE(client.SendData(body.substr(100, 30000), 7000));
    ASSERT_TRUE(client.SendRecord(body.substr(30100) + next.substr(0, 9)));
    ASSERT_TRUE(client.SendRecord(next.substr(9)));
    Bytes response;
    ASSERT_TRUE(client.ReadHttpResponse(&response));
    EXPECT_EQ(Body(response), "hello");
    ASSERT_TRUE(client.ReadHttpResponse(&response));
    EXPECT_EQ(Body(response), "world");
}

TEST_P(SslServerTest, ServerHelloCarriesTheCertificateTheListAndAConnectionId) {
    StartSecure();
    Ssl2Client client;
    ASSERT_TRUE(client.Connect(m_nSecurePort));
    // Another kind, ours twice, an export kind: ours comes back twice, in the client's order.
    ASSERT_TRUE(client.SendClientHello(Bytes("\x07\x00\xc0", 3) + kRc4Md5 +
                                       Bytes("\x02\x00\x80", 3) + kRc4Md5));
    Ssl2ServerHello hello;
    ASSERT_TRUE(client.ReadServerHello(&hello));
    EXPECT_EQ(hello.nHit, 0);
    EXPECT_EQ(hello.nCertificateType, 1);
    EXPECT_EQ(hello.nVersion, 2);
    EXPECT_TRUE(hello.certificate == Keys().certificate);
    // The list is filtered but not cleared of duplicates: of four kinds offered, the two equal
    // ones the server knows come back, and the other two are left out.
    EXPECT_TRUE(hello.cipherSpecs == kRc4Md5 + kRc4Md5);
    // The client sends this id back in CLIENT-FINISHED, where the server compares it, so its
    // length matters to the rest of the handshake.
    EXPECT_EQ(hello.connectionId.size(), 16u);
}

TEST_P(SslServerTest, NewSessionsCarryConsecutiveLittleEndianNumbers) {
    StartSecure();
    std::vector<uint32_t> numbers;
    for (int i = 0; i < 2; ++i) {
        Ssl2Client client;
        ASSERT_TRUE(client.Connect(m_nSecurePort));
        ASSERT_TRUE(client.Handshake());
        const Bytes& id = client.Session().sessionId;
        ASSERT_EQ(id.size(), 16u);
        uint32_t n = 0;
        // Reading from byte 3 down to byte 0 undoes the little-endian order: bytes 05 01 00 00
        // become 0x105, which is 261.
        for (int b = 3; b >= 0; --b) {
            n = (n << 8) | static_cast<unsigned char>(id[static_cast<size_t>(b)]);
        }
        numbers.push_back(n);
    }
    // Only the difference is compared, so the result does not depend on how many sessions the
    // process has numbered before.
    EXPECT_EQ(numbers[1], numbers[0] + 1);
}

TEST_P(SslServerTest, AStoredSessionIsResumedWithoutAKeyExchange) {
    WriteFile("a.txt", "hello");
    StartSecure();
    Ssl2Session session;
    {
        Ssl2Client client;
        ASSERT_TRUE(client.Connect(m_nSecurePort));
        ASSERT_TRUE(client.Handshake());
        session = client.Session();
        EXPECT_EQ(Body(Get(client, "/a.txt")), "hello");
    }
    // The server stores the session on its own thread, and the client may be done before that.
    // Without this wait the second hello could arrive first and get a full handshake.
    ASSERT_TRUE(test_support::WaitUntil([] { return g_SslSessionCache.Size() == 1; }));
    Ssl2Client client;
    ASSERT_TRUE(client.Connect(m_nSecurePort));
    ASSERT_TRUE(client.Handshake(session));
    // A resumed session is recognised by the hit flag together with an empty certificate and an
    // empty cipher list; the client then goes on with the master key it kept in session.
    EXPECT_EQ(client.Hello().nHit, 1);
    EXPECT_TRUE(client.Hello().certificate.empty());
    EXPECT_TRUE(client.Hello().cipherSpecs.empty());
    EXPECT_TRUE(client.Session().sessionId == session.sessionId);
    EXPECT_EQ(Body(Get(client, "/a.txt")), "hello");
}

TEST_P(SslServerTest, ASessionLives100000MillisecondsOnTheServersClock) {
    g_nTestNow = 5000;
    UseTestClock();
    StartSecure();
    Ssl2Session session;
    {
        Ssl2Client client;
        ASSERT_TRUE(client.Connect(m_nSecurePort));
        ASSERT_TRUE(client.Handshake());
        session = client.Session();
    }
    ASSERT_TRUE(test_support::WaitUntil([] { return g_SslSessionCache.Size() == 1; }));
    // The session is stored at 5000, so 105000 is its last moment and 105001 is too late. The
    // order of the rows matters: the hit at 105000 is followed by a miss one tick later, which
    // shows that resuming a session does not extend its life. The miss still ends in a working
    // handshake, but under a new session id.
    for (const auto& [nNow, nHit] :
         {std::pair<ULONGLONG, int>{5000 + 100000, 1}, {5000 + 100001, 0}}) {
        g_nTestNow = nNow;
        Ssl2Client client;
        ASSERT_TRUE(client.Connect(m_nSecurePort));
        ASSERT_TRUE(client.Handshake(session)) << nNow;
        EXPECT_EQ(client.Hello().nHit, nHit) << nNow;
        EXPECT_EQ(client.Session().sessionId == session.sessionId, nHit == 1) << nNow;
    }
}

TEST_P(SslServerTest, AnotherSitesListenerDoesNotResumeTheSession) {
    StartSecure();
    // The second site is a copy with the same key and certificate, so the listener is the one
    // thing that can keep the session from being resumed there. The service's instance list owns
    // pOther, which is why nothing here deletes it.
    CHttpSiteSettings other = Settings();
    CHttpService* pOther = new CHttpService(&other);
    ASSERT_EQ(0, pOther->Start(0));
    const UINT nOtherPort = pOther->GetListenPort(TRUE);
    Ssl2Session session;
    {
        Ssl2Client client;
        ASSERT_TRUE(client.Connect(m_nSecurePort));
        ASSERT_TRUE(client.Handshake());
        session = client.Session();
    }
    ASSERT_TRUE(test_support::WaitUntil([] { return g_SslSessionCache.Size() == 1; }));
    Ssl2Client client;
    ASSERT_TRUE(client.Connect(nOtherPort));
    ASSERT_TRUE(client.Handshake(session));
    EXPECT_EQ(client.Hello().nHit, 0);
}

TEST_P(SslServerTest, AFailedResumptionEndsTheSession) {
    StartSecure();
    Ssl2Session session;
    {
        Ssl2Client client;
        ASSERT_TRUE(client.Connect(m_nSecurePort));
        ASSERT_TRUE(client.Handshake());
        session = client.Session();
    }
    ASSERT_TRUE(test_support::WaitUntil([] { return g_SslSessionCache.Size() == 1; }));
    {
        Ssl2Client client;
        ASSERT_TRUE(client.Connect(m_nSecurePort));
        ASSERT_TRUE(client.SendClientHello(kRc4Md5, session.sessionId));
        ASSERT_TRUE(client.ReadServerHello(nullptr));
        // The hit must be confirmed first; otherwise the failure below would be that of a full
        // handshake and would say nothing about a resumption.
        ASSERT_EQ(client.Hello().nHit, 1);
        Ssl2Session copy = session;
        client.DeriveKeys();  // from no master key at all: a wrong one
        // The connection id itself is the right one. What is wrong is the keys that seal the
        // record, since this client was given the session's id but not its master key.
        Bytes wrong = client.ConnectionId();
        ASSERT_TRUE(client.SendClientFinished(wrong));
        EXPECT_TRUE(client.Socket().WaitForClose());
    }
    // The entry is removed on a server thread, so the test waits for it. After that even the
    // client that holds the right master key must get a full handshake.
    ASSERT_TRUE(test_support::WaitUntil([] { return g_SslSessionCache.Size() == 0; }));
    Ssl2Client client;
    ASSERT_TRUE(client.Connect(m_nSecurePort));
    ASSERT_TRUE(client.Handshake(session));
    EXPECT_EQ(client.Hello().nHit, 0);
}

// ---- faults: each a client script and the code the server logs --------------------------------

struct FaultCase {
    const char* name;
    int nCode;
    std::function<void(Ssl2Client&)> script;
};

// Runs a full handshake up to the keys, then fn.
void AfterKeys(Ssl2Client& client, const std::function<void(Ssl2Client&)>& fn) {
    ASSERT_TRUE(client.SendClientHello());
    Ssl2ServerHello hello;
    ASSERT_TRUE(client.ReadServerHello(&hello));
    ASSERT_TRUE(client.SendClientMasterKey(hello));
    // Keys can be derived only after the master key was sent, and records that fn sends afterwards
    // are sealed with them. If an earlier step fails, its ASSERT leaves this function and fn does
    // not run.
    client.DeriveKeys();
    fn(client);
}

Bytes Header(size_t n) {
    // The two-byte record header: the top bit is set and the other 15 bits hold the length, high
    // byte first. A length of 100 gives 80 64 and 300 gives 81 2C; n must not exceed 32767.
    return Bytes{static_cast<char>(0x80 | (n >> 8)), static_cast<char>(n & 0xFF)};
}

std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases = {
        {"NotClientHello", 20000, [](Ssl2Client& c) { c.SendRecord(Bytes("\x02\x00\x02", 3)); }},
        {"HelloHeaderCut", 20000,
         [](Ssl2Client& c) {
             // The record is complete but the message in it stops inside its fixed part. The close
             // lets the server see that no more bytes will come, as in the other rows that cut
             // something short.
             c.SendRecord(Bytes("\x01\x00\x02\x00\x03", 5));
             c.Socket().Close();
         }},
        {"HelloChallengeCut", 20000,
         [](Ssl2Client& c) {
             Bytes hello = Ssl2Client::HelloMessage(kRc4Md5, "", Bytes(16, 'c'));
             // The hello announces a challenge of 16 bytes and brings 15.
             c.SendRecord(hello.substr(0, hello.size() - 1));
             c.Socket().Close();
         }},
        {"Tls12Hello", 20000, [](Ssl2Client& c) { c.SendRaw(Bytes("\x16\x03\x01\x00\x31", 5)); }},
        {"NoCipherSpecs", 20001,
         [](Ssl2Client& c) { c.SendRecord(Ssl2Client::HelloMessage("", "", Bytes(16, 'c'))); }},
        {"CipherSpecsNotThrees", 20001,
         [](Ssl2Client& c) {
             // Cipher kinds are 3 bytes each, so a list of 2 bytes cannot be divided into kinds.
             c.SendRecord(Ssl2Client::HelloMessage("\x01\x00", "", Bytes(16, 'c')));
         }},
        {"SessionIdOf8", 20002,
         [](Ssl2Client& c) {
             c.SendRecord(Ssl2Client::HelloMessage(kRc4Md5, Bytes(8, 's'), Bytes(16, 'c')));
             Bytes any;
             // The read must fail: a session id that is neither empty nor 16 bytes long ends the
             // connection before any SERVER-HELLO is sent.
             EXPECT_FALSE(c.ReadData(1, &any, 5000));  // nothing written
         }},
        {"NoMasterKey", 20003,
         [](Ssl2Client& c) {
             c.SendClientHello();
             c.ReadServerHello(nullptr);
             // This is a CLIENT-FINISHED, whose type byte is 3, sent where the server waits for
             // the master key message.
             c.SendRecord(Bytes("\x03", 1) + Bytes(16, 'x'));
         }},
        {"MasterKeyHeaderCut", 20003,
         [](Ssl2Client& c) {
             c.SendClientHello();
             Ssl2ServerHello h;
             c.ReadServerHello(&h);
             MasterKeyShape shape;
             shape.nCut = 6;
             c.SendClientMasterKey(h, shape);
             c.Socket().Close();
         }},
        {"MasterKeyBodyCut", 20003,
         [](Ssl2Client& c) {
             c.SendClientHello();
             Ssl2ServerHello h;
             c.ReadServerHello(&h);
             MasterKeyShape shape;
             // The message has a fixed part of 10 bytes, so this cut falls 50 bytes into what
             // follows, whereas the cut at 6 above ends inside the fixed part.
             shape.nCut = 10 + 50;
             c.SendClientMasterKey(h, shape);
             c.Socket().Close();
         }},
        {"ClearKeyNotEmpty", 20003,
         [](Ssl2Client& c) {
             c.SendClientHello();
             Ssl2ServerHello h;
             c.ReadServerHello(&h);
             MasterKeyShape shape;
             shape.clearKey = Bytes(5, 'k');
             c.SendClientMasterKey(h, shape);
         }},
        {"KeyArgNotEmpty", 20003,
         [](Ssl2Client& c) {
             c.SendClientHello();
             Ssl2ServerHello h;
             c.ReadServerHello(&h);
             MasterKeyShape shape;
             shape.keyArg = Bytes(8, 'a');
             c.SendClientMasterKey(h, shape);
         }},
        {"ExportKind", 20010,
         [](Ssl2Client& c) {
             c.SendClientHello();
             Ssl2ServerHello h;
             c.ReadServerHello(&h);
             MasterKeyShape shape;
             shape.cipherKind = Bytes("\x02\x00\x80", 3);
             c.SendClientMasterKey(h, shape);
         }},
        {"UnknownKind", 20010,
         [](Ssl2Client& c) {
             c.SendClientHello();
             Ssl2ServerHello h;
             c.ReadServerHello(&h);
             MasterKeyShape shape;
             shape.cipherKind = Bytes("\x09\x09\x09", 3);
             c.SendClientMasterKey(h, shape);
         }},
        {"NoClientFinished", 20004,
         [](Ssl2Client& c) {
             AfterKeys(c, [](Ssl2Client& k) { k.SendRecord(Bytes("\x07", 1)); });
         }},
        {"ClientFinishedLastByte", 20005,
         [](Ssl2Client& c) {
             AfterKeys(c, [](Ssl2Client& k) {
                 Bytes id = k.ConnectionId();
                 // Only the last of the 16 bytes differs, so a comparison that stopped early would
                 // accept it.
                 id[15] ^= 1;
                 k.SendClientFinished(id);
             });
         }},
        {"ClientFinishedCut", 20005,
         [](Ssl2Client& c) {
             AfterKeys(c, [](Ssl2Client& k) {
                 // Everything the server sent is read first, so the close is a clean end.
                 EXPECT_TRUE(k.ReadServerVerify());
                 EXPECT_TRUE(k.ReadServerFinished());
                 // The record is sealed correctly and so passes the MAC check; what is short is
                 // the message, with 10 of the 16 id bytes.
                 k.SendRecord(Bytes("\x03", 1) + k.ConnectionId().substr(0, 10));
                 k.Socket().Close();
             });
         }},
        {"PlainHttp", 20006, [](Ssl2Client& c) { c.SendRaw("GET / HTTP/1.0\r\n\r\n"); }},
        {"EscapeBit", 20006,
         [](Ssl2Client& c) {
             RecordShape shape;
             // The plain HTTP row above ends with the same code for the same reason: "G" is 0x47,
             // whose clear top bit means a three-byte header and whose 0x40 bit is that header's
             // escape bit.
             shape.bEscape = true;
             c.SendRecord(Ssl2Client::HelloMessage(kRc4Md5, "", Bytes(16, 'c')), shape);
         }},
        {"PaddingByteMissing", 20007,
         [](Ssl2Client& c) {
             // A clear top bit promises a third header byte, the padding count, and the connection
             // closes before it comes.
             c.SendRaw(Bytes("\x00\x20", 2));
             c.Socket().Close();
         }},
        {"RecordCut", 20008,
         [](Ssl2Client& c) {
             // The header announces 100 bytes and 50 follow before the close.
             c.SendRaw(Header(100) + Bytes(50, 'x'));
             c.Socket().Close();
         }},
        {"PaddingBeyondLength", 20008,
         [](Ssl2Client& c) {
             RecordShape shape;
             shape.bThreeByte = true;
             shape.nPadding = 10;
             // The 4 data bytes and 10 of padding make 14, and the delta lowers the announced
             // length to 2, which is less than the padding alone.
             shape.nLengthDelta = -12;
             c.SendRecord(Bytes(4, 'x'), shape);
         }},
        {"MacAndPaddingBeyondLength", 20008,
         [](Ssl2Client& c) {
             // The header announces 16 bytes with 5 of padding. Once keys are in use a record also
             // holds a 16-byte MAC, so it would need at least 21.
             AfterKeys(c,
                       [](Ssl2Client& k) { k.SendRaw(Bytes("\x00\x10\x05", 3) + Bytes(16, 'x')); });
         }},
    };
    // One row for each byte of the MAC, so that a check which skipped any of them would be
    // noticed. The scripts run after this loop has ended, so they capture i by value.
    for (int i = 0; i < 16; ++i) {
        cases.push_back({"MacByteFlipped", 20009, [i](Ssl2Client& c) {
                             AfterKeys(c, [i](Ssl2Client& k) {
                                 RecordShape shape;
                                 shape.nFlipMacByte = i;
                                 k.SendRecord(Bytes("\x03", 1) + k.ConnectionId(), shape);
                             });
                         }});
    }
    return cases;
}

TEST_P(SslServerTest, EveryClientFaultEndsTheConnectionWithItsCode) {
    StartSecure();
    const ULONGLONG nStored = g_SslSessionCache.Size();
    for (const FaultCase& fault : FaultCases()) {
        SCOPED_TRACE(fault.name);
        // The log as it stood before this row. Several rows share a code, so the search starts at
        // this length; otherwise an earlier row's event would satisfy a later one.
        const std::string before = EventLogText();
        Ssl2Client client;
        ASSERT_TRUE(client.Connect(m_nSecurePort));
        fault.script(client);
        const std::string text = "ended with error " + std::to_string(fault.nCode);
        EXPECT_TRUE(test_support::WaitUntil([&] {
            const std::string now = EventLogText();
            return now.size() > before.size() && now.find(text, before.size()) != std::string::npos;
        })) << EventLogText().substr(before.size());
        // The close comes after the wait on purpose: where a script leaves the socket open, the
        // server has to end the connection by itself.
        client.Socket().Close();
        // Wait for this connection's line before the next row starts.
        test_support::WaitUntil([&] { return EventLogText().size() > before.size(); });
    }
    EXPECT_EQ(g_SslSessionCache.Size(), nStored);  // no failure stores a session
}

TEST_P(SslServerTest, ABadBlockAndAWrongKeyFailAlike) {
    StartSecure();
    struct Run {
        size_t nBytes = 0;
        std::string event;
    };
    std::vector<Run> runs;
    // Both runs send a master key the server cannot use, once as a malformed block and once
    // encrypted for another key. The server must not refuse either at that point; it goes on, and
    // both fail later at the MAC check with 20009. A different byte count or event would tell the
    // client which of the two had happened.
    for (int nKind = 0; nKind < 2; ++nKind) {
        const std::string before = EventLogText();
        Ssl2Client client;
        ASSERT_TRUE(client.Connect(m_nSecurePort));
        ASSERT_TRUE(client.SendClientHello());
        Ssl2ServerHello hello;
        ASSERT_TRUE(client.ReadServerHello(&hello));
        MasterKeyShape shape;
        if (nKind == 0) {
            shape.bBadBlock = true;
        } else {
            shape.otherKeyDer = Keys().otherPublicKey;
        }
        ASSERT_TRUE(client.SendClientMasterKey(hello, shape));
        // The server's keys differ from ours: its records do not open, so count raw bytes.
        ASSERT_TRUE(client.SendClientFinished(hello.connectionId));
        Run run;
        // Reads to the end of the connection, so that the count covers everything the server sent
        // before it gave up.
        run.nBytes = client.Socket().ReadAll(10000).size();
        ASSERT_TRUE(test_support::WaitUntil([&] { return EventLogText().size() > before.size(); }));
        run.event = EventLogText().substr(before.size());
        const size_t nAt = run.event.find("a connection ended");
        // "a connection ended with error 20009" is 35 characters long, so 40 reach past the code.
        // Text before the phrase and further on is dropped, and the wording and the code are what
        // gets compared.
        run.event = nAt == std::string::npos ? run.event : run.event.substr(nAt, 40);
        runs.push_back(run);
    }
    EXPECT_EQ(runs[0].nBytes, runs[1].nBytes);
    EXPECT_EQ(runs[0].event, runs[1].event);
    EXPECT_NE(runs[0].event.find("error 20009"), std::string::npos) << runs[0].event;
}

TEST_P(SslServerTest, APlainRequestOnTheSecurePortGetsNoByteInClear) {
    StartSecure();
    test_support::LoopbackClient client;
    ASSERT_TRUE(client.Connect(m_nSecurePort));
    ASSERT_TRUE(client.Send("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(client.WaitForClose());
    // This client has no SSL layer, so any byte the server wrote, even an HTTP error page, would
    // show here.
    EXPECT_EQ(client.ReadAll(1000), "");
    EXPECT_TRUE(WaitForCode(20006));
}

// Modern clients are refused at once: the bounded run ends by itself with a failure.
TEST_P(SslServerTest, ModernClientsFailAtOnce) {
    StartSecure();
    const std::string port = std::to_string(m_nSecurePort);
    for (const std::string& command :
         {"echo | timeout 2 openssl s_client -tls1_2 -connect 127.0.0.1:" + port +
              " >/dev/null 2>&1",
          "timeout 2 curl -sk https://127.0.0.1:" + port + "/ >/dev/null 2>&1"}) {
        // The result is a wait status and has to be unpacked with the W macros. timeout exits with
        // 124 when its limit is reached, which would mean that the server left the client waiting;
        // that is checked apart from an ordinary failure. In the piped command the status is that
        // of the last program.
        const int nStatus = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(nStatus)) << command;
        EXPECT_NE(WEXITSTATUS(nStatus), 0) << command;
        EXPECT_NE(WEXITSTATUS(nStatus), 124) << command << ": still waiting after 2 s";
    }
}

TEST_P(SslServerTest, ManyClientsAtOnceFullAndResumed) {
    WriteFile("a.txt", "hello");
    StartSecure();
    Ssl2Session seed;
    {
        Ssl2Client client;
        ASSERT_TRUE(client.Connect(m_nSecurePort));
        ASSERT_TRUE(client.Handshake());
        seed = client.Session();
    }
    // The threads below expect every attempt to resume the seed to succeed, so it must be in the
    // cache before they start. It must also stay there, so the whole run has to fit into the
    // session's lifetime of 100000 ms.
    ASSERT_TRUE(test_support::WaitUntil([] { return g_SslSessionCache.Size() == 1; }));
    constexpr int kClients = 32;
    constexpr int kRounds = 20;
    std::atomic<int> nFailures{0};
    std::atomic<int> nResumed{0};
    std::mutex idsLock;
    std::set<Bytes> newIds;
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Each thread makes 20 rounds and resumes in 10 of them, starting with a
                // resumption or a full handshake by turns. Of 640 connections exactly 320 are
                // resumed and 320 are new.
                const bool bResume = (t + r) % 2 == 0;
                Ssl2Client client;
                if (!client.Connect(m_nSecurePort) ||
                    !client.Handshake(bResume ? seed : Ssl2Session())) {
                    ++nFailures;
                    continue;
                }
                if (client.Hello().nHit == 1) {
                    ++nResumed;
                } else {
                    std::lock_guard<std::mutex> lock(idsLock);
                    // The first four bytes are the session number. If two threads had been given
                    // the same one, the set would end up smaller than 320.
                    newIds.insert(client.Session().sessionId.substr(0, 4));
                }
                client.SendData("GET /a.txt HTTP/1.0\r\n\r\n");
                Bytes response;
                if (!client.ReadHttpResponse(&response) || Body(response) != "hello") {
                    ++nFailures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(nFailures.load(), 0);
    EXPECT_EQ(nResumed.load(), kClients * kRounds / 2);
    EXPECT_EQ(newIds.size(), static_cast<size_t>(kClients * kRounds / 2));  // numbers unique
}

// The site's key is prepared once per listener and thread; a configuration reload that brings a
// new key (and its certificate) is used by the next handshake on every thread.
TEST_P(SslServerTest, AReloadedKeyIsUsedByTheNextHandshake) {
    // The counter as the program starts with it afterwards, so that the tests after this one
    // see no change their own settings never loaded.
    const test_support::ScopedSetting startingCounter{[] {},
                                                      [] {
                                                          g_ConfigChangeCounter.m_dwChangeTick = 0;
                                                          g_ConfigChangeCounter.m_dwLastValue = 0;
                                                          g_ConfigChangeCounter.m_dwNextCheck = 0;
                                                      }};
    // Destroyed before startingCounter, which was declared earlier, so the zeros written there are
    // the last change made to the counter.
    const test_support::ChangeCounterScope counter;
    test_support::ScopedKey hSites;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "ssl-reload-sites", hSites.Out()));
    // The texts must be set before the save. Loading the site back makes it start from the same
    // registry entry that is overwritten further down.
    SetSecureTexts(Settings(), Keys().key, Keys().certificate);
    ASSERT_TRUE(Settings().SaveToKey(hSites, "site"));
    ASSERT_TRUE(Settings().LoadFromKey(hSites, "site", TRUE));
    WriteFile("a.txt", "hello");
    StartSecure();
    // Enough handshakes that every port thread or worker has prepared the first key.
    const auto handshakes = [&](const Bytes& certificate) {
        for (int i = 0; i < 12; ++i) {
            SCOPED_TRACE(i);
            Ssl2Client client;
            ASSERT_TRUE(client.Connect(m_nSecurePort));
            ASSERT_TRUE(client.Handshake());
            EXPECT_TRUE(client.Hello().certificate == certificate);
            EXPECT_EQ("hello", Body(Get(client, "/a.txt")));
        }
    };
    handshakes(Keys().certificate);

    CHttpSiteSettings changed;
    // The running site's own settings are left alone. The new key exists only in this copy and,
    // once saved, in the registry, so the server has to fetch it from there.
    changed = Settings();
    SetSecureTexts(changed, Keys().otherKey, Keys().otherCertificate);
    ASSERT_TRUE(changed.SaveToKey(hSites, "site"));
    // The signal must follow the save; a thread that reloaded earlier would read the old key again
    // and see no further change.
    ASSERT_TRUE(g_ConfigChangeCounter.Signal());
    // A server that kept the old key would take the client's master key, encrypted for the
    // new one, as a bad block: the client's check of SERVER-VERIFY would fail.
    handshakes(Keys().otherCertificate);
    StopService();  // before the counter is put back
}

// Two sites with two keys on the same threads: every full handshake, however the two
// interleave on a thread, gives both sides the same session keys.
TEST_P(SslServerTest, HandshakesOfTwoSitesOnManyThreadsAgreeOnTheirKeys) {
    WriteFile("a.txt", "hello");
    StartSecure();
    CHttpSiteSettings other = Settings();
    other.m_PrivateKey = ToByteString(Keys().otherKey);
    other.m_Certificate = ToByteString(Keys().otherCertificate);
    CHttpService* pOther = new CHttpService(&other);  // the server's instance list owns it
    ASSERT_EQ(0, pOther->Start(0));
    // Index 0 is the fixture's site and index 1 the other, in both arrays, so nSite picks a port
    // and the certificate expected on it.
    const UINT ports[2] = {m_nSecurePort, pOther->GetListenPort(TRUE)};
    const Bytes* certificates[2] = {&Keys().certificate, &Keys().otherCertificate};
    constexpr int kClients = 8;
    constexpr int kRounds = 12;
    std::atomic<int> nFailures{0};
    std::mutex firstLock;
    std::string first;  // what the first failure was
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Each client changes site every round, and neighbouring threads start on opposite
                // sites. Both keys are therefore in use at the same time throughout the run.
                const int nSite = (t + r) % 2;
                Ssl2Client client;
                Bytes response;
                const char* failure = nullptr;
                if (!client.Connect(ports[nSite]) || !client.Handshake()) {
                    failure = "handshake";
                } else if (!(client.Hello().certificate == *certificates[nSite])) {
                    failure = "certificate";
                } else if (!client.SendData("GET /a.txt HTTP/1.0\r\n\r\n") ||
                           !client.ReadHttpResponse(&response) || Body(response) != "hello") {
                    failure = "response";
                }
                if (failure != nullptr) {
                    ++nFailures;
                    // The count is atomic, but the text is not, and later failures leave it as it
                    // is. It is read without the lock at the end, which is allowed because the
                    // threads have been joined by then.
                    std::lock_guard<std::mutex> lock(firstLock);
                    if (first.empty()) {
                        first = std::string(failure) + " on site " + std::to_string(nSite);
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(nFailures.load(), 0) << first;
}

// A secure stream over one loopback connection, handshaken with the test client, so that its
// record paths can be driven one call at a time: the stream's own thread runs the handshake and
// each step a test gives it, the test thread is the client.
class SslStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        security::ssl::InstallSslLayer();
        UINT nPort = 0;
        const SOCKET listener = test_support::ListenOnLoopback(&nPort);
        ASSERT_NE(INVALID_SOCKET, listener);
        // The connection completes in the listener's queue, so one thread can connect first and
        // accept afterwards.
        const bool bConnected = m_client.Connect(nPort);
        const SOCKET s = bConnected ? platform::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
        // Closed before the check below, because a failed ASSERT returns at once and would leave
        // the listener open.
        closesocket(listener);
        ASSERT_NE(INVALID_SOCKET, s);
        m_stream.Attach(s);
        m_stream.m_dwTimeout = 20000;
        m_stream.SetSecure(TRUE);
        ASSERT_TRUE(m_stream.HasSecureLayer());
        // The stream needs its certificate and key before SslHandshake runs, since the certificate
        // goes out in the first message it sends.
        m_stream.SetSslCertificate(ToByteString(Keys().certificate));
        m_stream.SetSslPrivateKey(ToByteString(Keys().key));
        std::thread server([this] { Run([this] { m_stream.SslHandshake(); }); });
        const bool bHandshake = m_client.Handshake();
        // The join comes before the checks: an ASSERT that returned with the thread still running
        // would destroy a joinable std::thread and end the process.
        server.join();
        ASSERT_TRUE(bHandshake);
        ASSERT_TRUE(m_bOk);
    }

    void TearDown() override { m_stream.Close(); }

    // Runs a step on the stream in throw mode; a thrown code clears m_bOk.
    void Run(const std::function<void()>& step) {
        // An exception must not leave the function of a std::thread, so it is caught here and
        // reported through m_bOk. The flag goes back to FALSE whether or not the step threw, so
        // TearDown's Close does not run in throw mode.
        m_stream.m_bThrowOnError = TRUE;
        try {
            step();
        } catch (...) {
            m_bOk = false;
        }
        m_stream.m_bThrowOnError = FALSE;
    }

    static Bytes Pattern(size_t n) {
        Bytes text(n, '\0');
        for (size_t i = 0; i < n; ++i) {
            // A byte depends on its position alone, so the first n bytes of a long pattern equal
            // Pattern(n). That lets one content serve every case of a table.
            text[i] = static_cast<char>((i * 131) ^ (i >> 9));
        }
        return text;
    }

    std::string TempFile(const Bytes& content) {
        // The process id keeps parallel test processes apart, and the counter keeps the files of
        // one test apart.
        const std::string path = ::testing::TempDir() + "/ssl_stream_" + std::to_string(getpid()) +
                                 "_" + std::to_string(++m_nFiles);
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        return path;
    }

    CConnectionStream m_stream;
    Ssl2Client m_client;
    // Written on the stream's thread and read on the test's, hence atomic. Nothing sets it back to
    // true, so after one failed step the later checks of that test fail too.
    std::atomic<bool> m_bOk{true};
    int m_nFiles = 0;
};

// Whatever way bytes are written, they come as records of at most 16127 data bytes, each with
// its MAC and sequence number (the client checks both), whole and in order.
TEST_F(SslStreamTest, EveryWayOfWritingSendsWholeRecords) {
    const Bytes content = Pattern(100000);
    const std::string path = TempFile(content);
    const HANDLE hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    const BYTE* const pBytes = reinterpret_cast<const BYTE*>(content.data());
    struct Case {
        const char* name;
        size_t nBytes;
        size_t nRecords;
        std::function<void(CConnectionStream&)> write;
    };
    // The record counts follow from the limit of 16127: 100000 bytes fill six records and leave
    // 3238, which makes 7; 50000 fill three and leave 1619, which makes 4; 40000 fill two and
    // leave 7746, which makes 3.
    const Case cases[] = {
        {"one byte", 1, 1, [&](CConnectionStream& s) { s.Write(pBytes, 1, FALSE); }},
        {"one full record", 16127, 1, [&](CConnectionStream& s) { s.Write(pBytes, 16127, FALSE); }},
        {"one byte past a record", 16128, 2,
         [&](CConnectionStream& s) { s.Write(pBytes, 16128, FALSE); }},
        {"a large write", 100000, 7, [&](CConnectionStream& s) { s.Write(pBytes, 100000, FALSE); }},
        {"small pieces across record ends", 50000, 4,
         [&](CConnectionStream& s) {
             for (int i = 0; i < 10; ++i) {
                 // Sent one by one, the ten pieces would make ten records. The expected 4 shows
                 // that they are gathered, with a piece split where a record is full; the Flush
                 // afterwards sends the last 1619 bytes, which the client would otherwise wait
                 // for.
                 s.WriteBlock(pBytes + 5000 * i, 5000, TRUE);
             }
             s.Flush();
         }},
        {"a file read into the records", 40000, 3,
         [&](CConnectionStream& s) {
             s.SendFile(hFile, 40000, nullptr, 0, TRUE);
             s.Flush();
         }},
        {"a file from its cached bytes", 40000, 3,
         [&](CConnectionStream& s) {
             // The bytes are passed in along with the handle, whereas the case above passes
             // nullptr and has the stream read the file. The client must see the same data and the
             // same number of records from both.
             s.SendFile(hFile, 40000, pBytes, 0, TRUE);
             s.Flush();
         }},
    };
    for (const Case& c : cases) {
        // The client's count runs on from the handshake and the earlier cases, so the difference
        // is compared.
        const size_t nBefore = m_client.RecordsRead();
        // The write runs on its own thread because it may block once the socket is full, and then
        // only the client's reading lets it continue.
        std::thread server([&] { Run([&] { c.write(m_stream); }); });
        Bytes received;
        EXPECT_TRUE(m_client.ReadData(c.nBytes, &received)) << c.name;
        server.join();
        EXPECT_TRUE(m_bOk) << c.name;
        EXPECT_TRUE(received == content.substr(0, c.nBytes)) << c.name;
        EXPECT_EQ(m_client.RecordsRead() - nBefore, c.nRecords) << c.name;
    }
    CloseHandle(hFile);
}

// A write that the socket cannot take at once (the client reads nothing until the server's
// socket is full) goes on later from where the send stopped: every record arrives whole.
TEST_F(SslStreamTest, AWriteThatFillsTheSocketGoesOnWhereTheSendStopped) {
    // 16 MiB is meant to be more than the sockets of both ends can hold while nobody reads, which
    // the bDone check below confirms.
    const Bytes content = Pattern(16 << 20);
    std::atomic<bool> bDone{false};
    std::thread server([&] {
        Run([&] { m_stream.Write(content.data(), static_cast<int>(content.size()), FALSE); });
        bDone = true;
    });
    // The server's socket takes no more: its last send was short or refused.
    EXPECT_TRUE(test_support::WaitUntil(
        [&] { return bDone || platform::WaitWritable(m_stream.m_socket, 0) != 1; }));
    // The wait above also ends if the write finished, and in that case the test would have proved
    // nothing. This check makes that a failure.
    EXPECT_FALSE(bDone);
    Bytes received;
    EXPECT_TRUE(m_client.ReadData(content.size(), &received, 60000));
    server.join();
    EXPECT_TRUE(m_bOk);
    EXPECT_TRUE(received == content);
}

// The largest record (32767 bytes after its header) spans the stream's plain read buffers; it
// opens whole, and the record after it is read intact.
TEST_F(SslStreamTest, TheLargestRecordSpansTheReadBuffersAndOpensWhole) {
    // The two-byte header can announce 32767 bytes at most, and 16 of those are the MAC, which
    // leaves 32751 for data.
    const Bytes largest = Pattern(32767 - 16);
    const Bytes next = "and the next record";
    // Both records are sent before the stream reads anything, on the same thread, so this relies
    // on the socket buffers to hold about 32 KB.
    ASSERT_TRUE(m_client.SendRecord(largest));
    ASSERT_TRUE(m_client.SendRecord(next));
    Bytes read(largest.size() + next.size(), '\0');
    int nRead = 0;
    // One call asks for both records, 32751 and 19 bytes, 32770 in all. It has to cross the record
    // boundary and must lose nothing of the second record that came in with the end of the first.
    Run([&] { nRead = m_stream.ReadExact(read.data(), static_cast<int>(read.size())); });
    EXPECT_TRUE(m_bOk);
    EXPECT_EQ(nRead, static_cast<int>(read.size()));
    EXPECT_TRUE(read == largest + next);
}

// Applies to the SslServerTest tests alone; SslStreamTest involves no service and so runs once.
INSTANTIATE_TEST_SUITE_P(Models, SslServerTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
