// The printable stream over the toolkit's printable-encoding algorithm.
#include "crypto/printable_writer.h"

#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"
#include "crypto/info_types.h"

using namespace security::printable;
using security::Code;
using security::CryptoStatus;

namespace {

// A line read at kLineOffset has kTextRoom characters of room, terminator included: 8 + 1001 =
// 1009, so it ends on the last byte of the buffer.
constexpr unsigned int kBufferSize = 1009;
constexpr unsigned int kTextRoom = 1001;
// Lines are read 8 bytes into the buffer and decoded to its front. The decoder may still owe up to
// 3 bytes from the line before, and this lead keeps them from overwriting symbols not yet read.
constexpr unsigned int kLineOffset = 8;
constexpr unsigned int kLineLength = 64;
// 500 bytes, plus up to 2 left from the call before, make at most 167 groups or 668 symbols; with
// fewer than 64 characters held that stays under kTextRoom.
constexpr unsigned int kChunk = 500;

int Fail(CPrintableWriter* pStream, int nStatus) {
    pStream->m_nLastError = nStatus;
    return kFailed;
}

// A toolkit status as a stream status.
int FromToolkit(int nStatus, bool bDecoding) {
    if (nStatus == Code(CryptoStatus::kOutOfMemory)) {
        return kSetUpFailed;
    }
    if (nStatus == Code(CryptoStatus::kCancelled)) {
        return kCancelled;
    }
    // Only decoding can blame the text; when encoding, these statuses fall through to
    // kToolkitFailure.
    if (bDecoding && (nStatus == Code(CryptoStatus::kInvalidInput) ||
                      nStatus == Code(CryptoStatus::kIncompleteInput))) {
        return kNotPrintable;
    }
    return kToolkitFailure;
}

void DestroyAlgorithm(CPrintableWriter* pStream) {
    if (pStream->pAlgorithm != nullptr) {
        DestroyAlgorithmObject(&pStream->pAlgorithm);
    }
}

// Makes and configures the algorithm once. Later calls return at once, so bDecoding counts only on
// the first one and the direction holds until the algorithm is destroyed.
int SetUp(CPrintableWriter* pStream, bool bDecoding) {
    if (pStream->pAlgorithm != nullptr) {
        return 0;
    }
    bool bReady =
        CreateAlgorithmObject(&pStream->pAlgorithm) == 0 &&
        SetAlgorithmInfo(pStream->pAlgorithm, PrintableEncodingInfo, nullptr) == 0 &&
        (bDecoding ? DecodeInit(pStream->pAlgorithm) : EncodeInit(pStream->pAlgorithm)) == 0;
    if (bReady && pStream->pText == nullptr) {
        pStream->pText = static_cast<char*>(CryptoAlloc(kBufferSize));
        bReady = pStream->pText != nullptr;
    }
    if (!bReady) {
        DestroyAlgorithm(pStream);
        return kSetUpFailed;
    }
    return 0;
}

// Writes every complete line at the start of the held text and moves the rest to the front.
int WriteLines(CPrintableWriter* pStream) {
    unsigned int nAt = 0;
    int nStatus = 0;
    // With 150 characters held, two lines go out and 22 move to the front. A failed line does not
    // advance nAt, so it stays held with what follows it.
    while (nStatus == 0 && pStream->nHeld - nAt >= kLineLength) {
        char* pLine = pStream->pText + nAt;
        // The terminator lands on the first character of the next line, which is put back after
        // the call.
        const char saved = pLine[kLineLength];
        pLine[kLineLength] = '\0';
        if (pStream->io.writeLine(pLine, pStream->io.pUserData) != 0) {
            nStatus = kLineFailed;
        }
        pLine[kLineLength] = saved;
        if (nStatus == 0) {
            nAt += kLineLength;
        }
    }
    // After a failure the ranges can overlap, as when 136 characters move down by 64, hence a move
    // and not a copy.
    CryptoMove(pStream->pText, pStream->pText + nAt, pStream->nHeld - nAt);
    pStream->nHeld -= nAt;
    return nStatus;
}

int Unsupported(CPrintableWriter* pStream) {
    return Fail(pStream, kNotSupported);
}

int WriteBytes(const unsigned char* pData, unsigned int nLength, CPrintableWriter* pStream) {
    if (const int nStatus = SetUp(pStream, false)) {
        return Fail(pStream, nStatus);
    }
    while (nLength > 0) {
        const unsigned int nTake = nLength < kChunk ? nLength : kChunk;
        unsigned int nProduced = 0;
        const int nStatus = EncodeUpdate(
            pStream->pAlgorithm, reinterpret_cast<unsigned char*>(pStream->pText) + pStream->nHeld,
            &nProduced, kTextRoom - pStream->nHeld, pData, nTake);
        if (nStatus != 0) {
            return Fail(pStream, FromToolkit(nStatus, false));
        }
        pStream->nHeld += nProduced;
        pData += nTake;
        nLength -= nTake;
        if (const int nLines = WriteLines(pStream)) {
            return Fail(pStream, nLines);
        }
    }
    return 0;
}

// Hands out bytes held from an earlier call first, then decodes line by line. When the input ends,
// success may bring fewer bytes than asked, even none; kEndOfInput comes on a later call, once
// nothing is held.
int ReadBytes(unsigned char* pBuffer, unsigned int* pnOutput, unsigned int nCapacity,
              CPrintableWriter* pStream) {
    *pnOutput = 0;
    if (pStream->bEndOfInput && pStream->nReadPosition >= pStream->nHeld) {
        return kEndOfInput;
    }
    if (const int nStatus = SetUp(pStream, true)) {
        return Fail(pStream, nStatus);
    }
    auto* pText = reinterpret_cast<unsigned char*>(pStream->pText);
    while (*pnOutput < nCapacity) {
        if (pStream->nReadPosition < pStream->nHeld) {
            const unsigned int nRoom = nCapacity - *pnOutput;
            const unsigned int nHeld = pStream->nHeld - pStream->nReadPosition;
            const unsigned int nCopy = nHeld < nRoom ? nHeld : nRoom;
            CryptoCopy(pBuffer + *pnOutput, pText + pStream->nReadPosition, nCopy);
            *pnOutput += nCopy;
            pStream->nReadPosition += nCopy;
            continue;
        }
        if (pStream->bEndOfInput) {
            break;
        }
        pStream->nHeld = pStream->nReadPosition = 0;
        char* pLine = pStream->pText + kLineOffset;
        pLine[0] = '\0';
        const int nRead = pStream->io.readLine(pLine, kTextRoom, pStream->io.pUserData);
        int nStatus = 0;
        unsigned int nProduced = 0;
        if (nRead == kEndOfInput) {
            pStream->bEndOfInput = 1;
            nStatus = DecodeFinal(pStream->pAlgorithm, pText, &nProduced, kTextRoom);
            pStream->nHeld = nProduced;
        } else if (nRead != 0) {
            return Fail(pStream, kLineFailed);
        } else {
            // Bounds the length at 1000 even if the routine left no terminator.
            pLine[kTextRoom - 1] = '\0';
            const unsigned int n = CryptoStrlen(pLine);
            const unsigned int nRoom = nCapacity - *pnOutput;
            // With up to 4 symbols waiting in the decoder, n more give at most 3(n + 4) / 4 bytes,
            // never above n + 3. A 64-character line goes straight to the caller when 67 bytes are
            // free; otherwise it is decoded into the buffer and copied out from there.
            if (n + 3 <= nRoom) {
                nStatus = DecodeUpdate(pStream->pAlgorithm, pBuffer + *pnOutput, &nProduced, nRoom,
                                       reinterpret_cast<unsigned char*>(pLine), n);
                *pnOutput += nProduced;
            } else {
                nStatus = DecodeUpdate(pStream->pAlgorithm, pText, &nProduced, kTextRoom,
                                       reinterpret_cast<unsigned char*>(pLine), n);
                pStream->nHeld = nProduced;
            }
        }
        if (nStatus != 0) {
            return Fail(pStream, FromToolkit(nStatus, true));
        }
    }
    return 0;
}

// The caller's routine runs first, so its failure leaves the held data and position as they were.
// Success drops held text not yet written, and the next read or write chooses the direction anew.
int Reset(CPrintableWriter* pStream) {
    if (pStream->io.reset != nullptr && pStream->io.reset(pStream->io.pUserData) != 0) {
        return Fail(pStream, kLineFailed);
    }
    DestroyAlgorithm(pStream);
    pStream->nHeld = pStream->nReadPosition = 0;
    pStream->bEndOfInput = 0;
    return 0;
}

}  // namespace

// Overwrites the whole struct without freeing anything, so a stream already set up must go through
// ReleasePrintableWriter first. The routines are copied, so pIo need not outlive the call.
void InitPrintableWriter(CPrintableWriter* pStream, const PrintableLineIo* pIo) {
    *pStream = {};
    pStream->unsupportedFirst = Unsupported;
    pStream->unsupportedSecond = Unsupported;
    pStream->readBytes = ReadBytes;
    pStream->reset = Reset;
    pStream->writeBytes = WriteBytes;
    pStream->pContext = pStream;
    pStream->io = *pIo;
}

int FinishPrintableWriter(CPrintableWriter* pStream) {
    // Lets a stream that was never written to finish as well; no bytes are then waiting to be
    // encoded.
    if (const int nStatus = SetUp(pStream, false)) {
        return nStatus;
    }
    unsigned int nProduced = 0;
    const int nStatus = EncodeFinal(
        pStream->pAlgorithm, reinterpret_cast<unsigned char*>(pStream->pText) + pStream->nHeld,
        &nProduced, kTextRoom - pStream->nHeld);
    if (nStatus != 0) {
        return FromToolkit(nStatus, false);
    }
    pStream->nHeld += nProduced;
    if (const int nLines = WriteLines(pStream)) {
        return nLines;
    }
    if (pStream->nHeld > 0) {
        pStream->pText[pStream->nHeld] = '\0';
        if (pStream->io.writeLine(pStream->pText, pStream->io.pUserData) != 0) {
            return kLineFailed;
        }
        pStream->nHeld = 0;
    }
    return 0;
}

void ReleasePrintableWriter(CPrintableWriter* pStream) {
    DestroyAlgorithm(pStream);
    if (pStream->pText != nullptr) {
        CryptoZero(pStream->pText, kBufferSize);
        CryptoFree(pStream->pText);
        pStream->pText = nullptr;
    }
}
