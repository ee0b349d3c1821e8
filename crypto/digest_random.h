// The toolkit's pseudo-random generator: a 16-byte secret state into which seed material is
// mixed through a digest, and from which output is produced as the digest of the state followed
// by an increment of the state. The core (DigestRandom*) runs over a table of two digest
// operations; MD5 is the one digest bound to it (Md5Random*).
//
// A generator right after init has a zero state: its output is predictable until seed bytes
// are mixed in (how many a generator wants is the business of the layer above). None of these
// fails. A context points into itself once initialised: it is not to be copied or moved then.
// The caller owns the context; no state, no lock.
#pragma once

#include <cstdint>

#include "crypto/md5.h"

// The digest under the generator: update and final over the digest's own context.
struct DigestRandomOperations {
    void (*update)(void* pDigestContext, const unsigned char* pInput, unsigned int nLength);
    void (*final)(void* pDigestContext, unsigned char* pDigest);
    void* pDigestContext;
};

struct DigestRandomContext {
    unsigned char* pState;      // the secret state, zero after init
    unsigned char* pOutput;     // the last output digest
    unsigned int nAvailable;    // bytes at the end of pOutput not yet handed out
    unsigned char* pTemporary;  // digest of the last seed
    unsigned int nSize;         // digest size
    DigestRandomOperations operations;
};

struct Md5RandomContext {
    DigestRandomContext random;
    unsigned char buffers[48];  // state, output block, temporary
    Md5Context md5;
};

// Binds the context to its three nSize-byte buffers and the digest; state zero, nothing available.
void DigestRandomInit(DigestRandomContext* pContext, unsigned int nSize, unsigned char* pBuffers,
                      const DigestRandomOperations& operations);
// state += digest(seed), as big-endian numbers, the carry out of the first byte dropped.
void DigestRandomUpdate(DigestRandomContext* pContext, const unsigned char* pSeed,
                        unsigned int nLength);
// nLength bytes of output.
void DigestRandomGenerate(DigestRandomContext* pContext, unsigned char* pOutput,
                          unsigned int nLength);

void Md5RandomInit(Md5RandomContext* pContext);
void Md5RandomUpdate(Md5RandomContext* pContext, const unsigned char* pSeed, unsigned int nLength);
void Md5RandomGenerate(Md5RandomContext* pContext, unsigned char* pOutput, unsigned int nLength);
