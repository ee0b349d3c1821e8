// Distinguished names of the certificate layer: a name handle holds its DER, its attribute list,
// or both; whichever is asked for is made from the other and kept until the name changes.
// Attributes are added one by one (each may start a new RelativeDistinguishedName) or come from
// an encoding. The known X.520 attributes are checked for their string type and length.
//
// The name handle owns its DER and its attribute list (a child handle), which owns the copied
// OID and value bytes. Pointers handed out stay valid until the name changes or is destroyed.
// No state, no lock. Every operation reports 296 for an invalid name handle.
#pragma once

#include "crypto/cert_handle.h"
#include "crypto/crypto_types.h"

constexpr unsigned int kPrintableStringTag = 19;
constexpr unsigned int kT61StringTag = 20;

// A known attribute: its X.520 OID (2.5.4.n) and the longest value it takes.
struct KnownNameAttribute {
    unsigned char oid[3];
    unsigned int oidLength;
    unsigned int maximumLength;
};
// Country (exactly 2 characters), organisation, organisational unit, state or province,
// locality, common name, street address, title, postal code.
extern const KnownNameAttribute kKnownNameAttributes[9];

// Whether every byte is of the PrintableString set.
bool IsPrintableStringText(const unsigned char* pData, unsigned int nLength);

int CreateNameObject(CCertHandle** ppName, const NotifyContext* pNotify);
// 0, or a status of SetNameFromDer; the handle is destroyed on failure.
int CreateNameFromDer(CCertHandle** ppName, const CryptoItem* pDer, const NotifyContext* pNotify);
// The input made canonical DER replaces what the name held (266 when it is not a Name, or a
// status of the attribute checks).
int SetNameFromBer(CCertHandle* pName, const unsigned char* pData, unsigned int nLength,
                   const NotifyContext* pNotify);
int SetNameFromDer(CCertHandle* pName, const CryptoItem* pDer, const NotifyContext* pNotify);
// 296 when the name has neither DER nor attributes.
int GetNameDer(unsigned int* pnLength, const unsigned char** ppDer, CCertHandle* pName,
               const NotifyContext* pNotify);
int CountNameAttributes(unsigned int* pnCount, CCertHandle* pName, const NotifyContext* pNotify);
// 285 when the index is not below the count.
int GetNameAttribute(const unsigned char** ppOid, unsigned int* pnOid, unsigned int* pnTag,
                     const unsigned char** ppValue, unsigned int* pnValue, int* pbNewRdn,
                     CCertHandle* pName, unsigned int nIndex, const NotifyContext* pNotify);
// 261 for a constructed, high-form or (for a known attribute) non-string tag; 264 for a length
// out of range; 263 for a PrintableString with another character. The first attribute always
// starts a RelativeDistinguishedName. A failed add appends nothing.
int AddNameAttribute(unsigned int* pnIndex, CCertHandle* pName, const unsigned char* pOid,
                     unsigned int nOid, unsigned int nTag, const unsigned char* pValue,
                     unsigned int nValue, int bNewRdn, const NotifyContext* pNotify);
void ClearNameObject(CCertHandle* pName, const NotifyContext* pNotify);
void DestroyNameObject(CCertHandle** ppName, const NotifyContext* pNotify);
