// CEncodingHandler: the printable encoding (RFC 1113) as a handler of the printable-encoding
// family. Encoding keeps up to two input bytes between calls; decoding runs the printable
// decoder of printable.h, which keeps the last group for the final.
#include <new>

#include "crypto/composite_handlers.h"
#include "crypto/crypto_status.h"
#include "crypto/printable.h"

namespace security::toolkit {

namespace {

// Adapts conversion to and from base64 text to the toolkit's handler interface, with both
// directions in one object. Calls arrive through the operations table: EncodeUpdate gathers bytes
// in unit and writes four symbols for each full three, EncodeFinal pads what is left, and the
// decoding calls go on to the decoder member. The init of a direction drops what an earlier run in
// that direction left behind.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// The head must stay the first member, because AsEncoding casts between a pointer to it and a
// pointer to the whole object.
struct CEncodingHandler {
    ToolkitHandler head;
    unsigned int buffered;  // input bytes held by the encoder
    unsigned char unit[3];
    PrintableDecoder decoder;
};

CEncodingHandler* AsEncoding(ToolkitHandler* pHandler) {
    return reinterpret_cast<CEncodingHandler*>(pHandler);
}

// Clears the held input and builds a fresh decoder at once, so the memory still holds a
// constructed object afterwards. The memory itself is not freed here.
void Destroy(ToolkitHandler* pHandler) {
    CEncodingHandler* pEncoding = AsEncoding(pHandler);
    pEncoding->decoder.~PrintableDecoder();
    new (&pEncoding->decoder) PrintableDecoder();
    pEncoding->buffered = 0;
    pEncoding->unit[0] = pEncoding->unit[1] = pEncoding->unit[2] = 0;
}

int EncodeInit(ToolkitHandler* pHandler) {
    AsEncoding(pHandler)->buffered = 0;
    return 0;
}

int DecodeInit(ToolkitHandler* pHandler) {
    CEncodingHandler* pEncoding = AsEncoding(pHandler);
    pEncoding->decoder.~PrintableDecoder();
    new (&pEncoding->decoder) PrintableDecoder();
    return 0;
}

// Bytes beyond nBytes are read as zero, because unit may still hold those of an earlier group. The
// single byte 0x4D gives indexes 19 and 16, so the output is TQ==.
void PutSymbols(unsigned char* pOutput, const unsigned char unit[3], unsigned int nBytes) {
    const unsigned char b0 = unit[0], b1 = nBytes > 1 ? unit[1] : 0, b2 = nBytes > 2 ? unit[2] : 0;
    pOutput[0] = kAlphabet[b0 >> 2];
    pOutput[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    pOutput[2] = nBytes > 1 ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    pOutput[3] = nBytes > 2 ? kAlphabet[b2 & 63] : '=';
}

int EncodeUpdate(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput) {
    CEncodingHandler* pEncoding = AsEncoding(pHandler);
    // The sum is made in 64 bits so that it cannot wrap. With 2 bytes held and 5 coming in, 7 / 3
    // gives 2 groups, so 8 symbols are written and 1 byte stays held.
    const unsigned long long nGroups =
        (static_cast<unsigned long long>(nInput) + pEncoding->buffered) / 3;
    if (nGroups * 4 > 0xFFFFFFFFull) {
        return Code(CryptoStatus::kOutputTooSmall);
    }
    *pnOutput = static_cast<unsigned int>(nGroups * 4);
    // Checked before any input is taken: on failure the needed size is in *pnOutput and the held
    // bytes are unchanged, so the same call can be repeated with a larger buffer.
    if (*pnOutput > nCapacity) {
        return Code(CryptoStatus::kOutputTooSmall);
    }
    unsigned int nWritten = 0;
    for (unsigned int i = 0; i < nInput; ++i) {
        pEncoding->unit[pEncoding->buffered++] = pInput[i];
        if (pEncoding->buffered == 3) {
            PutSymbols(pOutput + nWritten, pEncoding->unit, 3);
            nWritten += 4;
            pEncoding->buffered = 0;
        }
    }
    return 0;
}

int EncodeFinal(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity) {
    CEncodingHandler* pEncoding = AsEncoding(pHandler);
    if (pEncoding->buffered == 0) {
        *pnOutput = 0;
        return 0;
    }
    *pnOutput = 4;
    // The held bytes stay in place on this failure, so the final can be called again with room for
    // 4 symbols.
    if (nCapacity < 4) {
        return Code(CryptoStatus::kOutputTooSmall);
    }
    PutSymbols(pOutput, pEncoding->unit, pEncoding->buffered);
    pEncoding->buffered = 0;
    return 0;
}

int DecodeUpdate(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput) {
    *pnOutput = 0;
    return AsEncoding(pHandler)->decoder.Update(pOutput, pnOutput, nCapacity,
                                                reinterpret_cast<const char*>(pInput), nInput);
}

int DecodeFinal(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity) {
    *pnOutput = 0;
    return AsEncoding(pHandler)->decoder.Final(pOutput, pnOutput, nCapacity);
}

// The order is that of EncodingOperations. The encoding and decoding functions of a pair have the
// same signature, so the compiler would not notice them swapped.
const EncodingOperations kEncodingOperations = {
    Destroy, EncodeInit, DecodeInit, EncodeUpdate, DecodeUpdate, EncodeFinal, DecodeFinal,
};

}  // namespace

ToolkitHandler* NewEncodingHandler() {
    ToolkitHandler* pHandler =
        NewHandler(sizeof(CEncodingHandler), EncodingFamily, &kEncodingOperations);
    // NewHandler is given just a size, so the decoder's constructor has to be run here before any
    // operation uses it.
    if (pHandler != nullptr) {
        new (&AsEncoding(pHandler)->decoder) PrintableDecoder();
    }
    return pHandler;
}

}  // namespace security::toolkit
