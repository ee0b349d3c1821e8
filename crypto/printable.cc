// The printable decoder and DecodePrintableToBytes.
#include "crypto/printable.h"

#include <cstring>

#include "crypto/crypto_holders.h"
#include "crypto/crypto_status.h"
#include "crypto/info_types.h"

namespace security {
namespace {

// Turns base64 text into bytes, as a stream or in one call. PrintableDecoder collects symbols in a
// small unit and writes three bytes once a fifth symbol proves the group is not the last; Final
// handles the held group, where padding is allowed. DecodePrintableToBytes runs a whole string
// through an algorithm object and leaves either the decoded bytes or an empty result.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
// Equals the position of '=' in kAlphabet, so SymbolValue yields it without a special case.
constexpr BYTE kPad = 64;
constexpr int kNotSymbol = -1;
constexpr int kSkipped = -2;

int Status(CryptoStatus status) {
    return static_cast<int>(status);
}

// The symbol value of c (0..63, 64 for '='), kSkipped for white space, kNotSymbol otherwise.
int SymbolValue(char c) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
        return kSkipped;
    }
    // strchr also finds the terminating zero, which would otherwise pass as symbol value 65.
    if (c == '\0') {
        return kNotSymbol;
    }
    const char* p = std::strchr(kAlphabet, c);
    return p ? static_cast<int>(p - kAlphabet) : kNotSymbol;
}

}  // namespace

void PrintableDecoder::PutGroup(const BYTE* pUnit, int nBytes, BYTE* pOut) {
    // Joins four 6-bit values into three bytes; the casts drop the bits shifted out at the top.
    // All three are computed, but only nBytes are copied, so padding symbols do not reach the
    // output.
    const BYTE bytes[3] = {
        static_cast<BYTE>((pUnit[0] << 2) ^ ((pUnit[1] >> 4) & 3)),
        static_cast<BYTE>((pUnit[1] << 4) ^ ((pUnit[2] >> 2) & 15)),
        static_cast<BYTE>((pUnit[2] << 6) ^ (pUnit[3] & 63)),
    };
    std::memcpy(pOut, bytes, static_cast<size_t>(nBytes));
}

// Adds to *pnOut rather than setting it, so the caller must initialise the count. Groups may be
// split across calls, since pending symbols stay in m_aUnit.
int PrintableDecoder::Update(BYTE* pOut, unsigned int* pnOut, unsigned int nCapacity,
                             const char* pText, unsigned int nLength) {
    unsigned int nWritten = 0;
    for (unsigned int i = 0; i < nLength; ++i) {
        const int nValue = SymbolValue(pText[i]);
        if (nValue == kSkipped) {
            continue;
        }
        if (nValue == kNotSymbol) {
            *pnOut += nWritten;
            return Status(CryptoStatus::kInvalidInput);
        }
        m_aUnit[m_nUnit++] = static_cast<BYTE>(nValue);
        if (m_nUnit < 5) {
            continue;
        }
        // A fifth symbol: the first four are a group that is not the last one.
        for (int j = 0; j < 4; ++j) {
            if (m_aUnit[j] == kPad) {
                *pnOut += nWritten;
                return Status(CryptoStatus::kInvalidInput);
            }
        }
        if (nWritten + 3 > nCapacity) {
            *pnOut += nWritten;
            return Status(CryptoStatus::kOutputTooSmall);
        }
        PutGroup(m_aUnit, 3, pOut + nWritten);
        nWritten += 3;
        // The fifth symbol opens the next group. Up to four symbols thus remain held until Final.
        m_aUnit[0] = m_aUnit[4];
        m_nUnit = 1;
    }
    *pnOut += nWritten;
    return 0;
}

int PrintableDecoder::Final(BYTE* pOut, unsigned int* pnOut, unsigned int nCapacity) {
    // No symbols at all, or only white space, is valid and yields nothing.
    if (m_nUnit == 0) {
        return 0;
    }
    if (m_nUnit != 4) {
        return Status(CryptoStatus::kIncompleteInput);
    }
    if (m_aUnit[0] == kPad || m_aUnit[1] == kPad) {
        return Status(CryptoStatus::kInvalidInput);
    }
    // "TQ==" gives one byte, "TWE=" two and "TWFu" three.
    const int nBytes = m_aUnit[2] == kPad ? 1 : m_aUnit[3] == kPad ? 2 : 3;
    if (static_cast<unsigned int>(nBytes) > nCapacity) {
        return Status(CryptoStatus::kOutputTooSmall);
    }
    PutGroup(m_aUnit, nBytes, pOut);
    *pnOut += static_cast<unsigned int>(nBytes);
    m_nUnit = 0;
    return 0;
}

}  // namespace security

void DecodePrintableToBytes(LPCSTR text, CByteString* pOut) {
    using security::CryptoStatus;
    pOut->Free();
    const size_t nTextLength = text ? std::strlen(text) : 0;
    if (nTextLength == 0) {
        return;
    }
    // The buffer length is kept as an int, so longer text could not be represented.
    if (nTextLength > 0x7FFFFFFF) {
        throw CryptoStatus::kInvalidInput;
    }
    const unsigned int nLength = static_cast<unsigned int>(nTextLength);
    CEncodingAlgorithm decoder;
    decoder.Check(CreateAlgorithmObject(decoder.Slot()));
    decoder.Check(SetAlgorithmInfo(decoder.Object(), PrintableEncodingInfo, nullptr));
    // The text length is ample, as four symbols give at most three bytes.
    pOut->Allocate(static_cast<int>(nLength));
    const auto* pText = reinterpret_cast<const unsigned char*>(text);
    unsigned int nDecoded = 0, nLast = 0;
    int nStatus = DecodeInit(decoder.Object());
    if (nStatus == 0) {
        nStatus = DecodeUpdate(decoder.Object(), pOut->m_pData, &nDecoded, nLength, pText, nLength);
    }
    if (nStatus == 0) {
        nStatus =
            DecodeFinal(decoder.Object(), pOut->m_pData + nDecoded, &nLast, nLength - nDecoded);
    }
    if (nStatus != 0) {
        pOut->m_nLength = static_cast<int>(nLength);  // cleared over the whole buffer
        // Freed before the status is reported, so the caller is not left with partial output.
        pOut->Free();
        decoder.Check(nStatus);
    }
    pOut->m_nLength = static_cast<int>(nDecoded + nLast);
    // Text of white space alone ends up like empty text, with no buffer kept.
    if (pOut->m_nLength == 0) {
        pOut->Free();
    }
}
