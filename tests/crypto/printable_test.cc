/*
 * Tests decoding of printable text in two forms, and the allocator on its borders.
 * DecodePrintableToBytes takes a whole text and either fills a byte string or throws a
 * CryptoStatus, leaving the output null and empty. PrintableDecoder takes the text in pieces and
 * returns statuses instead; it holds back the latest full group until more text or Final shows
 * whether it was the last.
 */
#include "crypto/printable.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto_alloc.h"
#include "crypto/crypto_status.h"

namespace {

using security::CryptoStatus;

// An empty byte string has a null pointer, from which no std::string may be built, so the length
// is tested first.
std::string Bytes(const CByteString& bytes) {
    return bytes.m_nLength > 0 ? std::string(reinterpret_cast<const char*>(bytes.m_pData),
                                             static_cast<size_t>(bytes.m_nLength))
                               : std::string();
}

TEST(PrintableTest, DecodesValidTexts) {
    const struct {
        const char* text;
        // A string with its own length, since the bytes may include a zero: AP8= gives 00 FF.
        std::string bytes;
    } cases[] = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"SGVsbG8sIFdvcmxkIQ==", "Hello, World!"},
        {"Y W\nJ\tj\r", "abc"},  // white space anywhere is skipped
        {"YWJj\r\nZGVm\r\n", "abcdef"},
        {"QQ=A", "A"},  // a pad as third symbol gives one byte, whatever follows it
        {"AP8=", std::string("\x00\xFF", 2)},
    };
    for (const auto& c : cases) {
        CByteString out;
        DecodePrintableToBytes(c.text, &out);
        EXPECT_EQ(Bytes(out), c.bytes) << c.text;
    }
}

TEST(PrintableTest, EmptyAndBlankTextsGiveAnEmptyByteString) {
    for (const char* text : {"", " \r\n\t"}) {
        CByteString out(reinterpret_cast<const BYTE*>("old"), 3);
        DecodePrintableToBytes(text, &out);
        EXPECT_EQ(out.m_pData, nullptr) << '"' << text << '"';
        EXPECT_EQ(out.m_nLength, 0);
    }
}

TEST(PrintableTest, InvalidTextsThrowTheToolkitStatusAndLeaveTheOutputEmpty) {
    const struct {
        const char* text;
        CryptoStatus status;
    } cases[] = {
        {"Q=AA", CryptoStatus::kInvalidInput},      // pad among the first two symbols
        {"YW!j", CryptoStatus::kInvalidInput},      // outside the alphabet
        {"YQ==YWJj", CryptoStatus::kInvalidInput},  // padding before the last group
        {"YWJ", CryptoStatus::kIncompleteInput},    // not a multiple of four symbols
        {"YWJjZ", CryptoStatus::kIncompleteInput},
    };
    for (const auto& c : cases) {
        // Contents from before the call, so that the null pointer and zero length below prove a
        // failed decoding clears them.
        CByteString out(reinterpret_cast<const BYTE*>("previous bytes"), 14);
        try {
            DecodePrintableToBytes(c.text, &out);
            ADD_FAILURE() << c.text << " decoded";
        } catch (int) {
            // Handlers match by type, so a status thrown as an int would miss the CryptoStatus
            // handler; this one names that mistake.
            ADD_FAILURE() << c.text << ": thrown as a plain int";
        } catch (CryptoStatus status) {
            EXPECT_EQ(status, c.status) << c.text;
        }
        EXPECT_EQ(out.m_pData, nullptr) << c.text;
        EXPECT_EQ(out.m_nLength, 0) << c.text;
    }
}

TEST(PrintableTest, DecoderKeepsTheLastGroupForFinal) {
    security::PrintableDecoder decoder;
    BYTE out[8] = {};
    // A running total: each call adds the bytes it writes, so out + nOut is the next free place.
    // Here it goes 0, 3, 3, 3 and ends at 4.
    unsigned int nOut = 0;
    ASSERT_EQ(decoder.Update(out, &nOut, sizeof out, "YWJj", 4), 0);
    EXPECT_EQ(nOut, 0u);  // the group could still be the padded last one
    ASSERT_EQ(decoder.Update(out, &nOut, sizeof out, "YQ", 2), 0);
    EXPECT_EQ(nOut, 3u);
    // YQ is half a group, so Final refuses it but keeps it; the == that follows completes the
    // group and a second Final succeeds.
    EXPECT_EQ(decoder.Final(out + nOut, &nOut, sizeof out - nOut),
              static_cast<int>(CryptoStatus::kIncompleteInput));
    ASSERT_EQ(decoder.Update(out + nOut, &nOut, sizeof out - nOut, "==", 2), 0);
    ASSERT_EQ(decoder.Final(out + nOut, &nOut, sizeof out - nOut), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), nOut), "abca");
}

TEST(PrintableTest, DecoderReportsTooSmallAnOutput) {
    security::PrintableDecoder decoder;
    BYTE out[2] = {};
    unsigned int nOut = 0;
    // Succeeds despite the small buffer, because the group is held back; its 3 bytes meet the 2
    // bytes of room only in Final.
    ASSERT_EQ(decoder.Update(out, &nOut, sizeof out, "YWJj", 4), 0);
    EXPECT_EQ(decoder.Final(out, &nOut, sizeof out),
              static_cast<int>(CryptoStatus::kOutputTooSmall));
}

TEST(CryptoAllocTest, ZeroBytesGiveABlockAndNullFreesNothing) {
    void* p = CryptoAlloc(0);
    ASSERT_NE(p, nullptr);
    // A request for no bytes still has to give a block with at least one writable byte.
    static_cast<char*>(p)[0] = 'x';
    CryptoFree(p);
    CryptoFree(nullptr);
}

}  // namespace
