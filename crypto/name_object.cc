/*
 * Keeps a distinguished name in two forms, a DER block and a list of attributes in a child handle,
 * and makes one from the other on demand. Setting a name stores only DER; the first count, read or
 * add decodes it into a list that is then kept. A successful add drops the DER, and the next
 * request for the DER encodes the list again. Calls on an existing name check its handle first,
 * and the pointers they hand out are to stored data, not to copies made for the caller.
 */
#include "crypto/name_object.h"

#include "crypto/cert_status.h"

#include <cstring>

#include "crypto/ber_codec.h"
#include "crypto/crypto_alloc.h"
#include "crypto/crypto_memory.h"
#include "crypto/der_pieces.h"

namespace cs = security::cert_status;

using security::certs::AppendElement;
using security::certs::DerBytes;
using security::certs::DerElement;
using security::certs::ReadDerElement;

// Each row holds an OID, its length and the longest value allowed. Row 0 must keep its place,
// because CheckAttribute recognises it by address and applies a stricter rule to it.
const KnownNameAttribute kKnownNameAttributes[9] = {
    {{0x55, 0x04, 0x06}, 3, 2},   {{0x55, 0x04, 0x0A}, 3, 64},  {{0x55, 0x04, 0x0B}, 3, 64},
    {{0x55, 0x04, 0x08}, 3, 128}, {{0x55, 0x04, 0x07}, 3, 128}, {{0x55, 0x04, 0x03}, 3, 64},
    {{0x55, 0x04, 0x09}, 3, 128}, {{0x55, 0x04, 0x0C}, 3, 64},  {{0x55, 0x04, 0x11}, 3, 40},
};

namespace {

// The oid points either into kKnownNameAttributes or to a copy tracked by the list, so an entry
// never frees it. A nonzero newRdn means the entry starts a new RelativeDistinguishedName; zero
// means it joins the one before.
struct NameEntry {
    const unsigned char* oid;
    unsigned int oidLength;
    unsigned int tag;
    const unsigned char* value;
    unsigned int valueLength;
    int newRdn;
};

struct NameList {
    unsigned int count;
    unsigned int capacity;
    NameEntry* entries;
};

// At least one of der and list is set once the name has content. When both are set they describe
// the same attributes, so a change to the list must drop der.
struct NameData {
    unsigned int derLength;
    unsigned char* der;  // a tracked block of the name
    CCertHandle* list;   // the attribute list, a child of the name
};

// Has nothing to free, as the DER is a tracked block and the list is a child handle. Its address
// still matters: CreateNameObject registers it, and Valid passes it to CheckCertHandle to tell
// names from other handles.
void ClearName(void*) {}

// Only the entries array is freed here; the OID and value copies are tracked by the list's handle.
void ClearList(void* pData) {
    auto* pList = static_cast<NameList*>(pData);
    CryptoFree(pList->entries);
}

NameData* DataOf(CCertHandle* pName) {
    return static_cast<NameData*>(pName->data);
}

NameList* ListOf(CCertHandle* pList) {
    return static_cast<NameList*>(pList->data);
}

// Name ::= SEQUENCE OF SET OF SEQUENCE { OBJECT IDENTIFIER, ANY }.
const BerTemplateEntry kNameTemplate[] = {
    {kBerSequence | kBerOf, nullptr, nullptr, -1},
    {kBerSet | kBerOf, nullptr, nullptr, -1},
    {kBerSequence, nullptr, nullptr, -1},
    {kBerObjectId, nullptr, nullptr, -1},
    {kBerTagAny, nullptr, nullptr, -1},
    {kBerTagEnd, nullptr, nullptr, -1},
    {kBerTagEnd, nullptr, nullptr, -1},
    {kBerTagEnd, nullptr, nullptr, -1},
};

const KnownNameAttribute* FindKnown(const unsigned char* pOid, unsigned int nOid) {
    for (const KnownNameAttribute& row : kKnownNameAttributes) {
        if (row.oidLength == nOid && CryptoCompare(row.oid, pOid, nOid) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// Checks the tag and length only; Append checks the characters. An unknown OID may have any value
// length and any tag that passes the first test.
int CheckAttribute(const KnownNameAttribute* pKnown, unsigned int nTag, unsigned int nValue) {
    // Accepts only single-byte primitive tags. Low bits of 0x1F announce a multi-byte tag and 0x20
    // marks a constructed one, so 0x13 passes while 0x30 is refused.
    if ((nTag & 0x1F) == 0x1F || (nTag & 0x20) != 0 || nTag > 0xFF) {
        return cs::kBadTag;
    }
    if (pKnown == nullptr) {
        return 0;
    }
    // The first known attribute must be a PrintableString of exactly two characters.
    if (pKnown == &kKnownNameAttributes[0]) {
        if (nTag != kPrintableStringTag) {
            return cs::kBadTag;
        }
        return nValue == 2 ? 0 : cs::kBadLength;
    }
    if (nTag != kPrintableStringTag && nTag != kT61StringTag) {
        return cs::kBadTag;
    }
    // An empty value is refused for a known attribute, and the limit itself is allowed: 64 bytes
    // pass where the maximum is 64, and 65 do not.
    return nValue >= 1 && nValue <= pKnown->maximumLength ? 0 : cs::kBadLength;
}

// Appends to the list, copying the OID unless it is a known one and the value; the list's
// entries array grows 11 entries at a time.
int Append(CCertHandle* pList, const unsigned char* pOid, unsigned int nOid, unsigned int nTag,
           const unsigned char* pValue, unsigned int nValue, int bNewRdn, unsigned int* pnIndex) {
    const KnownNameAttribute* pKnown = FindKnown(pOid, nOid);
    int nStatus = CheckAttribute(pKnown, nTag, nValue);
    if (nStatus != 0) {
        return nStatus;
    }
    // A known OID uses the static table's bytes, which outlive every list, so no copy is needed.
    const unsigned char* pOidCopy =
        pKnown != nullptr ? pKnown->oid : CertTrackCopy(pList, pOid, nOid);
    const unsigned char* pValueCopy = CertTrackCopy(pList, pValue, nValue);
    // Returning early leaks nothing, because a copy that did succeed is tracked by the list and
    // goes with it.
    if (pOidCopy == nullptr || pValueCopy == nullptr) {
        return cs::kOutOfMemory;
    }
    if (nTag == kPrintableStringTag && !IsPrintableStringText(pValueCopy, nValue)) {
        return cs::kBadCharacter;
    }
    NameList* pData = ListOf(pList);
    // The array is full at 0, 11, 22 and so on. The new array is allocated and filled before the
    // old one is freed, so running out of memory leaves the list as it was.
    if (pData->count == pData->capacity) {
        const unsigned int nCapacity = pData->count + 11;
        auto* pNew = static_cast<NameEntry*>(CryptoAlloc(nCapacity * sizeof(NameEntry)));
        if (pNew == nullptr) {
            return cs::kOutOfMemory;
        }
        CryptoCopy(pNew, pData->entries, pData->count * sizeof(NameEntry));
        CryptoFree(pData->entries);
        pData->entries = pNew;
        pData->capacity = nCapacity;
    }
    // The first entry gets the new-RDN flag whatever the caller passed, since there is no earlier
    // RDN for it to join.
    pData->entries[pData->count] = {pOidCopy,   nOid,   nTag,
                                    pValueCopy, nValue, pData->count == 0 || bNewRdn != 0 ? 1 : 0};
    if (pnIndex != nullptr) {
        *pnIndex = pData->count;
    }
    // The count rises only once the entry is complete, so the index reported above is that of the
    // new entry.
    ++pData->count;
    return 0;
}

// The attribute list decoded from the name's DER.
int DecodeList(CCertHandle* pList, const unsigned char* pDer, unsigned int nDer) {
    const unsigned char* pCopy = CertTrackCopy(pList, pDer, nDer);
    if (pCopy == nullptr) {
        return cs::kOutOfMemory;
    }
    const unsigned char* p = pCopy;
    DerElement name{};
    // The element must fill the input exactly, so trailing bytes are an error.
    if (!ReadDerElement(&p, pCopy + nDer, &name) || name.identifier != kBerSequence ||
        p != pCopy + nDer) {
        return cs::kBadEncoding;
    }
    const unsigned char* pRdn = name.contents;
    const unsigned char* const pRdnEnd = name.contents + name.contentsLength;
    while (pRdn < pRdnEnd) {
        DerElement set{};
        if (!ReadDerElement(&pRdn, pRdnEnd, &set) || set.identifier != kBerSet ||
            set.contentsLength == 0) {
            return cs::kBadEncoding;
        }
        const unsigned char* pMember = set.contents;
        const unsigned char* const pMemberEnd = set.contents + set.contentsLength;
        bool bFirst = true;
        while (pMember < pMemberEnd) {
            DerElement pair{};
            DerElement oid{};
            DerElement value{};
            if (!ReadDerElement(&pMember, pMemberEnd, &pair) || pair.identifier != kBerSequence) {
                return cs::kBadEncoding;
            }
            const unsigned char* q = pair.contents;
            const unsigned char* const qEnd = pair.contents + pair.contentsLength;
            // The pair must hold exactly an OID and one value; q has to end at qEnd.
            if (!ReadDerElement(&q, qEnd, &oid) || oid.identifier != kBerObjectId ||
                !ReadDerElement(&q, qEnd, &value) || q != qEnd) {
                return cs::kBadEncoding;
            }
            // Decoded attributes pass the same checks as added ones. The first member of each SET
            // gets the flag: SETs of two members and one give 1, 0, 1.
            const int nStatus =
                Append(pList, oid.contents, oid.contentsLength, value.identifier, value.contents,
                       value.contentsLength, bFirst ? 1 : 0, nullptr);
            if (nStatus != 0) {
                return nStatus;
            }
            bFirst = false;
        }
    }
    return 0;
}

// The name's attribute list, made from its DER when it has only that.
int GetList(CCertHandle* pName, CCertHandle** ppList) {
    NameData* pData = DataOf(pName);
    if (pData->list == nullptr) {
        CCertHandle* pList = nullptr;
        // The list is made a child of the name, which is why ClearName has nothing to do for it.
        int nStatus = CreateCertHandle(&pList, ClearList, sizeof(NameList), pName);
        if (nStatus != 0) {
            return nStatus;
        }
        if (pData->der != nullptr) {
            nStatus = DecodeList(pList, pData->der, pData->derLength);
            if (nStatus != 0) {
                // Drops the half-filled list. pData->list is still null, so a later call starts
                // the decoding again.
                DestroyCertChild(pName, pList);
                return nStatus;
            }
        }
        pData->list = pList;
    }
    *ppList = pData->list;
    return 0;
}

// The DER made from the attribute list: an entry with the new-RDN flag starts a
// RelativeDistinguishedName, whose members are sorted as a SET OF.
int EncodeList(CCertHandle* pName) {
    NameData* pData = DataOf(pName);
    const NameList* pList = ListOf(pData->list);
    DerBytes rdns;
    std::vector<DerBytes> members;
    // Writes the collected members as one SET and empties the vector for the next. The test for no
    // members matters because the first entry always carries the flag, and would otherwise put an
    // empty SET in front.
    auto closeRdn = [&] {
        if (!members.empty()) {
            AppendElement(&rdns, kBerSet, security::certs::SortedSetContents(std::move(members)));
            members.clear();
        }
    };
    // Flags of 1, 0, 1 give two SETs, the first with two members. Sorting affects only the DER, so
    // within an RDN the list may keep a different order.
    for (unsigned int i = 0; i < pList->count; ++i) {
        const NameEntry& entry = pList->entries[i];
        if (entry.newRdn != 0) {
            closeRdn();
        }
        DerBytes pair;
        AppendElement(&pair, kBerObjectId, entry.oid, entry.oidLength);
        AppendElement(&pair, entry.tag, entry.value, entry.valueLength);
        DerBytes member;
        AppendElement(&member, kBerSequence, pair);
        members.push_back(std::move(member));
    }
    // No flag follows the last RDN, so it is closed here.
    closeRdn();
    DerBytes der;
    AppendElement(&der, kBerSequence, rdns);
    unsigned char* pDer = CertTrackCopy(pName, der.data(), static_cast<unsigned int>(der.size()));
    // Wiping the bytes does not change the vector's size, which is still read below for derLength.
    CryptoZero(der.data(), static_cast<unsigned int>(der.size()));
    if (pDer == nullptr) {
        return cs::kOutOfMemory;
    }
    pData->der = pDer;
    pData->derLength = static_cast<unsigned int>(der.size());
    return 0;
}

int Valid(const CCertHandle* pName) {
    return CheckCertHandle(pName, ClearName) == 0 ? 0 : cs::kNoName;
}

}  // namespace

// Allows letters, digits and the marks listed below. An empty text passes, so a minimum length has
// to be checked elsewhere.
bool IsPrintableStringText(const unsigned char* pData, unsigned int nLength) {
    static const char kMarks[] = " '()+,-./:=?";
    for (unsigned int i = 0; i < nLength; ++i) {
        const unsigned char c = pData[i];
        const bool bAlphaNumeric =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // The zero byte needs its own test, because strchr would find the terminator of kMarks and
        // accept it.
        if (!bAlphaNumeric && (c == 0 || std::strchr(kMarks, c) == nullptr)) {
            return false;
        }
    }
    return true;
}

int CreateNameObject(CCertHandle** ppName, const NotifyContext*) {
    return CreateCertHandle(ppName, ClearName, sizeof(NameData), nullptr);
}

// On failure the half-made name is destroyed, so the caller has nothing to release.
int CreateNameFromDer(CCertHandle** ppName, const CryptoItem* pDer, const NotifyContext* pNotify) {
    int nStatus = CreateNameObject(ppName, pNotify);
    if (nStatus == 0) {
        nStatus = SetNameFromDer(*ppName, pDer, pNotify);
        if (nStatus != 0) {
            DestroyNameObject(ppName, pNotify);
        }
    }
    return nStatus;
}

// Replaces all earlier content, and does so before copying, so pDer must not point into this
// name's own data. The bytes are stored without being parsed; a bad encoding shows only when the
// attributes are first read or added to.
int SetNameFromDer(CCertHandle* pName, const CryptoItem* pDer, const NotifyContext* pNotify) {
    if (Valid(pName) != 0) {
        return cs::kNoName;
    }
    ClearNameObject(pName, pNotify);
    unsigned char* pCopy = CertTrackCopy(pName, pDer->data, pDer->len);
    if (pCopy == nullptr) {
        return cs::kOutOfMemory;
    }
    DataOf(pName)->der = pCopy;
    DataOf(pName)->derLength = pDer->len;
    return 0;
}

int SetNameFromBer(CCertHandle* pName, const unsigned char* pData, unsigned int nLength,
                   const NotifyContext* pNotify) {
    if (Valid(pName) != 0) {
        return cs::kNoName;
    }
    // The BER is first turned into DER against kNameTemplate, so a bad encoding is reported before
    // the old name is cleared. The temporary buffer is wiped and freed whether or not the copy
    // succeeds.
    CryptoItem canonical{nullptr, 0};
    if (CanonicaliseDer(&canonical, kNameTemplate, nullptr, pData, nLength) != 0) {
        CryptoFree(canonical.data);
        return cs::kBadEncoding;
    }
    const int nStatus = SetNameFromDer(pName, &canonical, pNotify);
    CryptoZero(canonical.data, canonical.len);
    CryptoFree(canonical.data);
    return nStatus;
}

int GetNameDer(unsigned int* pnLength, const unsigned char** ppDer, CCertHandle* pName,
               const NotifyContext*) {
    if (Valid(pName) != 0) {
        return cs::kNoName;
    }
    NameData* pData = DataOf(pName);
    // Encodes only when there is no DER, and EncodeList stores its result, so repeated calls
    // return the same block until the name changes. A name without attributes or DER gives
    // kNoName.
    if (pData->der == nullptr) {
        if (pData->list == nullptr || ListOf(pData->list)->count == 0) {
            return cs::kNoName;
        }
        const int nStatus = EncodeList(pName);
        if (nStatus != 0) {
            return nStatus;
        }
    }
    *pnLength = pData->derLength;
    *ppDer = pData->der;
    return 0;
}

int CountNameAttributes(unsigned int* pnCount, CCertHandle* pName, const NotifyContext*) {
    if (Valid(pName) != 0) {
        return cs::kNoName;
    }
    CCertHandle* pList = nullptr;
    const int nStatus = GetList(pName, &pList);
    if (nStatus == 0) {
        *pnCount = ListOf(pList)->count;
    }
    return nStatus;
}

// The outputs are written only on success. Indexes count attributes across all RDNs from 0, so
// with three attributes 2 is the last valid index.
int GetNameAttribute(const unsigned char** ppOid, unsigned int* pnOid, unsigned int* pnTag,
                     const unsigned char** ppValue, unsigned int* pnValue, int* pbNewRdn,
                     CCertHandle* pName, unsigned int nIndex, const NotifyContext*) {
    if (Valid(pName) != 0) {
        return cs::kNoName;
    }
    CCertHandle* pList = nullptr;
    const int nStatus = GetList(pName, &pList);
    if (nStatus != 0) {
        return nStatus;
    }
    const NameList* pData = ListOf(pList);
    if (nIndex >= pData->count) {
        return cs::kIndexOutOfRange;
    }
    const NameEntry& entry = pData->entries[nIndex];
    *ppOid = entry.oid;
    *pnOid = entry.oidLength;
    *pnTag = entry.tag;
    *ppValue = entry.value;
    *pnValue = entry.valueLength;
    *pbNewRdn = entry.newRdn;
    return 0;
}

int AddNameAttribute(unsigned int* pnIndex, CCertHandle* pName, const unsigned char* pOid,
                     unsigned int nOid, unsigned int nTag, const unsigned char* pValue,
                     unsigned int nValue, int bNewRdn, const NotifyContext*) {
    if (Valid(pName) != 0) {
        return cs::kNoName;
    }
    CCertHandle* pList = nullptr;
    // Decodes any stored DER first, so the new attribute goes after the existing ones instead of
    // replacing them.
    int nStatus = GetList(pName, &pList);
    if (nStatus == 0) {
        nStatus = Append(pList, pOid, nOid, nTag, pValue, nValue, bNewRdn, pnIndex);
    }
    // A failed add skips this and keeps the DER, which still matches the unchanged list.
    if (nStatus == 0) {
        // The list is now the name's only form.
        NameData* pData = DataOf(pName);
        pData->der = nullptr;
        pData->derLength = 0;
    }
    return nStatus;
}

void ClearNameObject(CCertHandle* pName, const NotifyContext*) {
    if (Valid(pName) == 0) {
        ClearCertHandle(pName);
    }
}

// A null name, or a handle that is not a name, is ignored without a status.
void DestroyNameObject(CCertHandle** ppName, const NotifyContext*) {
    if (*ppName != nullptr && Valid(*ppName) == 0) {
        DestroyCertHandle(ppName);
    }
}
