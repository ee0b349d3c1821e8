// The CBC drivers (FIPS 81) over any 8-byte block function (DES, RC2): chaining, buffering of
// partial blocks, and the held form of decryption that keeps the last block for the final call
// (where the padding handler above strips the padding).
//
// Every driver takes the key schedule, the 8-byte chaining block and the buffer of held bytes
// with its length, all owned by the caller's context; no state, no lock. Method statuses:
// 10 when the room is smaller than the output, 6 at a final with data that is not whole blocks.
// The output may be the input only while no bytes are held.
#pragma once

#include <cstdint>

// One 8-byte block through a key schedule; the output may be the input.
using CbcBlockFunction = void (*)(const void* pSchedule, unsigned char* pOutput,
                                  const unsigned char* pInput);

// Encryption: every whole block out at once, the rest (0..7 bytes) held in pPartial.
int CbcProcessBlocks(const void* pSchedule, unsigned char chain[8], unsigned char pPartial[8],
                     uint32_t* pnPartial, CbcBlockFunction block, unsigned char* pOutput,
                     unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
                     unsigned int nInput);

// The same as CbcProcessBlocks (the name the encryption modules call).
int CbcEncryptUpdate(const void* pSchedule, unsigned char chain[8], unsigned char pPartial[8],
                     uint32_t* pnPartial, CbcBlockFunction block, unsigned char* pOutput,
                     unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
                     unsigned int nInput);

// Decryption releasing every whole block at once, the rest held in pPartial.
int CbcDecryptBlocks(const void* pSchedule, unsigned char chain[8], unsigned char pPartial[8],
                     uint32_t* pnPartial, CbcBlockFunction block, unsigned char* pOutput,
                     unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
                     unsigned int nInput);

// Decryption that keeps 9 to 16 bytes (or all of at most 16) pending in the 16-byte buffer, so
// the last whole block is still pending at the final.
int CbcDecryptHeld(const void* pSchedule, unsigned char chain[8], unsigned char pPending[16],
                   uint32_t* pnPending, CbcBlockFunction block, unsigned char* pOutput,
                   unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
                   unsigned int nInput);

// Deciphers the 0, 8 or 16 pending bytes (6 for any other count) and empties the buffer.
int CbcDecryptHeldFinal(const void* pSchedule, unsigned char chain[8], unsigned char pPending[16],
                        uint32_t* pnPending, CbcBlockFunction block, unsigned char* pOutput,
                        unsigned int* pnOutput, unsigned int nRoom);

// One decryption step: pOutput = D(pInput) XOR chain, chain = the ciphertext block.
void CbcDecryptBlock(const void* pSchedule, unsigned char chain[8], CbcBlockFunction block,
                     unsigned char* pOutput, const unsigned char* pInput);
