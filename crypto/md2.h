// MD2 (RFC 1319): the toolkit's second digest. A context record with Init, Update and Final;
// none of them fails. Final clears the context, which is also its initial state.
//
// The caller owns the context; no state, no lock.
#pragma once

#include <cstdint>

struct Md2Context {
    unsigned char state[16];
    unsigned char checksum[16];
    uint32_t count;  // pending bytes in the buffer, 0..15
    unsigned char buffer[16];
};

constexpr unsigned int kMd2DigestLength = 16;

void Md2Init(Md2Context* pContext);
void Md2Update(Md2Context* pContext, const unsigned char* pInput, unsigned int nLength);
// Writes the 16-byte digest and clears the context.
void Md2Final(unsigned char* pDigest, Md2Context* pContext);
// One 16-byte block into the state and the checksum.
void Md2Transform(unsigned char state[16], unsigned char checksum[16],
                  const unsigned char block[16]);
