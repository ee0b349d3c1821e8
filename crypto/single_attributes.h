// Two attributes of an attribute set that hold exactly one value: the string attribute (PKCS #9
// unstructuredName, 1.2.840.113549.1.9.2, a PrintableString or T61String) and the integer
// attribute (a positive INTEGER of 32 bits under 1.2.840.113549.1.9.24, a 9-byte type of our
// choice: no standard attribute of that length holds an integer, and that PKCS #9 arc names no
// attribute). Setting either replaces every value it had.
//
// Over the attribute set's own operations (attribute_set.h): the same ownership, and 258 for an
// invalid set handle. No state, no lock.
#pragma once

#include <cstdint>

#include "crypto/cert_handle.h"

extern const unsigned char kStringAttributeOid[9];
extern const unsigned char kIntegerAttributeOid[9];

// 261 for a tag other than 19 and 20; 263 for a PrintableString with another character; 264
// for an empty value.
int SetStringAttribute(CCertHandle* pSet, unsigned int nTag, const unsigned char* pData,
                       unsigned int nLength, const NotifyContext* pNotify);
// 260 when absent, 259 unless it has exactly one value, 263 for a PrintableString with another
// character, 261 for a value of another type. The data points into the set.
int GetStringAttribute(unsigned int* pnTag, const unsigned char** ppData, unsigned int* pnLength,
                       CCertHandle* pSet, const NotifyContext* pNotify);
int SetIntegerAttribute(CCertHandle* pSet, uint32_t nValue, const NotifyContext* pNotify);
// 260 when absent, 259 unless it has exactly one value, 266 for a value that is not an INTEGER
// from 0 to 2^32 - 1.
int GetIntegerAttribute(uint32_t* pnValue, CCertHandle* pSet, const NotifyContext* pNotify);
