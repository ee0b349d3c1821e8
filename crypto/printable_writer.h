// CPrintableWriter: a stream that turns bytes into printable text (RFC 1113) in lines of 64
// characters handed to the caller's write-line routine, and lines from the caller's read-line
// routine back into bytes. Used by the key tools and the certificate-request builder.
//
// The caller provides the stream's memory; InitPrintableWriter fills it, the first read or write
// sets it up (and chooses the direction), ReleasePrintableWriter frees what it made (the text
// buffer is zero-filled first). The statuses are those of the certificate layer (cert_status.h):
// 256 set-up failed, 267 cancelled, 274 another toolkit failure, 279 a line routine failed,
// 280 end of input, 288 failure with the detail in m_nLastError, 300 not supported, 318 not
// valid printable text. One owner; no lock.
#pragma once

#include "crypto/cert_status.h"
#include "crypto/toolkit.h"

struct CPrintableWriter;

// The caller's line routines: read line returns 0, 280 at the end of input, or another failure;
// write line and reset return 0 or a failure. The third and fifth members are not used.
struct PrintableLineIo {
    int (*readLine)(char* pBuffer, unsigned int nCapacity, void* pUserData);
    int (*writeLine)(const char* pLine, void* pUserData);
    void* pThird;
    int (*reset)(void* pUserData);
    void* pFifth;
    void* pUserData;
};

struct CPrintableWriter {
    int (*unsupportedFirst)(CPrintableWriter* pStream);
    int (*unsupportedSecond)(CPrintableWriter* pStream);
    int (*readBytes)(unsigned char* pBuffer, unsigned int* pnOutput, unsigned int nCapacity,
                     CPrintableWriter* pStream);
    int (*reset)(CPrintableWriter* pStream);
    int (*writeBytes)(const unsigned char* pData, unsigned int nLength, CPrintableWriter* pStream);
    CPrintableWriter* pContext;  // the stream itself, passed last to every entry point
    CAlgorithmObject* pAlgorithm;
    char* pText;  // 1009 bytes once set up
    unsigned int nHeld;
    unsigned int nReadPosition;
    int m_nLastError;
    int bEndOfInput;
    PrintableLineIo io;
};

namespace security::printable {

constexpr int kSetUpFailed = cert_status::kOutOfMemory;
constexpr int kCancelled = cert_status::kCancelled;
constexpr int kToolkitFailure = cert_status::kToolkitFailure;
constexpr int kLineFailed = cert_status::kLineFailed;
constexpr int kEndOfInput = cert_status::kEndOfInput;
constexpr int kFailed = cert_status::kFailedWithDetail;
constexpr int kNotSupported = cert_status::kNotSupported;
constexpr int kNotPrintable = cert_status::kNotPrintable;

}  // namespace security::printable

void InitPrintableWriter(CPrintableWriter* pStream, const PrintableLineIo* pIo);
// Encodes what is still held and writes the remaining lines; the status directly.
int FinishPrintableWriter(CPrintableWriter* pStream);
void ReleasePrintableWriter(CPrintableWriter* pStream);
