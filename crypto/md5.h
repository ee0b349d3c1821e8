// MD5 (RFC 1321): the toolkit's digest for the SSL MACs and key material and the random
// generator. A context record with Init, Update and Final; none of them fails.
//
// Final leaves the context initialised, so a second message may follow without a new Init.
// The caller owns the context; no state, no lock.
#pragma once

#include <cstdint>

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2];  // bits digested, low word first
    unsigned char buffer[64];
};

constexpr unsigned int kMd5DigestLength = 16;

void Md5Init(Md5Context* pContext);
void Md5Update(Md5Context* pContext, const unsigned char* pInput, unsigned int nLength);
// Writes the 16-byte digest and initialises the context again.
void Md5Final(unsigned char* pDigest, Md5Context* pContext);
// One 64-byte block into the state.
void Md5Transform(uint32_t state[4], const unsigned char block[64]);
