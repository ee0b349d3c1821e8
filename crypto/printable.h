// Decoding of the printable texts (RFC 1113) in which keys and certificates are stored.
//
// A site's settings keep the server's private key and certificate as printable text: the
// 64-symbol alphabet A-Z, a-z, 0-9, '+', '/', with '=' as padding, usually in lines of 64
// characters. DecodePrintableToBytes turns such a text into the bytes the SSL layer takes.
// Tabs, line feeds, carriage returns and blanks are skipped wherever they stand; every other
// character must belong to the alphabet. Padding is accepted only in the last group: its
// third or fourth symbol may be '=' (a third '=' gives one byte, whatever the fourth symbol is;
// a fourth one alone gives two).
//
// Failures are thrown as security::CryptoStatus: kInvalidInput for a character outside the
// alphabet or a '=' anywhere else, kIncompleteInput when the symbols do not end in a complete
// group of four, kOutOfMemory when no buffer can be had. After a throw the output is empty.
// The decoding runs on a toolkit object configured with PrintableEncodingInfo, held by a
// CEncodingAlgorithm that destroys it on every path.
//
// No state, no lock; the output belongs to the caller.
#pragma once

#include "base/byte_string.h"
#include "platform/types.h"

// Frees pOut's bytes and replaces them with the decoding of text (NUL-terminated). An empty text
// (or one of white space only) gives an empty byte string. The buffer comes from CryptoAlloc,
// sized by the text's length; the length is the number of bytes decoded.
void DecodePrintableToBytes(LPCSTR text, CByteString* pOut);

namespace security {

// The decoding step by step, as the toolkit's printable decoder runs it: Update takes symbols
// and writes every complete group but the last, which Final decodes. Each returns the status
// (0 on success) and adds the bytes it wrote to *pnOut; nCapacity is the room at pOut.
class PrintableDecoder {
  public:
    int Update(BYTE* pOut, unsigned int* pnOut, unsigned int nCapacity, const char* pText,
               unsigned int nLength);
    int Final(BYTE* pOut, unsigned int* pnOut, unsigned int nCapacity);

  private:
    // Writes the bytes of the four symbols at m_aUnit (nBytes of them, 1 to 3).
    static void PutGroup(const BYTE* pUnit, int nBytes, BYTE* pOut);

    BYTE m_aUnit[5] = {};
    int m_nUnit = 0;
};

}  // namespace security
