/*
 * Converts key and certificate bytes to printable text, takes pasted text out of its armour, and
 * tests whether a text decodes to something usable. Encoding drives a printable writer whose line
 * callback appends to the caller's string. The two checks share one decoding step and then part:
 * one looks only at the outer DER element, the other lets the toolkit load the key. Neither check
 * strips armour itself.
 */
#include "crypto/key_texts.h"

#include <string_view>

#include "crypto/cert_operations.h"
#include "crypto/crypto_holders.h"
#include "crypto/crypto_status.h"
#include "crypto/der_pieces.h"
#include "crypto/info_types.h"
#include "crypto/printable.h"
#include "crypto/printable_writer.h"

int AppendPrintableLine(const char* pLine, void* pUserData) {
    CString* pText = static_cast<CString*>(pUserData);
    *pText += pLine;
    *pText += "\n";
    return 0;
}

namespace security::certs {

namespace {

constexpr unsigned char kSequence = 0x30;

// The decoded bytes of a printable text; false when it does not decode.
bool DecodeText(LPCSTR pText, CByteString* pBytes) {
    // Decoding reports failure by throwing a CryptoStatus; other exceptions pass through to the
    // caller.
    try {
        DecodePrintableToBytes(pText, pBytes);
    } catch (security::CryptoStatus) {
        return false;
    }
    return true;
}

bool StartsWith(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

// The closing dashes are counted apart from the prefix, so a BEGIN line has at least 11 + 5 = 16
// characters.
bool IsBoundary(std::string_view line, std::string_view kind) {
    return StartsWith(line, kind) && line.size() >= kind.size() + 5 &&
           line.substr(line.size() - 5) == "-----";
}

}  // namespace

int EncodePrintableText(const unsigned char* pData, unsigned int nLength, CString* pText) {
    pText->Empty();
    PrintableLineIo io{};
    io.writeLine = AppendPrintableLine;
    io.pUserData = pText;
    CPrintableWriter stream{};
    InitPrintableWriter(&stream, &io);
    // Empty input skips the write, but the stream is still finished and released.
    int nStatus = nLength == 0 ? 0 : stream.writeBytes(pData, nLength, stream.pContext);
    if (nStatus == 0) {
        nStatus = FinishPrintableWriter(&stream);
    }
    ReleasePrintableWriter(&stream);
    return nStatus;
}

CString StripPemArmour(const CString& text) {
    const std::string_view whole(text, static_cast<size_t>(text.GetLength()));
    CString inside;
    bool bArmoured = false;
    bool bInside = false;
    size_t nAt = 0;
    while (nAt < whole.size()) {
        size_t nEnd = whole.find('\n', nAt);
        if (nEnd == std::string_view::npos) {
            nEnd = whole.size();
        }
        std::string_view line = whole.substr(nAt, nEnd - nAt);
        // For a last line without a line feed this lands one past the end, which stops the loop.
        nAt = nEnd + 1;
        // Must precede the boundary test, which wants the dashes at the very end of the line.
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        if (!bInside) {
            if (IsBoundary(line, "-----BEGIN ")) {
                bArmoured = bInside = true;
            }
            continue;
        }
        if (IsBoundary(line, "-----END ")) {
            break;
        }
        inside += CString(line.data(), static_cast<int>(line.size()));
        inside += "\n";
    }
    // Armour with nothing inside gives an empty text, not the original.
    return bArmoured ? inside : text;
}

bool IsCertificateText(LPCSTR pText) {
    CByteString bytes;
    if (!DecodeText(pText, &bytes) || bytes.IsEmpty()) {
        return false;
    }
    const unsigned char* p = bytes.m_pData;
    const unsigned char* const pEnd = p + bytes.m_nLength;
    DerElement element{};
    // Only the outer element is checked; the certificate's fields are not looked at.
    return ReadDerElement(&p, pEnd, &element) && element.identifier == kSequence && p == pEnd;
}

bool IsPrivateKeyText(LPCSTR pText, unsigned int nMaximumBits) {
    CByteString bytes;
    if (!DecodeText(pText, &bytes) || bytes.IsEmpty()) {
        return false;
    }
    CCryptoKey key;
    key.m_bThrowOnError = FALSE;
    CryptoItem item{bytes.m_pData, static_cast<unsigned int>(bytes.m_nLength)};
    unsigned int nBits = 0;
    // Each call relies on the one before it, and the size is compared only once it has been read
    // successfully.
    return CreateKeyObject(key.Slot()) == 0 &&
           SetKeyInfo(key.Object(), RsaPrivateKeyInfo, &item) == 0 &&
           GetPrivateKeySize(&nBits, key.Object(), nullptr) == 0 && nBits > 0 &&
           nBits <= nMaximumBits;
}

}  // namespace security::certs
