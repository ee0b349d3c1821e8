// The printable encoding as an algorithm object and as a stream of 64-character lines, against
// base64 -w 64; and the holders that own toolkit objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/crypto_holders.h"
#include "crypto/crypto_status.h"
#include "crypto/printable.h"
#include "crypto/printable_writer.h"
#include "tests/crypto/toolkit_fixture.h"

namespace {

using namespace crypto_test;
using security::Code;
using security::CryptoStatus;

// Runs init, update and final on a fresh object. The final writes behind the n characters of the
// update, so the two counts are added. Four characters for every three bytes begun fit in twice
// the input plus 8: one byte needs 4 and has 10.
std::string EncodeAll(const Bytes& input) {
    Algorithm encoder(PrintableEncodingInfo, nullptr);
    EXPECT_EQ(0, EncodeInit(encoder.p));
    std::string out(input.size() * 2 + 8, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    unsigned int n = 0, nFinal = 0;
    EXPECT_EQ(0, EncodeUpdate(encoder.p, p, &n, static_cast<unsigned int>(out.size()), input.data(),
                              static_cast<unsigned int>(input.size())));
    EXPECT_EQ(0, EncodeFinal(encoder.p, p + n, &nFinal, static_cast<unsigned int>(out.size()) - n));
    out.resize(n + nFinal);
    return out;
}

// Returns the first status that is not 0. The final is skipped after a failed update, and on any
// failure the output is emptied, so partial bytes never reach the caller.
int DecodeAll(const std::string& text, Bytes* pOut) {
    Algorithm decoder(PrintableEncodingInfo, nullptr);
    EXPECT_EQ(0, DecodeInit(decoder.p));
    pOut->assign(text.size() + 4, 0);
    unsigned int n = 0, nFinal = 0;
    int nStatus = DecodeUpdate(decoder.p, pOut->data(), &n, static_cast<unsigned int>(pOut->size()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<unsigned int>(text.size()));
    if (nStatus == 0) {
        nStatus = DecodeFinal(decoder.p, pOut->data() + n, &nFinal,
                              static_cast<unsigned int>(pOut->size()) - n);
    }
    pOut->resize(nStatus == 0 ? n + nFinal : 0);
    return nStatus;
}

TEST(PrintableEncodingTest, AlgorithmEdges) {
    EXPECT_EQ("YWJj", EncodeAll(FromText("abc")));
    EXPECT_EQ("YWI=", EncodeAll(FromText("ab")));
    EXPECT_EQ("YQ==", EncodeAll(FromText("a")));
    EXPECT_EQ("", EncodeAll(Bytes()));
    // A pad as third symbol closes the group with one byte, here 0x41, whatever follows it. A pad
    // as second symbol is refused, since a single symbol carries 6 bits and cannot make a byte.
    // YWJjY leaves one symbol over, and YW=jYWJj has a group after the padded one.
    struct Case {
        const char* text;
        int status;
        const char* hex;
    } cases[] = {
        {"QQ=A", 0, "41"},
        {"Q=AA", Code(CryptoStatus::kInvalidInput), ""},
        {"YW Jj\r\n\tYWJj", 0, "616263616263"},
        {"YWJjY", Code(CryptoStatus::kIncompleteInput), ""},
        {"YW=jYWJj", Code(CryptoStatus::kInvalidInput), ""},
        {"YW*j", Code(CryptoStatus::kInvalidInput), ""},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(c.status, DecodeAll(c.text, &out)) << c.text;
        EXPECT_EQ(c.hex, ToHex(out)) << c.text;
    }
    // The length needed is reported before the capacity is compared.
    Algorithm encoder(PrintableEncodingInfo, nullptr);
    ASSERT_EQ(0, EncodeInit(encoder.p));
    unsigned char out[8];
    unsigned int n = 0;
    const Bytes six(6, 1);
    // Six bytes make 8 characters and the room is 7, so the call fails, yet n tells the caller how
    // much to provide.
    EXPECT_EQ(Code(CryptoStatus::kOutputTooSmall),
              EncodeUpdate(encoder.p, out, &n, 7, six.data(), 6));
    EXPECT_EQ(8u, n);
}

// The state behind the user pointer of the line routines: WriteLine appends to written, while
// ReadLine hands out toRead in order and nextRead is the index of the next line.
struct Lines {
    std::vector<std::string> written;
    std::vector<std::string> toRead;
    size_t nextRead = 0;
};

// The line arrives ending in a zero and without a line feed. Returning 0 lets the stream go on.
int WriteLine(const char* pLine, void* pUser) {
    static_cast<Lines*>(pUser)->written.emplace_back(pLine);
    return 0;
}

// Once the lines are used up nextRead no longer moves, so each further call reports the end again.
int ReadLine(char* pBuffer, unsigned int nCapacity, void* pUser) {
    auto* pLines = static_cast<Lines*>(pUser);
    if (pLines->nextRead == pLines->toRead.size()) {
        return security::printable::kEndOfInput;
    }
    const std::string& line = pLines->toRead[pLines->nextRead++];
    // Strictly less, because the terminating zero needs a place too.
    EXPECT_LT(line.size(), nCapacity);
    std::copy(line.begin(), line.end(), pBuffer);
    pBuffer[line.size()] = '\0';
    return 0;
}

// Any call fails, which stands for a line routine that cannot deliver.
int FailingWrite(const char*, void*) {
    return 1;
}

// Collects the lines the stream produces for the data. The finish must come before the lines are
// looked at, since a last line that is short or padded can only be written once no more data will
// follow.
std::vector<std::string> WriteThroughStream(const Bytes& data) {
    Lines lines;
    const PrintableLineIo io = {ReadLine, WriteLine, nullptr, nullptr, nullptr, &lines};
    CPrintableWriter stream;
    InitPrintableWriter(&stream, &io);
    EXPECT_EQ(
        0, stream.writeBytes(data.data(), static_cast<unsigned int>(data.size()), stream.pContext));
    EXPECT_EQ(0, FinishPrintableWriter(&stream));
    ReleasePrintableWriter(&stream);
    return lines.written;
}

TEST(PrintableEncodingTest, StreamLines) {
    // A line of 64 characters holds 48 bytes, so 100 bytes split into 48 + 48 + 4, and the last 4
    // bytes give 8 characters with two pads.
    const auto hundred = WriteThroughStream(Bytes(100, 0x61));
    ASSERT_EQ(3u, hundred.size());
    EXPECT_EQ(64u, hundred[0].size());
    EXPECT_EQ(64u, hundred[1].size());
    EXPECT_EQ(8u, hundred[2].size());
    EXPECT_EQ("==", hundred[2].substr(6));
    // Exactly one full line: the finish must not add an empty second one.
    const auto fortyEight = WriteThroughStream(Bytes(48, 0x62));
    ASSERT_EQ(1u, fortyEight.size());
    EXPECT_EQ(64u, fortyEight[0].size());

    // A failing line routine is 288 with 279 kept.
    Lines lines;
    const PrintableLineIo io = {ReadLine, FailingWrite, nullptr, nullptr, nullptr, &lines};
    CPrintableWriter stream;
    InitPrintableWriter(&stream, &io);
    // 200 bytes exceed one line's 48, so the line routine is called, and fails, during the write
    // itself rather than at the finish.
    const Bytes data(200, 1);
    EXPECT_EQ(security::printable::kFailed, stream.writeBytes(data.data(), 200, stream.pContext));
    EXPECT_EQ(security::printable::kLineFailed, stream.m_nLastError);
    // The return value is the general failure again; the particular reason is in m_nLastError,
    // where it replaces the one from the failed write.
    EXPECT_EQ(security::printable::kFailed, stream.unsupportedFirst(stream.pContext));
    EXPECT_EQ(security::printable::kNotSupported, stream.m_nLastError);
    ReleasePrintableWriter(&stream);
}

TEST(PrintableEncodingTest, StreamEqualsBase64AndReadsBack) {
    TempDirectory dir;
    SeededBytes random(11);
    // The lengths surround the 48 bytes of a line: 0 gives no line, 47 and 48 both give one of 64
    // characters, and 4099 is 85 full lines and 19 bytes.
    for (size_t nLength :
         {size_t{0}, size_t{1}, size_t{47}, size_t{48}, size_t{100}, size_t{1500}, size_t{4099}}) {
        const Bytes data = random.Next(nLength);
        dir.Write("data", data);
        ASSERT_EQ(0, RunProgram(dir, {"base64", "-w", "64", dir.File("data")}));
        const Bytes expected = dir.Read("out");
        std::string ours;
        for (const std::string& line : WriteThroughStream(data)) {
            // The line routine gets no line feeds, while base64 ends each line with one, so they
            // are added here.
            ours += line + "\n";
        }
        EXPECT_EQ(std::string(expected.begin(), expected.end()), ours) << nLength;

        // Back through the stream's read side, in small reads.
        Lines lines;
        // Every line in ours ends with a line feed, so find succeeds each time and at lands
        // exactly on the size after the last one.
        for (size_t at = 0; at < ours.size();) {
            const size_t end = ours.find('\n', at);
            lines.toRead.push_back(ours.substr(at, end - at));
            at = end + 1;
        }
        const PrintableLineIo io = {ReadLine, WriteLine, nullptr, nullptr, nullptr, &lines};
        CPrintableWriter stream;
        InitPrintableWriter(&stream, &io);
        Bytes back;
        int nStatus = 0;
        while (nStatus == 0) {
            // 48 is not a multiple of 37, so reads end inside a decoded line and the stream has to
            // keep the rest for the next call.
            unsigned char buffer[37];
            unsigned int n = 0;
            nStatus = stream.readBytes(buffer, &n, sizeof buffer, stream.pContext);
            // Appended before the status is looked at, so bytes delivered together with the end
            // would not be lost.
            back.insert(back.end(), buffer, buffer + n);
        }
        EXPECT_EQ(security::printable::kEndOfInput, nStatus);
        EXPECT_EQ(data, back) << nLength;
        unsigned char more[4];
        unsigned int n = 0;
        // The end of input is lasting: reading on reports it again.
        EXPECT_EQ(security::printable::kEndOfInput,
                  stream.readBytes(more, &n, sizeof more, stream.pContext));
        ReleasePrintableWriter(&stream);
    }
}

TEST(PrintableEncodingTest, StreamReportsTextThatIsNotPrintable) {
    Lines lines;
    // The first line decodes to abc; the second has a symbol outside the alphabet. The buffer has
    // room for both, so a single read gets as far as the bad line.
    lines.toRead = {"YWJj", "Y*Jj"};
    const PrintableLineIo io = {ReadLine, WriteLine, nullptr, nullptr, nullptr, &lines};
    CPrintableWriter stream;
    InitPrintableWriter(&stream, &io);
    unsigned char buffer[64];
    unsigned int n = 0;
    EXPECT_EQ(security::printable::kFailed,
              stream.readBytes(buffer, &n, sizeof buffer, stream.pContext));
    EXPECT_EQ(security::printable::kNotPrintable, stream.m_nLastError);
    ReleasePrintableWriter(&stream);
}

TEST(CryptoHoldersTest, CheckThrowsTheStatus) {
    CDigestAlgorithm holder;
    EXPECT_EQ(0, holder.Check(0));
    try {
        holder.Check(Code(CryptoStatus::kBadSignature));
        ADD_FAILURE() << "no throw";
    } catch (security::CryptoStatus status) {
        EXPECT_EQ(CryptoStatus::kBadSignature, status);
    }
    // With the flag off the status comes back as the return value and nothing is thrown; the calls
    // above rely on the flag being on from the start.
    holder.m_bThrowOnError = FALSE;
    EXPECT_EQ(Code(CryptoStatus::kInvalidInput), holder.Check(Code(CryptoStatus::kInvalidInput)));
}

TEST(CryptoHoldersTest, HoldersOwnTheirObjects) {
    { CCipherAlgorithm never; }  // a holder never created destroys nothing
    { CCryptoKey never; }
    CRandomAlgorithm random;
    // Slot is where the new object is stored, so this must run before Object is handed to any
    // other call.
    random.Check(CreateAlgorithmObject(random.Slot()));
    random.Check(SetAlgorithmInfo(random.Object(), Md5RandomInfo, nullptr));
    // An object takes its algorithm once; setting it a second time is an error even with the same
    // one.
    EXPECT_THROW(random.Check(SetAlgorithmInfo(random.Object(), Md5RandomInfo, nullptr)),
                 security::CryptoStatus);
    CSslByteString bytes;
    bytes.Assign(reinterpret_cast<const BYTE*>("key"), 3);
    CSslByteString copy(bytes);
    EXPECT_TRUE(copy == bytes);
    CSslByteString empty;
    CSslByteString emptyCopy(empty);
    EXPECT_EQ(nullptr, emptyCopy.m_pData);
    // Allocate provides room but leaves the length at 0, so whoever fills the block has to set the
    // length. Allocating 0 bytes goes back to a null pointer.
    emptyCopy.Allocate(16);
    EXPECT_NE(nullptr, emptyCopy.m_pData);
    EXPECT_EQ(0, emptyCopy.m_nLength);
    emptyCopy.Allocate(0);
    EXPECT_EQ(nullptr, emptyCopy.m_pData);
}

TEST(CryptoHoldersTest, DecodingEmptyAndBadText) {
    CByteString out;
    // Old contents first, so the checks show that they are dropped and not merely left alone.
    out.Assign(reinterpret_cast<const BYTE*>("old"), 3);
    DecodePrintableToBytes("", &out);
    EXPECT_EQ(nullptr, out.m_pData);
    EXPECT_EQ(0, out.m_nLength);
    out.Assign(reinterpret_cast<const BYTE*>("old"), 3);
    // QUJD alone would give ABC, but the symbol after it is invalid, and none of the decoded bytes
    // may stay in the output.
    EXPECT_THROW(DecodePrintableToBytes("QUJD!", &out), security::CryptoStatus);
    EXPECT_EQ(nullptr, out.m_pData);
    DecodePrintableToBytes("QUJD\nREVG", &out);
    EXPECT_EQ("ABCDEF", std::string(reinterpret_cast<char*>(out.m_pData), 6));
}

}  // namespace
