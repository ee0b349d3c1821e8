// The remote registry's frames, and the far side answering them in this process over two
// pipes: shapes checked before anything runs, its own HKEY_LOCAL_MACHINE only, a malformed frame
// ending the connection, and whatever was left open rolled back when the input ends.
#include "platform/registry/registry_protocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/registry/registry_server.h"
#include "tests/support/temp_registry.h"

namespace {

namespace protocol = platform::registry_protocol;
using protocol::Kind;
using protocol::Message;

// Both lists come in by value and are moved into the message, so the case tables can write a
// request as brace lists.
Message Request(Kind kind, std::vector<uint32_t> numbers, std::vector<std::string> texts = {}) {
    Message message;
    message.kind = kind;
    message.numbers = std::move(numbers);
    message.texts = std::move(texts);
    return message;
}

// Cuts the length header off, because DecodePayload takes only what follows it. The message must
// fit in a frame: EncodeFrame gives an empty string for one that does not, and substr would throw
// on that.
std::string Payload(const Message& message) {
    return protocol::EncodeFrame(message).substr(protocol::kFrameHeader);
}

TEST(RegistryProtocol, AMessageComesBackAsItWasSent) {
    // The explicit length of 4 keeps the NUL and the 0xFF in the text; built from the bare literal
    // it would end after "a".
    const Message sent =
        Request(Kind::kSetValue, {7, REG_BINARY}, {"Name", std::string("a\0b\xff", 4)});
    Message received;
    ASSERT_TRUE(protocol::DecodePayload(Payload(sent), &received));
    EXPECT_EQ(received.kind, sent.kind);
    EXPECT_EQ(received.numbers, sent.numbers);
    EXPECT_EQ(received.texts, sent.texts);
    EXPECT_TRUE(protocol::RequestShapeIsValid(received));
}

TEST(RegistryProtocol, MalformedPayloadsAreRefused) {
    // A valid payload for the last two cases, which add or drop one byte and so are wrong in
    // nothing but their length.
    const std::string good = Payload(Request(Kind::kOpenKey, {0, KEY_READ}, {"Software"}));
    const struct {
        const char* what;
        // The layout is the kind, a count of numbers, four bytes for each number, a count of
        // texts, then each text behind a four-byte length. "too many numbers" brings all its 9 * 4
        // = 36 bytes and a text count of zero, so only the count can get it refused.
        std::string payload;
    } kCases[] = {
        {"empty", ""},
        {"too many numbers", std::string("\x02\x09", 2) + std::string(36, '\0') + '\0'},
        {"a number cut short", std::string("\x02\x01\x01\x00", 4)},
        {"no text count", std::string("\x02\x00", 2)},
        {"a text longer than the rest", std::string("\x02\x00\x01\xff\x00\x00\x00x", 8)},
        {"bytes left over", good + "x"},
        {"cut short", good.substr(0, good.size() - 1)},
    };
    for (const auto& c : kCases) {
        Message message;
        EXPECT_FALSE(protocol::DecodePayload(c.payload, &message)) << c.what;
    }
    const unsigned char kZero[4] = {0, 0, 0, 0};
    // The length is stored low byte first: 01 00 10 00 is 0x00100001, or 1048577.
    const unsigned char kHuge[4] = {0x01, 0x00, 0x10, 0x00};  // one byte over the cap
    uint32_t nLength = 0;
    EXPECT_FALSE(protocol::DecodeFrameLength(kZero, &nLength));
    EXPECT_FALSE(protocol::DecodeFrameLength(kHuge, &nLength));
    // The text alone fills the largest payload, so the kind, the counts and the other fields push
    // it over. The encoder answers with an empty string instead of a frame that the receiver would
    // refuse.
    EXPECT_TRUE(protocol::EncodeFrame(Request(Kind::kSetValue, {0, REG_BINARY},
                                              {"v", std::string(protocol::kMaxFramePayload, 'x')}))
                    .empty());
}

TEST(RegistryProtocol, EveryRequestKindHasOneShape) {
    const struct {
        Message request;
        // A NUL is refused in key and value names but allowed in value data. An answer is not a
        // request, and neither is a kind outside the enumeration.
        bool valid;
    } kCases[] = {
        {Request(Kind::kHello, {1}), true},
        {Request(Kind::kHello, {}), false},
        {Request(Kind::kOpenKey, {0, KEY_READ}, {"a\\b"}), true},
        {Request(Kind::kOpenKey, {0}, {"a"}), false},
        {Request(Kind::kOpenKey, {0, KEY_READ}, {std::string("a\0b", 3)}), false},
        {Request(Kind::kSetValue, {0, REG_SZ}, {"n", std::string("x\0", 2)}), true},
        {Request(Kind::kSetValue, {0, REG_SZ}, {std::string("n\0", 2), "x"}), false},
        {Request(Kind::kCommit, {}), true},
        {Request(Kind::kCommit, {0}), false},
        {Request(Kind::kAnswer, {0}), false},
        {Request(static_cast<Kind>(99), {0}), false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(protocol::RequestShapeIsValid(c.request), c.valid)
            << static_cast<int>(c.request.kind);
    }
}

// Also the time that the test of a half-sent frame has to wait.
constexpr int kShortTimeoutMs = 300;

// The far side on two pipes, served by a thread of this test, with a short request time.
class RegistryServerTest : public test_support::TempRegistryTest {
  protected:
    void SetUp() override {
        int toServer[2];
        int fromServer[2];
        ASSERT_EQ(pipe(toServer), 0);
        ASSERT_EQ(pipe(fromServer), 0);
        m_fdRequests = toServer[1];
        m_fdAnswers = fromServer[0];
        // The descriptors are captured by value because the arrays end with SetUp. The thread owns
        // these two ends, and closing them is what lets the test see the end of the answers.
        m_server = std::thread([this, in = toServer[0], out = fromServer[1]] {
            m_nResult = platform::ServeRegistryRequests(in, out, kShortTimeoutMs);
            close(in);
            close(out);
        });
    }
    void TearDown() override {
        // The input has to end before the join, or a server still waiting for a request would keep
        // the join waiting too. A test that has already joined leaves nothing joinable here.
        EndInput();
        if (m_server.joinable()) {
            m_server.join();
        }
        close(m_fdAnswers);
    }
    void EndInput() {
        if (m_fdRequests >= 0) {
            close(m_fdRequests);
            // Marks the descriptor as closed, so that TearDown after a test's own EndInput does
            // not close a number that may be in use again.
            m_fdRequests = -1;
        }
    }
    void SendRaw(const std::string& bytes) {
        ASSERT_EQ(write(m_fdRequests, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The answer, or an answer without numbers when the connection ended.
    Message Ask(const Message& request) {
        SendRaw(protocol::EncodeFrame(request));
        unsigned char header[4];
        Message answer;
        if (!ReadExactly(header, sizeof header)) {
            return answer;
        }
        uint32_t nLength = 0;
        // These are EXPECT checks because an ASSERT cannot return from a function that gives back
        // a value.
        EXPECT_TRUE(protocol::DecodeFrameLength(header, &nLength));
        std::string payload(nLength, '\0');
        EXPECT_TRUE(ReadExactly(payload.data(), nLength));
        EXPECT_TRUE(protocol::DecodePayload(payload, &answer));
        EXPECT_EQ(answer.kind, Kind::kAnswer);
        return answer;
    }
    LONG Code(const Message& request) {
        const Message answer = Ask(request);
        // The first number of an answer is its result code. The -1 for an ended connection equals
        // none of the codes the tests expect.
        return answer.numbers.empty() ? -1 : static_cast<LONG>(answer.numbers[0]);
    }
    bool ReadExactly(void* pData, size_t nSize) {
        size_t nDone = 0;
        // A pipe may hand over fewer bytes than asked for, so the loop goes on until all have
        // come; the end of the input or an error gives false.
        while (nDone < nSize) {
            const ssize_t n = read(m_fdAnswers, static_cast<char*>(pData) + nDone, nSize - nDone);
            if (n <= 0) {
                return false;
            }
            nDone += static_cast<size_t>(n);
        }
        return true;
    }
    // TRUE when the server ended the connection: its answers end.
    bool Ended() {
        char c;
        return read(m_fdAnswers, &c, 1) == 0;
    }

    int m_fdRequests = -1;
    int m_fdAnswers = -1;
    std::thread m_server;
    // Written by the server thread, so read it only after the join. The tests expect 0 when the
    // input ended between frames and 1 when a bad frame ended the connection.
    int m_nResult = -1;
};

TEST_F(RegistryServerTest, CallsRunAsTheyWouldHereOnItsOwnMachineHive) {
    // Key 0 stands for the far side's HKEY_LOCAL_MACHINE, as the path asked for below shows. The
    // answer holds the result code, the number of the new key and the disposition.
    const Message created =
        Ask(Request(Kind::kCreateKey, {0, KEY_ALL_ACCESS}, {"Software\\Far\\Side"}));
    ASSERT_EQ(created.numbers.size(), 3u);
    ASSERT_EQ(created.numbers[0], ERROR_SUCCESS);
    EXPECT_EQ(created.numbers[2], REG_CREATED_NEW_KEY);
    const uint32_t key = created.numbers[1];
    EXPECT_EQ(Code(Request(Kind::kSetValue, {key, REG_BINARY}, {"Bytes", std::string("\0\1", 2)})),
              ERROR_SUCCESS);
    // Stored as "Bytes" and asked for as "bytes": names ignore case through the protocol as well.
    // The data comes back as a text, next to the code and the type.
    const Message value = Ask(Request(Kind::kQueryValue, {key}, {"bytes"}));
    ASSERT_EQ(value.numbers.size(), 2u);
    EXPECT_EQ(value.numbers[1], REG_BINARY);
    EXPECT_EQ(value.texts.at(0), std::string("\0\1", 2));
    const Message path = Ask(Request(Kind::kKeyPath, {key}));
    EXPECT_EQ(path.texts.at(0), "HKEY_LOCAL_MACHINE\\Software\\Far\\Side");

    // The same checks as locally: a name too long, a handle opened for reading only, a handle
    // never given out.
    EXPECT_EQ(Code(Request(Kind::kSetValue, {key, REG_SZ}, {std::string(256, 'n'), "x"})),
              ERROR_INVALID_PARAMETER);
    const Message reading = Ask(Request(Kind::kOpenKey, {0, KEY_READ}, {"Software\\Far\\Side"}));
    ASSERT_EQ(reading.numbers.at(0), ERROR_SUCCESS);
    EXPECT_EQ(Code(Request(Kind::kSetValue, {reading.numbers[1], REG_SZ}, {"n", "x"})),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(Code(Request(Kind::kQueryValue, {999}, {"n"})), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Code(Request(Kind::kCloseKey, {key})), ERROR_SUCCESS);
    EXPECT_EQ(Code(Request(Kind::kQueryValue, {key}, {"bytes"})), ERROR_INVALID_HANDLE);

    // The server thread works on the same registry as this process, so a local open finds the key
    // it made.
    HKEY local = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Far\\Side", &local), ERROR_SUCCESS);
    RegCloseKey(local);
}

TEST_F(RegistryServerTest, AMalformedFrameEndsTheConnection) {
    ASSERT_EQ(Code(Request(Kind::kHello, {protocol::kVersion})), ERROR_SUCCESS);
    // The length of 3 is true, so the frame arrives whole and it is the decoding that fails.
    SendRaw(std::string("\x03\x00\x00\x00\x02\x05\x00", 7));  // five numbers announced, none sent
    EXPECT_TRUE(Ended());
    m_server.join();
    EXPECT_EQ(m_nResult, 1);
}

TEST_F(RegistryServerTest, AFrameThatStopsHalfwayEndsTheConnectionAtItsTime) {
    const std::string frame = protocol::EncodeFrame(Request(Kind::kHello, {protocol::kVersion}));
    // The input stays open with two bytes missing, so only the time limit can end the wait.
    SendRaw(frame.substr(0, frame.size() - 2));
    EXPECT_TRUE(Ended());
    m_server.join();
    EXPECT_EQ(m_nResult, 1);
}

TEST_F(RegistryServerTest, ANameWithANulEndsTheConnectionBeforeAnythingRuns) {
    // Cut at its NUL the name would read "NulTest", so the lookup of that name below shows that no
    // shortened name was used either.
    EXPECT_EQ(Ask(Request(Kind::kCreateKey, {0, KEY_ALL_ACCESS}, {std::string("NulTest\0X", 9)}))
                  .numbers.size(),
              0u);
    m_server.join();
    EXPECT_EQ(m_nResult, 1);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "NulTest", &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryServerTest, WhatIsLeftOpenWhenTheInputEndsIsRolledBack) {
    ASSERT_EQ(Code(Request(Kind::kBeginTransaction, {})), ERROR_SUCCESS);
    const Message created = Ask(Request(Kind::kCreateKey, {0, KEY_ALL_ACCESS}, {"Software\\Half"}));
    ASSERT_EQ(created.numbers.at(0), ERROR_SUCCESS);
    ASSERT_EQ(Code(Request(Kind::kSetValue, {created.numbers[1], REG_SZ}, {"v", "x"})),
              ERROR_SUCCESS);
    EndInput();
    // After the join the server has finished its rollback, so the lookup below cannot come too
    // early.
    m_server.join();
    EXPECT_EQ(m_nResult, 0);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Half", &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryServerTest, ACommitWithoutATransactionIsRefused) {
    EXPECT_EQ(Code(Request(Kind::kCommit, {})), ERROR_INVALID_PARAMETER);
    // A snapshot is a scope that can be ended but not committed. The first kEndScope closes it and
    // the second finds nothing open.
    ASSERT_EQ(Code(Request(Kind::kBeginSnapshot, {})), ERROR_SUCCESS);
    EXPECT_EQ(Code(Request(Kind::kCommit, {})), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Code(Request(Kind::kEndScope, {})), ERROR_SUCCESS);
    EXPECT_EQ(Code(Request(Kind::kEndScope, {})), ERROR_INVALID_PARAMETER);
}

}  // namespace
