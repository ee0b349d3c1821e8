// RC2 (RFC 2268): key expansion with an effective key length, the block functions, and RC2 in
// CBC mode over the shared drivers of cbc.h, with decryption holding back the last block for
// the padding handler above.
//
// Method statuses: 9 bad key length or effective bits, 10 output room too small, 6 data left at
// a final. The caller owns the contexts; no state, no lock.
#pragma once

#include <cstdint>

#include "crypto/crypto_types.h"

// 64 words of 16 bits.
struct Rc2ExpandedKey {
    uint16_t k[64];
};

struct Rc2CbcContext {
    unsigned char iv[8];
    unsigned char chain[8];
    Rc2ExpandedKey key;
    unsigned char pending[16];
    uint32_t pendingLength;
};

// The parameters of an RC2-CBC init: effective key bits (1..1024) and the 8-byte IV.
struct Rc2CbcParameters {
    unsigned int effectiveBits;
    const unsigned char* iv;
};

// 9 when the key has 0 or more than 128 bytes or the effective bits are 0 or above 1024.
int Rc2SetKey(Rc2ExpandedKey* pKey, const CryptoItem* pKeyBytes, unsigned int nEffectiveBits);

// One block each (pKey is an Rc2ExpandedKey); the output may be the input.
void Rc2EncryptBlock(const void* pKey, unsigned char* pOutput, const unsigned char* pInput);
void Rc2DecryptBlock(const void* pKey, unsigned char* pOutput, const unsigned char* pInput);

// Init expands the key (9 is returned unchanged, the context left as it was), copies the IV and
// resets the stream.
int Rc2CbcEncryptInit(Rc2CbcContext* pContext, const CryptoItem* pKey,
                      const Rc2CbcParameters* pParameters);
int Rc2CbcEncryptUpdate(Rc2CbcContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                        unsigned int nRoom, const unsigned char* pInput, unsigned int nInput);
int Rc2CbcEncryptFinal(Rc2CbcContext* pContext);
int Rc2CbcDecryptInit(Rc2CbcContext* pContext, const CryptoItem* pKey,
                      const Rc2CbcParameters* pParameters);
int Rc2CbcDecryptUpdate(Rc2CbcContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                        unsigned int nRoom, const unsigned char* pInput, unsigned int nInput);
int Rc2CbcDecryptFinal(Rc2CbcContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                       unsigned int nRoom);
