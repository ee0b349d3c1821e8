// The cryptographic toolkit's memory routines: where key material, certificates and decoded
// texts get their buffers.
//
// CryptoAlloc and CryptoFree use the run-time heap (malloc and free), never a thread's private
// heap, so a buffer may outlive the worker that made it and be freed on any thread. CByteString
// (base/byte_string.h) frees its buffer with the same run-time heap, so a buffer made here can
// be handed to one.
//
// Thread-safe as far as the run-time heap is; no state, no lock.
#pragma once

// A block of size bytes (a size of 0 is taken as 1); NULL when the heap is exhausted.
void* CryptoAlloc(unsigned int size);

// Frees a block from CryptoAlloc; nothing for NULL.
void CryptoFree(void* p);
