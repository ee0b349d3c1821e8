// RC4: the stream cipher of the SSL records. Encryption and decryption are one operation.
//
// The context must be keyed (Rc4SetKey) before Update; Final unkeys it. Returns method statuses
// (crypto_types.h). The caller owns the context; no state, no lock.
#pragma once

#include <cstdint>

#include "crypto/crypto_types.h"

struct Rc4Context {
    uint32_t keyed;
    uint32_t i;
    uint32_t j;
    unsigned char s[256];
};

// Runs the key schedule over the key bytes (the method layer admits 1 to 256 of them).
void Rc4SetKey(Rc4Context* pContext, const CryptoItem* pKey);

// XORs nInput bytes with the key stream into pOutput (which may be pInput); *pnOutput = nInput.
// 10 when nRoom < nInput, 11 when the context is not keyed.
int Rc4Update(Rc4Context* pContext, unsigned char* pOutput, unsigned int* pnOutput,
              unsigned int nRoom, const unsigned char* pInput, unsigned int nInput);

// Unkeys the context; 11 when it was not keyed.
int Rc4Final(Rc4Context* pContext);
