// UTCTime text ("YYMMDDHHMMSSZ" and the forms with an offset or without seconds) to and from
// seconds since 1970-01-01 00:00:00 UTC, for the validity times of certificates. Two-digit
// years 70 to 99 are 1970 to 1999 and 00 to 69 are 2000 to 2069; 2070 and later cannot be said.
//
// Pure functions over the caller's buffers; no state, no lock.
#pragma once

#include <cstdint>

// Writes the 13 characters "YYMMDDHHMMSSZ" (no terminator) into pOutput (at least 13 bytes);
// 520 for a time in 2070 or later.
int EncodeUtcTime(char* pOutput, unsigned int* pnOutput, uint32_t nSeconds);

// Reads YYMMDDHHMM[SS] followed by "Z" or "+hhmm"/"-hhmm", exactly nLength characters; 524 for
// anything else, a field out of range, or a UTC time outside 1970 to 2069.
int DecodeUtcTime(uint32_t* pnSeconds, const char* pText, unsigned int nLength);
