// Attribute sets of the certificate layer (Attributes ::= SET OF Attribute, Attribute ::=
// SEQUENCE { type OBJECT IDENTIFIER, values SET OF ANY }): a set handle holds its canonical DER,
// its value list, or both; whichever is asked for is made from the other and kept until the set
// changes. Values are complete DER elements; typed operations build and read string values and
// the postal address.
//
// The set handle owns its DER and its value list (a child handle), which owns the copied OID
// and value bytes. Pointers handed out stay valid until the set changes or is destroyed. No
// state, no lock. Every operation reports 258 for an invalid set handle.
#pragma once

#include "crypto/cert_handle.h"
#include "crypto/crypto_types.h"

// The X.520 postalAddress: 1 to 6 lines of PrintableString (19) or T61String (20), 1 to 30
// characters each.
struct PostalAddressLine {
    unsigned int tag;
    const unsigned char* data;
    unsigned int length;
};
struct PostalAddressValue {
    unsigned int lineCount;
    PostalAddressLine lines[6];
};
extern const unsigned char kPostalAddressOid[3];

int CreateAttributeSet(CCertHandle** ppSet, const NotifyContext* pNotify);
// The input made canonical DER replaces what the set held; 266 when it is not a SET OF
// Attribute.
int SetAttributesFromBer(CCertHandle* pSet, const unsigned char* pData, unsigned int nLength,
                         const NotifyContext* pNotify);
// The contents of a SET OF Attribute (as in a request's [0] IMPLICIT attributes).
int SetAttributesFromContents(CCertHandle* pSet, const CryptoItem* pContents,
                              const NotifyContext* pNotify);
// 258 when the set has neither DER nor values.
int GetAttributesDer(unsigned int* pnLength, const unsigned char** ppDer, CCertHandle* pSet,
                     const NotifyContext* pNotify);
int GetAttributesContents(CryptoItem* pContents, CCertHandle* pSet, const NotifyContext* pNotify);
int CountAttributes(unsigned int* pnCount, CCertHandle* pSet, const NotifyContext* pNotify);
// 285 for an index out of range.
int GetAttributeType(const unsigned char** ppOid, unsigned int* pnOid, CCertHandle* pSet,
                     unsigned int nIndex, const NotifyContext* pNotify);
// 260 when the attribute is absent; 285 for an index out of range.
int CountAttributeValues(unsigned int* pnCount, CCertHandle* pSet, const unsigned char* pOid,
                         unsigned int nOid, const NotifyContext* pNotify);
int GetAttributeValue(const unsigned char** ppDer, unsigned int* pnDer, CCertHandle* pSet,
                      const unsigned char* pOid, unsigned int nOid, unsigned int nIndex,
                      const NotifyContext* pNotify);
// An absent attribute is not an error.
int RemoveAttribute(CCertHandle* pSet, const unsigned char* pOid, unsigned int nOid,
                    const NotifyContext* pNotify);
// Adds one complete DER value (264 for length 0, 266 when it is not one element); the attribute
// is added when absent.
int AddAttributeValue(CCertHandle* pSet, const unsigned char* pOid, unsigned int nOid,
                      const unsigned char* pDer, unsigned int nDer, const NotifyContext* pNotify);
// The data as a primitive element with the tag (31 or a constructed tag is 261).
int AddTypedAttributeValue(CCertHandle* pSet, const unsigned char* pOid, unsigned int nOid,
                           unsigned int nTag, const unsigned char* pData, unsigned int nLength,
                           const NotifyContext* pNotify);
// The tag and contents of a primitive value (a constructed one is 261).
int GetStringAttributeValue(unsigned int* pnTag, const unsigned char** ppData,
                            unsigned int* pnLength, CCertHandle* pSet, const unsigned char* pOid,
                            unsigned int nOid, unsigned int nIndex, const NotifyContext* pNotify);
// Replaces the postal address: 263 for 0 or more than 6 lines or a PrintableString line with
// another character, 261 for a line of another type, 264 for a line of 0 or more than 30.
int SetPostalAddress(CCertHandle* pSet, const PostalAddressValue* pAddress,
                     const NotifyContext* pNotify);
// Value number nIndex; 266 for a value without lines or not of that form. The lines point into
// the set.
int GetPostalAddress(PostalAddressValue* pAddress, CCertHandle* pSet, unsigned int nIndex,
                     const NotifyContext* pNotify);
int RemovePostalAddress(CCertHandle* pSet, const NotifyContext* pNotify);
void ClearAttributeSet(CCertHandle* pSet, const NotifyContext* pNotify);
void DestroyAttributeSet(CCertHandle** ppSet, const NotifyContext* pNotify);
