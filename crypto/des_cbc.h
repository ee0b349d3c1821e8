// DES in CBC mode, in two forms: the raw form releases every whole block at once (156-byte
// context); the form for padded use holds back the last block while decrypting so the padding
// handler above can strip it at the final (164-byte context). Neither pads.
//
// Init builds the schedule for its direction, copies the IV and resets the stream (chaining
// block = IV, nothing held); every successful final resets it again, so the context runs a new
// message with the same key and IV. Method statuses: 10 output room too small, 6 data left at
// a final. The caller owns the context; no state, no lock.
#pragma once

#include <cstdint>

#include "crypto/des.h"

struct DesCbcContext {
    unsigned char iv[8];
    unsigned char chain[8];
    DesKeySchedule schedule;
    unsigned char partial[8];
    uint32_t partialLength;
};

struct DesCbcPadContext {
    unsigned char iv[8];
    unsigned char chain[8];
    DesKeySchedule schedule;
    unsigned char pending[16];
    uint32_t pendingLength;
};

constexpr unsigned int kDesCbcBlockLength = 8;

// The output bound of the raw form for nInput bytes: nInput rounded up to a multiple of 8.
unsigned int DesCbcOutputBound(unsigned int nInput);

void DesCbcEncryptInit(DesCbcContext* pContext, const unsigned char key[8],
                       const unsigned char iv[8]);
int DesCbcEncryptUpdate(DesCbcContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                        unsigned int nRoom, const unsigned char* pInput, unsigned int nInput);
int DesCbcEncryptFinal(DesCbcContext* pContext);
void DesCbcDecryptInit(DesCbcContext* pContext, const unsigned char key[8],
                       const unsigned char iv[8]);
int DesCbcDecryptUpdate(DesCbcContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                        unsigned int nRoom, const unsigned char* pInput, unsigned int nInput);
int DesCbcDecryptFinal(DesCbcContext* pContext);

void DesCbcPadEncryptInit(DesCbcPadContext* pContext, const unsigned char key[8],
                          const unsigned char iv[8]);
int DesCbcPadEncryptUpdate(DesCbcPadContext* pContext, unsigned char* pOutput,
                           unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
                           unsigned int nInput);
int DesCbcPadEncryptFinal(DesCbcPadContext* pContext);
void DesCbcPadDecryptInit(DesCbcPadContext* pContext, const unsigned char key[8],
                          const unsigned char iv[8]);
int DesCbcPadDecryptUpdate(DesCbcPadContext* pContext, unsigned char* pOutput,
                           unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
                           unsigned int nInput);
// Writes the one or two held blocks.
int DesCbcPadDecryptFinal(DesCbcPadContext* pContext, unsigned char* pOutput,
                          unsigned int* pnOutput, unsigned int nRoom);
