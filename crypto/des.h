// DES (FIPS 46): key schedules and the block function. The encryption schedule holds the round
// keys in encryption order, the decryption schedule in reverse, so DesProcessBlock serves both.
// The parity bits of a key are ignored.
//
// The caller owns the schedule; no state, no lock (the tables are constants).
#pragma once

#include <cstdint>

// 16 round keys of eight 6-bit groups, one byte each (128 bytes).
struct DesKeySchedule {
    unsigned char roundKeys[16][8];
};

void DesSetEncryptKey(DesKeySchedule* pSchedule, const unsigned char key[8]);
void DesSetDecryptKey(DesKeySchedule* pSchedule, const unsigned char key[8]);

// One block in the schedule's direction; pOutput may be pInput. pSchedule is a DesKeySchedule
// (the block-function shape of cbc.h).
void DesProcessBlock(const void* pSchedule, unsigned char* pOutput, const unsigned char* pInput);
