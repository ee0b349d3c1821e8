// The toolkit's memory and byte-string routines: the only way the algorithm modules fill, copy,
// compare, resize and clear memory (CryptoAlloc and CryptoFree are in crypto_alloc.h).
//
// Every block that held key material is cleared with CryptoZero before it is released or leaves
// scope; CryptoZero is a call the compiler may not drop, unlike a fill before a free.
//
// No state, no lock; blocks from here may be freed on any thread.
#pragma once

#include "crypto/crypto_alloc.h"

// Sets count bytes at p to value; nothing for count 0.
void CryptoFill(void* p, int value, unsigned int count);

// Copies count bytes; the regions must not overlap. Nothing for count 0.
void CryptoCopy(void* pDest, const void* pSource, unsigned int count);

// Copies count bytes; the regions may overlap. Nothing for count 0.
void CryptoMove(void* pDest, const void* pSource, unsigned int count);

// 0 when the count bytes are equal (or count is 0); otherwise -1 when the first differing byte of
// pFirst is the smaller one (bytes compare unsigned), else 1.
int CryptoCompare(const void* pFirst, const void* pSecond, unsigned int count);

// A null block is allocated as by CryptoAlloc; otherwise the block is resized (size 0 taken as
// 1). When the resizing fails the old block is freed and null is returned.
void* CryptoRealloc(void* p, unsigned int size);

// The length of a zero-terminated text.
unsigned int CryptoStrlen(const char* text);

// Sets count bytes at p to zero through a call the compiler keeps.
void CryptoZero(void* p, unsigned int count);
