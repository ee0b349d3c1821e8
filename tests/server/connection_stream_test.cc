// The connection stream over a real loopback connection: reads, lines, writes, files, errors.
#include "server/connection_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/text_buffer.h"
#include "platform/file.h"
#include "platform/handles.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "tests/support/loopback_client.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/temp_registry.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::LoopbackClient;
using test_support::WaitUntil;

// A client connected to a stream under test: the stream owns the server side.
class ConnectionStreamTest : public ::testing::Test {
  protected:
    // Port 0 lets the kernel pick a free port, which GetLocalPort then reports to the client.
    // Connect can come before Accept on this one thread because the kernel completes the handshake
    // for a listening socket and keeps the connection queued until it is accepted.
    void SetUp() override {
        ASSERT_NE(INVALID_SOCKET, m_listener.Create());
        ASSERT_EQ(0, m_listener.Bind(0, htonl(INADDR_LOOPBACK)));
        ASSERT_EQ(0, m_listener.Listen(5));
        ASSERT_TRUE(m_client.Connect(m_listener.GetLocalPort()));
        DWORD dwAddress = 0;
        const SOCKET s = m_listener.Accept(&dwAddress);
        ASSERT_NE(INVALID_SOCKET, s);
        EXPECT_EQ(htonl(INADDR_LOOPBACK), dwAddress);
        m_stream.Attach(s);
        // A time-out of 0 would mean waiting without end, so this bound of 10 s turns bytes that
        // never arrive into a failed check instead of a test that hangs.
        m_stream.m_dwTimeout = 10000;
    }

    // The bytes the client receives until it has nBytes (or 10 s pass).
    std::string Receive(size_t nBytes) { return m_client.ReadExactly(nBytes); }

    // The name is fixed, so a second call within one test would overwrite the first file. The
    // temporary ofstream is destroyed at the end of its statement, which puts the content in the
    // file before the path is returned.
    std::string TempFile(const std::string& content) {
        const std::string path = m_registry.Directory() + "/file.bin";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Letters that show a lost, repeated or misplaced piece. Stepping by 7 runs through the
    // alphabet every 26 bytes, and i / 251 shifts that run by one letter every 251 bytes: index
    // 251 gives (1757 + 1) % 26 = 16, a 'q', where the plain run would give 'p'. The text repeats
    // after 3263 bytes (13 x 251), an odd length that does not line up with blocks sized by powers
    // of two.
    static std::string Pattern(size_t n) {
        std::string text(n, '\0');
        for (size_t i = 0; i < n; ++i) {
            text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        }
        return text;
    }

    test_support::TempRegistry m_registry;  // only for its temporary directory
    CConnectionStream m_listener;
    LoopbackClient m_client;
    // Declared last and so destroyed first, while the client and the listener still exist.
    CConnectionStream m_stream;
};

// ReadLine returns the bytes it took from the stream, line end included, even when the line end is
// stripped from the text: "fourteen chars" plus CR LF gives 16 and leaves 14 characters. An empty
// line therefore gives 1 or 2, which a caller can tell from a read that took nothing.
TEST_F(ConnectionStreamTest, ReadLineCountsWhatItTookAndStripsTheLineEnd) {
    struct Case {
        std::string input;
        BOOL bStrip;
        int nResult;
        std::string text;
    };
    const Case cases[] = {
        {"fourteen chars\r\n", TRUE, 16, "fourteen chars"},
        {"\n", TRUE, 1, ""},
        {"\r\n", TRUE, 2, ""},
        {"kept\r\n", FALSE, 6, "kept\r\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m_client.Send(c.input));
        char buffer[64];
        EXPECT_EQ(c.nResult, m_stream.ReadLine(buffer, sizeof(buffer), c.bStrip)) << c.text;
        EXPECT_EQ(c.text, std::string(buffer)) << c.text;
    }
}

// The buffer of 5 holds 4 characters and the terminating zero, so the 9 bytes sent come as 4 + 4 +
// 1. The last call takes just the LF and strips it: a result of 1 with an empty text is how the
// caller learns that the line has ended.
TEST_F(ConnectionStreamTest, ReadLineStopsAtTheBufferSize) {
    ASSERT_TRUE(m_client.Send("abcdefgh\n"));
    char buffer[5];
    // At most size - 1 bytes a call: the line comes in pieces.
    EXPECT_EQ(4, m_stream.ReadLine(buffer, sizeof(buffer), TRUE));
    EXPECT_EQ("abcd", std::string(buffer));
    EXPECT_EQ(4, m_stream.ReadLine(buffer, sizeof(buffer), TRUE));
    EXPECT_EQ("efgh", std::string(buffer));
    EXPECT_EQ(1, m_stream.ReadLine(buffer, sizeof(buffer), TRUE));
    EXPECT_EQ("", std::string(buffer));
}

// Unlike ReadLine, this returns the characters added to the buffer, without the stripped line end
// and without what the buffer held before: "value" after "head:" gives 5, not 10. An empty line
// gives 0, the same result as the end of the stream, so the result alone does not tell the two
// apart.
TEST_F(ConnectionStreamTest, ReadLineToBufferAppendsOneLine) {
    struct Case {
        std::string before;  // what out held before the call
        std::string input;
        int nResult;
        std::string after;
    };
    const Case cases[] = {
        {"", "abc\r\n", 3, "abc"},
        {"", "\n", 0, ""},
        {"x\r", "\n", 0, "x\r"},  // only the LF this call read is removed
        {"head:", "value\r\n", 5, "head:value"},
    };
    for (const Case& c : cases) {
        CTextBuffer out(16);
        out.Append(c.before.data(), static_cast<int>(c.before.size()));
        ASSERT_TRUE(m_client.Send(c.input));
        EXPECT_EQ(c.nResult, m_stream.ReadLineToBuffer(out, TRUE)) << c.input;
        EXPECT_EQ(c.after, std::string(out.GetString(), out.GetLength())) << c.input;
    }
}

// The limit of 16 counts the line end too. Of the 22 bytes in the long line the first call takes
// 16 and reports READ_LINE_TOO_LONG, the second finds the other 4 letters with their CR LF, and
// the third gets "short". The code comes back as a result even with m_bThrowOnError set, so
// callers have to check for it in both modes.
TEST_F(ConnectionStreamTest, ALineLongerThanTheLimitGivesItsOwnResultInEveryMode) {
    m_stream.m_nMaxLineLength = 16;
    for (BOOL bThrow : {FALSE, TRUE}) {
        m_stream.m_bThrowOnError = bThrow;
        ASSERT_TRUE(m_client.Send(std::string(20, 'z') + "\r\n" + "short\r\n"));
        CTextBuffer out(8);
        EXPECT_EQ(CConnectionStream::READ_LINE_TOO_LONG, m_stream.ReadLineToBuffer(out, TRUE));
        EXPECT_EQ(16, out.GetLength());
        // The rest of the long line stays in the stream.
        out.SetLength(0);
        EXPECT_EQ(4, m_stream.ReadLineToBuffer(out, TRUE));
        EXPECT_EQ(std::string(4, 'z'), std::string(out.GetString(), out.GetLength()));
        // ReadLineToBuffer appends, so the buffer is emptied before the next line.
        out.SetLength(0);
        EXPECT_EQ(5, m_stream.ReadLineToBuffer(out, TRUE));
    }
    // A line of exactly the limit, line end included, is fine.
    ASSERT_TRUE(m_client.Send(std::string(14, 'y') + "\r\n"));
    // 14 letters and CR LF make exactly 16 bytes, and the result is 14 because the line end is
    // stripped.
    CTextBuffer out(8);
    EXPECT_EQ(14, m_stream.ReadLineToBuffer(out, TRUE));
}

// Bytes sent before the close are still delivered, and then Read gives 0 with a last error of 0.
// That separates an orderly end from a failure, which gives -1 and an error code. The end itself
// adds nothing to m_dwBytesReceived.
TEST_F(ConnectionStreamTest, AClientThatClosesAfterItsRequestGivesEndOfStream) {
    ASSERT_TRUE(m_client.Send("request"));
    m_client.Close();
    char buffer[64];
    EXPECT_EQ(7, m_stream.Read(buffer, sizeof(buffer), FALSE));
    EXPECT_EQ(0, m_stream.Read(buffer, sizeof(buffer), FALSE));
    EXPECT_EQ(0u, GetLastError());
    EXPECT_EQ(7u, m_stream.m_dwBytesReceived);
    CTextBuffer out(8);
    EXPECT_EQ(0, m_stream.ReadLineToBuffer(out, TRUE));
}

TEST_F(ConnectionStreamTest, PeekLeavesTheBytesAndReadExactCollectsAcrossRefills) {
    ASSERT_TRUE(m_client.Send("0123"));
    char buffer[16] = {};
    // TRUE asks for a peek: the four bytes are copied but stay in the stream, so the next Read
    // gets the same ones.
    EXPECT_EQ(4, m_stream.Read(buffer, 2 + 2, TRUE));
    EXPECT_EQ(4, m_stream.Read(buffer, 4, FALSE));
    EXPECT_EQ("0123", std::string(buffer, 4));
    std::thread sender([this] {
        for (const char* piece : {"ab", "cd", "ef"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            m_client.Send(piece);
        }
    });
    // The six bytes arrive as three pairs at least 20 ms apart. A plain Read may return as soon as
    // the first pair is there, while ReadExact goes on until it has the full count.
    EXPECT_EQ(6, m_stream.ReadExact(buffer, 6));
    sender.join();
    EXPECT_EQ("abcdef", std::string(buffer, 6));
}

// The same time-out is reported in two ways: as -1 with the code in GetLastError, or, with
// m_bThrowOnError set, as a thrown int that holds the code itself.
TEST_F(ConnectionStreamTest, AReadWithoutDataTimesOutWith10060) {
    m_stream.m_dwTimeout = 200;
    char buffer[16];
    EXPECT_EQ(-1, m_stream.Read(buffer, sizeof(buffer), FALSE));
    EXPECT_EQ(static_cast<DWORD>(WSAETIMEDOUT), GetLastError());
    m_stream.m_bThrowOnError = TRUE;
    try {
        m_stream.Read(buffer, sizeof(buffer), FALSE);
        ADD_FAILURE() << "no exception";
    } catch (int nCode) {
        EXPECT_EQ(WSAETIMEDOUT, nCode);
    }
}

// Every plain buffer of the stream, for the storage checks below.
int BuffersWithStorage(const CConnectionStream& stream) {
    int n = 0;
    for (const COverlappedBuffer* p : {&stream.m_ReadBuffer1, &stream.m_ReadBuffer2,
                                       &stream.m_WriteBuffer1, &stream.m_WriteBuffer2}) {
        n += p->HasStorage() ? 1 : 0;
    }
    return n;
}

TEST_F(ConnectionStreamTest, AWaitingStreamHoldsNoBufferStorageAndTakesItAgainForTheNextBytes) {
    // A first exchange fills a read buffer and both write buffers.
    ASSERT_TRUE(m_client.Send("first request\r\n"));
    char buffer[64];
    EXPECT_EQ(15, m_stream.ReadLine(buffer, sizeof(buffer), TRUE));
    // One and a half write buffers: PutRaw fills the first and has to go on in the second, and the
    // half left there is why Flush has something to send.
    const std::string reply = Pattern(3 * CConnectionStream::WRITE_BUFFER_SIZE / 2);
    EXPECT_EQ(static_cast<int>(reply.size()),
              m_stream.PutRaw(reply.data(), static_cast<int>(reply.size())));
    EXPECT_GE(BuffersWithStorage(m_stream), 2);
    EXPECT_GT(m_stream.Flush(), 0);
    EXPECT_TRUE(Receive(reply.size()) == reply);
    // The wait for the next request (here one that times out) gives every empty buffer's
    // storage back.
    m_stream.m_dwTimeout = 100;
    EXPECT_EQ(-1, m_stream.ReadLine(buffer, sizeof(buffer), TRUE));
    EXPECT_EQ(static_cast<DWORD>(WSAETIMEDOUT), GetLastError());
    EXPECT_EQ(0, BuffersWithStorage(m_stream));
    // The next request and a second one right behind it: both arrive whole, and the bytes of
    // the second keep their buffer's storage while the first is answered.
    m_stream.m_dwTimeout = 10000;
    // Longer than one read buffer, so the third line cannot be held whole in a single buffer and
    // has to be put together across refills.
    const std::string large = Pattern(CConnectionStream::READ_BUFFER_SIZE + 1000);
    ASSERT_TRUE(m_client.Send("second request\r\nthird " + large + "\r\n"));
    EXPECT_EQ(16, m_stream.ReadLine(buffer, sizeof(buffer), TRUE));
    EXPECT_EQ("second request", std::string(buffer));
    m_stream.GiveBackIdleStorage();
    // The read that brought in the second request has also fetched the start of the third. That
    // buffer is not empty, and giving its storage back here would lose those bytes.
    EXPECT_TRUE(m_stream.m_pReadSource->HasStorage());
    // 0 lifts the line limit, which could otherwise cut this long line short.
    m_stream.m_nMaxLineLength = 0;
    CTextBuffer line(64);
    EXPECT_EQ(static_cast<int>(6 + large.size()), m_stream.ReadLineToBuffer(line, TRUE));
    EXPECT_TRUE(std::string(line.GetString(), static_cast<size_t>(line.GetLength())) ==
                "third " + large);
    // The result counts the text without the CR LF that WriteLine adds, so it is 2 although the
    // client receives 4 bytes.
    EXPECT_EQ(2, m_stream.WriteLine("ok", 2, TRUE));
    EXPECT_GE(m_stream.Flush(), 0);
    EXPECT_EQ("ok\r\n", Receive(4));
    // A stream made ready for the next connection holds nothing either.
    m_stream.Close();
    m_stream.Reset();
    EXPECT_EQ(0, BuffersWithStorage(m_stream));
}

// The last argument chooses the path: TRUE collects the bytes in the write buffer, FALSE sends
// them from the caller's memory. The 9 collected bytes ("head " and "ok" with its line end) must
// leave before the large block to keep the order, which is why Flush finds nothing afterwards.
TEST_F(ConnectionStreamTest, SmallWritesCollectAndLargeOnesGoFromTheCallersMemory) {
    EXPECT_EQ(5, m_stream.WriteBlock("head ", 5, TRUE));
    EXPECT_EQ(2, m_stream.WriteLine("ok", 2, TRUE));
    const std::string large = Pattern(200000);  // four pieces: 3 x 65536 and 3392
    EXPECT_EQ(200000, m_stream.WriteBlock(large.data(), static_cast<int>(large.size()), FALSE));
    EXPECT_EQ(0, m_stream.Flush());  // nothing left buffered
    EXPECT_EQ("head ok\r\n" + large, Receive(9 + large.size()));
    EXPECT_EQ(9u + 200000u, m_stream.m_dwBytesSent);
}

TEST_F(ConnectionStreamTest, PutRawAndFlushWriteBufferCountEachByteOnce) {
    for (int i = 0; i < 3; ++i) {
        const std::string piece = Pattern(10000);
        EXPECT_EQ(10000, m_stream.PutRaw(piece.data(), 10000));  // the second one flushes
    }
    m_stream.Flush();
    EXPECT_EQ(30000u, Receive(30000).size());
    // Close comes before the count is compared because a write still in flight is not counted
    // until it has been collected.
    m_stream.Close();
    EXPECT_EQ(30000u, m_stream.m_dwBytesSent);
}

// The client asks again only after it has the whole reply of 8,388,608 bytes, and the server is
// already waiting in ReadLine for that request. Unless the wait for input also drives the pending
// write, each side waits for the other.
TEST_F(ConnectionStreamTest, AReplyStillInFlightReachesTheClientWhileTheServerReads) {
    const std::string reply = Pattern(8 << 20);  // far more than the socket buffers hold
    std::string received;
    std::thread client([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        received = m_client.ReadExactly(reply.size(), 20000);
        m_client.SendLine("next request");
    });
    // A write started and left in flight, as the last piece of a reply may be.
    m_stream.m_pCurrentWrite->StartWrite(reinterpret_cast<const BYTE*>(reply.data()),
                                         static_cast<int>(reply.size()));
    EXPECT_TRUE(m_stream.m_pCurrentWrite->IsPending());
    // The wait for the next request moves it on, or the client would never ask.
    char buffer[64];
    EXPECT_EQ(14, m_stream.ReadLine(buffer, sizeof(buffer), TRUE));
    EXPECT_EQ("next request", std::string(buffer));
    // The client thread writes to received, so it must be joined before the comparison. The reply
    // string must also outlive the write, which sends straight from its memory.
    client.join();
    EXPECT_TRUE(received == reply);
    EXPECT_EQ(static_cast<int>(reply.size()), m_stream.m_pCurrentWrite->WaitComplete());
}

// A write of no bytes has nothing to wait for, so it must never become pending. The last error of
// 0 marks the result 0 as success.
TEST_F(ConnectionStreamTest, AWriteOfNothingCompletesAtOnce) {
    COverlappedBuffer buffer(&m_stream, 16);
    buffer.StartWrite(reinterpret_cast<const BYTE*>(""), 0);
    EXPECT_FALSE(buffer.IsPending());
    EXPECT_EQ(0, buffer.WaitComplete());
    EXPECT_EQ(0u, GetLastError());
    EXPECT_EQ(0, m_stream.Write("", 0, FALSE));
}

TEST_F(ConnectionStreamTest, SendFileSendsTheHeadAndTheFileByEitherPath) {
    const std::string content = Pattern(100000);
    const std::string path = TempFile(content);
    const HANDLE hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    // The function pointer is a global shared by all streams. The guard puts its old value back
    // when the test ends, also when a failed assertion leaves early.
    const auto transmit = test_support::ScopedSetting::Keep(g_pfnTransmitFile);
    struct Case {
        TransmitFileFunction pfnTransmit;  // NULL: the copy path
        DWORD nOffset;
        DWORD nBytes;
    };
    const Case cases[] = {
        {&platform::TransmitFileRange, 0, 100000},
        {&platform::TransmitFileRange, 1000, 5000},
        {nullptr, 0, 100000},
        {nullptr, 99000, 1000},
    };
    // Each round adds 6 bytes of head to its file range, so the four rounds come to 206,024 bytes.
    DWORD dwExpectedSent = 0;
    for (const Case& c : cases) {
        g_pfnTransmitFile = c.pfnTransmit;
        dwExpectedSent += 6 + c.nBytes;
        m_stream.WriteBlock("HEAD\r\n", 6, TRUE);
        // A lower bound, because the result may be larger than the number of file bytes asked for.
        EXPECT_LE(static_cast<int>(c.nBytes),
                  m_stream.SendFile(hFile, c.nBytes, nullptr, c.nOffset, TRUE));
        m_stream.Flush();
        EXPECT_EQ("HEAD\r\n" + content.substr(c.nOffset, c.nBytes), Receive(6 + c.nBytes))
            << (c.pfnTransmit != nullptr) << " " << c.nOffset;
    }
    // A write still in flight is counted when it is collected (at the latest by Close).
    m_stream.Close();
    EXPECT_EQ(dwExpectedSent, m_stream.m_dwBytesSent);
    CloseHandle(hFile);
}

// With a cached copy given, no file handle is needed, and the offset applies to the cached bytes:
// 30000 bytes from offset 10000 end exactly at 40000. The buffered "H" must still go out first,
// which makes 30001.
TEST_F(ConnectionStreamTest, SendFileCopiesCachedBytes) {
    const std::string content = Pattern(40000);
    m_stream.WriteBlock("H", 1, TRUE);
    EXPECT_EQ(30000, m_stream.SendFile(nullptr, 30000,
                                       reinterpret_cast<const BYTE*>(content.data()), 10000, TRUE));
    m_stream.Flush();
    EXPECT_EQ("H" + content.substr(10000), Receive(30001));
}

TEST_F(ConnectionStreamTest, AFileThatShrankFailsTheSendInsteadOfFaulting) {
    const std::string path = TempFile(Pattern(1000));
    const HANDLE hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    // The file is cut after it was opened, so the caller still asks for the 1000 bytes it knew of
    // while 100 are left.
    std::filesystem::resize_file(path, 100);
    const auto transmit = test_support::ScopedSetting::Keep(g_pfnTransmitFile);
    // The list is built before the loop body first assigns the global, so its first entry is the
    // original function. The null entry then selects the copy path, which has to report the same
    // failure.
    for (TransmitFileFunction pfn :
         {g_pfnTransmitFile, static_cast<TransmitFileFunction>(nullptr)}) {
        g_pfnTransmitFile = pfn;
        EXPECT_EQ(-1, m_stream.SendFile(hFile, 1000, nullptr, 0, TRUE));
        EXPECT_EQ(static_cast<DWORD>(WSAECONNABORTED), GetLastError());
    }
    CloseHandle(hFile);
}

// Close sends what is still buffered without a separate Flush. It may be called again on a closed
// stream and gives 0. Reset also clears the time-out, so a stream that is used again needs its
// limit set anew.
TEST_F(ConnectionStreamTest, CloseFlushesAndTheClientSeesTheEnd) {
    m_stream.WriteBlock("last words", 10, TRUE);
    EXPECT_EQ(0, m_stream.Close());
    EXPECT_EQ(INVALID_SOCKET, m_stream.m_socket);
    EXPECT_EQ("last words", m_client.ReadAll(5000));
    EXPECT_EQ(0, m_stream.Close());  // nothing open any more
    m_stream.Reset();
    EXPECT_EQ(0u, m_stream.m_dwBytesSent);
    EXPECT_EQ(0u, m_stream.m_dwTimeout);
}

TEST_F(ConnectionStreamTest, AShutdownFromAnotherThreadEndsAWaitingRead) {
    char buffer[16];
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_stream.ShutdownSocket();
    });
    m_stream.m_dwTimeout = 0;  // no time-out: only the shutdown ends the read
    // The shutdown looks like the end of the stream, 0 and not -1, so a reading thread leaves by
    // its normal path.
    EXPECT_EQ(0, m_stream.Read(buffer, sizeof(buffer), FALSE));
    stopper.join();
}

// The secure flag can be set while no secure layer is there, so m_bSecure alone does not mean that
// a handshake can work. Switching the mode off must also point the write target back at the plain
// write buffer.
TEST_F(ConnectionStreamTest, SecureModeWithoutALayerFails) {
    m_stream.SetSecure(TRUE);
    EXPECT_TRUE(m_stream.m_bSecure);
    EXPECT_FALSE(m_stream.HasSecureLayer());
    EXPECT_EQ(-1, m_stream.SslHandshake());
    EXPECT_EQ(static_cast<DWORD>(WSAECONNABORTED), GetLastError());
    m_stream.SetSecure(FALSE);
    EXPECT_FALSE(m_stream.m_bSecure);
    EXPECT_EQ(m_stream.m_pCurrentWrite, m_stream.m_pWriteTarget);
}

TEST_F(ConnectionStreamTest, TheCloseWatchPulsesWhenTheClientSendsAndEndsWithTheStream) {
    // The second argument makes this an auto-reset event: the wait that sees the signal also
    // clears it, so the second watch starts with the event unset.
    const HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_stream.StartCloseWatch(hEvent);
    std::thread sender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_client.Send("x");
    });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hEvent, 5000));
    sender.join();
    // A second watch is cancelled by the close, long before its 300 seconds.
    char buffer[4];
    // Takes the "x" out of the stream, so that the second watch begins with no input waiting.
    m_stream.Read(buffer, sizeof(buffer), FALSE);
    m_stream.StartCloseWatch(hEvent);
    const auto start = std::chrono::steady_clock::now();
    m_stream.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The handle is closed after the stream, because a running watch still uses the event.
    CloseHandle(hEvent);
}

TEST_F(ConnectionStreamTest, ConnectReachesAListenerByDottedAddress) {
    CConnectionStream outgoing;
    ASSERT_NE(INVALID_SOCKET, outgoing.Create(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(0, outgoing.Connect("127.0.0.1", m_listener.GetLocalPort()));
    const SOCKET s = m_listener.Accept(nullptr);
    ASSERT_NE(INVALID_SOCKET, s);
    CConnectionStream incoming;
    incoming.Attach(s);
    // FALSE sends the line at once. With TRUE it would stay in the write buffer, and the read
    // below would wait for it, since nothing here calls Flush.
    outgoing.WriteLine("ping", 4, FALSE);
    char buffer[16];
    EXPECT_EQ(6, incoming.ReadLine(buffer, sizeof(buffer), TRUE));
    EXPECT_EQ("ping", std::string(buffer));
}

// The local name an accept already knows is the connection's own (the socket is not asked),
// for that connection only: without one, and after the close, the socket answers.
TEST_F(ConnectionStreamTest, TheLocalNameGivenWithTheSocketIsItsOwnUntilItCloses) {
    // An accepted socket has the listener's port as its local port, so this is the answer expected
    // when the socket itself is asked.
    const UINT nListenerPort = m_listener.GetLocalPort();
    struct Case {
        const char* name;
        bool bGiven;
        UINT nPort;
        DWORD dwAddress;
    };
    // A name no socket here has, so that an answer from the socket would show.
    const Case cases[] = {
        {"given", true, 1, htonl(0x7F000002)},
        {"not given", false, nListenerPort, htonl(INADDR_LOOPBACK)},
    };
    for (const Case& c : cases) {
        CConnectionStream outgoing;
        ASSERT_NE(INVALID_SOCKET, outgoing.Create(AF_INET, SOCK_STREAM, 0)) << c.name;
        ASSERT_EQ(0, outgoing.Connect("127.0.0.1", nListenerPort)) << c.name;
        const SOCKET s = m_listener.Accept(nullptr);
        ASSERT_NE(INVALID_SOCKET, s) << c.name;
        sockaddr_in name{};
        name.sin_family = AF_INET;
        // Ports are compared in host order and converted for the name here, while addresses stay
        // in network order from the table to GetLocalAddress.
        name.sin_port = htons(static_cast<uint16_t>(c.nPort));
        name.sin_addr.s_addr = c.dwAddress;
        CConnectionStream incoming;
        incoming.Attach(s, c.bGiven ? &name : nullptr);
        EXPECT_EQ(c.nPort, incoming.GetLocalPort()) << c.name;
        EXPECT_EQ(c.dwAddress, incoming.GetLocalAddress()) << c.name;
        // Close must drop the given name as well. A stream that kept it would still report port 1
        // for a connection that is gone.
        incoming.Close();
        EXPECT_EQ(0u, incoming.GetLocalPort()) << c.name;
        EXPECT_EQ(0u, incoming.GetLocalAddress()) << c.name;
    }
}

// Binding to port 0 and closing again yields a port number that was free a moment ago and has no
// listener, so the connect is refused at once instead of timing out.
TEST_F(ConnectionStreamTest, ConnectToAClosedPortFails) {
    CConnectionStream probe;
    probe.Create();
    probe.Bind(0, htonl(INADDR_LOOPBACK));
    const UINT nFreePort = probe.GetLocalPort();
    probe.Close();
    CConnectionStream outgoing;
    outgoing.Create();
    EXPECT_EQ(-1, outgoing.Connect("127.0.0.1", nFreePort));
    EXPECT_EQ(static_cast<DWORD>(WSAECONNREFUSED), GetLastError());
}

}  // namespace
