/*
 * Keeps a set of attributes in two forms, encoded DER and a decoded list of OIDs with their
 * values, and converts between them on demand. Loading stores only DER; the first call that looks
 * at individual attributes goes through GetEntries, which decodes that DER once and hangs the list
 * on the set. Edits change the list and then drop the DER, so the next GetAttributesDer encodes
 * again. The public functions check the handle before DataOf casts its data, and the internal
 * helpers rely on that having been done. The postal address and typed value calls are built on the
 * same generic add, find and remove steps.
 */
#include "crypto/attribute_set.h"

#include "crypto/cert_status.h"

#include <memory>
#include <new>
#include <vector>

#include "crypto/ber_codec.h"
#include "crypto/crypto_alloc.h"
#include "crypto/crypto_memory.h"
#include "crypto/der_pieces.h"
#include "crypto/name_object.h"

namespace cs = security::cert_status;

using security::certs::AppendElement;
using security::certs::DerBytes;
using security::certs::DerElement;
using security::certs::ReadDerElement;

const unsigned char kPostalAddressOid[3] = {0x55, 0x04, 0x10};

namespace {

struct AttributeValue {
    // Points at the tag octet, so the value is a whole element and not just its contents. The
    // bytes belong to the list handle's tracked copies, never to this struct.
    const unsigned char* der;
    unsigned int length;
};

// The OID and the values are borrowed pointers into blocks tracked by the list handle, so an entry
// may be copied, moved or erased without freeing anything.
struct AttributeEntry {
    const unsigned char* oid;
    unsigned int oidLength;
    std::vector<AttributeValue> values;
};

using AttributeEntries = std::vector<AttributeEntry>;

struct ValueList {
    AttributeEntries* entries;  // owned; deleted when the list is cleared
};

// With both pointers null the set holds nothing. When both are present they describe the same
// attributes, which is why an edit of the list has to be followed by DropDer.
struct SetData {
    unsigned int derLength;
    unsigned char* der;  // a tracked block of the set
    CCertHandle* list;
};

// Nothing needs releasing by hand, since the DER is a tracked block and the list a child handle.
// The function still matters: CreateAttributeSet registers it and Valid passes it to
// CheckCertHandle, so both must name the same function.
void ClearSet(void*) {}

void ClearList(void* pData) {
    auto* pList = static_cast<ValueList*>(pData);
    // The local owner deletes the vector on return. The member is nulled as well, so a second run
    // finds a null pointer and does nothing.
    std::unique_ptr<AttributeEntries> owned(pList->entries);
    pList->entries = nullptr;
}

SetData* DataOf(CCertHandle* pSet) {
    return static_cast<SetData*>(pSet->data);
}

// Attributes ::= SET OF SEQUENCE { OBJECT IDENTIFIER, SET OF ANY }.
const BerTemplateEntry kAttributesTemplate[] = {
    {kBerSet | kBerOf, nullptr, nullptr, -1}, {kBerSequence, nullptr, nullptr, -1},
    {kBerObjectId, nullptr, nullptr, -1},     {kBerSet | kBerOf, nullptr, nullptr, -1},
    {kBerTagAny, nullptr, nullptr, -1},       {kBerTagEnd, nullptr, nullptr, -1},
    {kBerTagEnd, nullptr, nullptr, -1},       {kBerTagEnd, nullptr, nullptr, -1},
};

// Returns the first match, or null. The pointer goes straight into the vector, so it must not be
// used after an entry is added or erased. Lengths are compared first, so CryptoCompare sees two
// OIDs of nOid bytes each.
AttributeEntry* Find(AttributeEntries* pEntries, const unsigned char* pOid, unsigned int nOid) {
    for (AttributeEntry& entry : *pEntries) {
        if (entry.oidLength == nOid && CryptoCompare(entry.oid, pOid, nOid) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

int Decode(CCertHandle* pList, AttributeEntries* pEntries, const unsigned char* pDer,
           unsigned int nDer) {
    // Entries point into this copy, tracked by the list, and so do not depend on the set's own DER
    // block. On a later error the caller destroys the list handle.
    const unsigned char* pCopy = CertTrackCopy(pList, pDer, nDer);
    if (pCopy == nullptr) {
        return cs::kOutOfMemory;
    }
    const unsigned char* p = pCopy;
    DerElement set{};
    // The outer SET must fill the input exactly; bytes left behind it are an error.
    if (!ReadDerElement(&p, pCopy + nDer, &set) || set.identifier != kBerSet || p != pCopy + nDer) {
        return cs::kBadEncoding;
    }
    const unsigned char* q = set.contents;
    const unsigned char* const qEnd = set.contents + set.contentsLength;
    // For 31 0D 30 0B 06 03 55 04 03 31 04 13 02 41 42, the one pass reads the 11-byte SEQUENCE
    // contents, takes 55 04 03 as the OID and stores one value of 4 bytes starting at 13. A SET
    // with no contents skips the loop and gives an empty list.
    while (q < qEnd) {
        DerElement attribute{};
        DerElement oid{};
        DerElement values{};
        if (!ReadDerElement(&q, qEnd, &attribute) || attribute.identifier != kBerSequence) {
            return cs::kBadEncoding;
        }
        const unsigned char* r = attribute.contents;
        const unsigned char* const rEnd = r + attribute.contentsLength;
        // The reads share r, so their order is the order of the fields. The final test on r
        // refuses a third member in the SEQUENCE.
        if (!ReadDerElement(&r, rEnd, &oid) || oid.identifier != kBerObjectId ||
            !ReadDerElement(&r, rEnd, &values) || values.identifier != kBerSet || r != rEnd) {
            return cs::kBadEncoding;
        }
        AttributeEntry entry{oid.contents, oid.contentsLength, {}};
        const unsigned char* v = values.contents;
        const unsigned char* const vEnd = v + values.contentsLength;
        while (v < vEnd) {
            DerElement value{};
            if (!ReadDerElement(&v, vEnd, &value)) {
                return cs::kBadEncoding;
            }
            entry.values.push_back({value.start, value.length});
        }
        pEntries->push_back(std::move(entry));
    }
    return 0;
}

// Turns whatever failure CheckCertHandle reports into the single status kNoSet.
int Valid(const CCertHandle* pSet) {
    return CheckCertHandle(pSet, ClearSet) == 0 ? 0 : cs::kNoSet;
}

// The set's value list, decoded from its DER when it has only that.
int GetEntries(CCertHandle* pSet, CCertHandle** ppList, AttributeEntries** ppEntries) {
    SetData* pData = DataOf(pSet);
    // A set with neither form also gets a list here, an empty one, which is how the first
    // AddAttributeValue on a new set finds something to add to.
    if (pData->list == nullptr) {
        CCertHandle* pList = nullptr;
        int nStatus = CreateCertHandle(&pList, ClearList, sizeof(ValueList), pSet);
        if (nStatus != 0) {
            return nStatus;
        }
        auto* pValueList = static_cast<ValueList*>(pList->data);
        pValueList->entries = new (std::nothrow) AttributeEntries();
        if (pValueList->entries == nullptr) {
            DestroyCertChild(pSet, pList);
            return cs::kOutOfMemory;
        }
        if (pData->der != nullptr) {
            nStatus = Decode(pList, pValueList->entries, pData->der, pData->derLength);
            if (nStatus != 0) {
                DestroyCertChild(pSet, pList);
                return nStatus;
            }
        }
        // Attached only after decoding succeeded, so a failure leaves the set without a list and
        // never with a half-filled one.
        pData->list = pList;
    }
    *ppList = pData->list;
    *ppEntries = static_cast<ValueList*>(pData->list->data)->entries;
    return 0;
}

// The set changed through its list: its DER goes.
void DropDer(CCertHandle* pSet) {
    // Without this, GetAttributesDer would go on returning the encoding from before the edit. Call
    // it only when the list exists, as it then holds the sole copy of the attributes.
    DataOf(pSet)->der = nullptr;
    DataOf(pSet)->derLength = 0;
}

// Works from the inside out: the values of each attribute are sorted first, because their order is
// part of the attribute's bytes that the outer sort compares. The list itself keeps its order, so
// values added as 13 01 42 and 13 01 41 are encoded with 41 first while index 0 still returns 42.
int Encode(CCertHandle* pSet, const AttributeEntries& entries) {
    std::vector<DerBytes> attributes;
    for (const AttributeEntry& entry : entries) {
        std::vector<DerBytes> values;
        for (const AttributeValue& value : entry.values) {
            values.emplace_back(value.der, value.der + value.length);
        }
        DerBytes contents;
        AppendElement(&contents, kBerObjectId, entry.oid, entry.oidLength);
        AppendElement(&contents, kBerSet, security::certs::SortedSetContents(std::move(values)));
        DerBytes attribute;
        AppendElement(&attribute, kBerSequence, contents);
        attributes.push_back(std::move(attribute));
    }
    DerBytes der;
    AppendElement(&der, kBerSet, security::certs::SortedSetContents(std::move(attributes)));
    unsigned char* pDer = CertTrackCopy(pSet, der.data(), static_cast<unsigned int>(der.size()));
    if (pDer == nullptr) {
        return cs::kOutOfMemory;
    }
    DataOf(pSet)->der = pDer;
    DataOf(pSet)->derLength = static_cast<unsigned int>(der.size());
    return 0;
}

// The attribute of type pOid in the set: 260 when the set has none, or the status of reading
// the set's entries.
int FindAttribute(CCertHandle* pSet, const unsigned char* pOid, unsigned int nOid,
                  const AttributeEntry** ppEntry) {
    CCertHandle* pList = nullptr;
    AttributeEntries* pEntries = nullptr;
    const int nStatus = GetEntries(pSet, &pList, &pEntries);
    if (nStatus != 0) {
        return nStatus;
    }
    *ppEntry = Find(pEntries, pOid, nOid);
    // Absence is a status of its own here; RemoveAttribute calls Find directly because it treats
    // absence as success.
    return *ppEntry == nullptr ? cs::kAbsent : 0;
}

int FindValue(const unsigned char** ppDer, unsigned int* pnDer, CCertHandle* pSet,
              const unsigned char* pOid, unsigned int nOid, unsigned int nIndex) {
    const AttributeEntry* pEntry = nullptr;
    const int nStatus = FindAttribute(pSet, pOid, nOid, &pEntry);
    if (nStatus != 0) {
        return nStatus;
    }
    // Indexes start at 0: with two values, 0 and 1 are accepted and 2 is refused. An attribute
    // with an empty value SET refuses index 0 too.
    if (nIndex >= pEntry->values.size()) {
        return cs::kIndexOutOfRange;
    }
    *ppDer = pEntry->values[nIndex].der;
    *pnDer = pEntry->values[nIndex].length;
    return 0;
}

}  // namespace

int CreateAttributeSet(CCertHandle** ppSet, const NotifyContext*) {
    // The null last argument means the set has no parent, whereas GetEntries passes the set there
    // to make the list its child.
    return CreateCertHandle(ppSet, ClearSet, sizeof(SetData), nullptr);
}

int SetAttributesFromBer(CCertHandle* pSet, const unsigned char* pData, unsigned int nLength,
                         const NotifyContext* pNotify) {
    if (Valid(pSet) != 0) {
        return cs::kNoSet;
    }
    CryptoItem canonical{nullptr, 0};
    // Canonicalising comes before clearing, so malformed input leaves the old attributes in place,
    // and the input may even point into this set.
    if (CanonicaliseDer(&canonical, kAttributesTemplate, nullptr, pData, nLength) != 0) {
        CryptoFree(canonical.data);
        return cs::kBadEncoding;
    }
    ClearAttributeSet(pSet, pNotify);
    unsigned char* pCopy = CertTrackCopy(pSet, canonical.data, canonical.len);
    // The scratch encoding is wiped before it is freed, whether or not the copy succeeded. Only
    // its length is used afterwards.
    CryptoZero(canonical.data, canonical.len);
    CryptoFree(canonical.data);
    if (pCopy == nullptr) {
        return cs::kOutOfMemory;
    }
    DataOf(pSet)->der = pCopy;
    DataOf(pSet)->derLength = canonical.len;
    return 0;
}

int SetAttributesFromContents(CCertHandle* pSet, const CryptoItem* pContents,
                              const NotifyContext* pNotify) {
    // Restores the SET header that implicit tagging replaced, so the normal loader can check the
    // result. Empty contents become 31 00, a valid set without attributes.
    DerBytes wrapped;
    AppendElement(&wrapped, kBerSet, pContents->data, pContents->len);
    return SetAttributesFromBer(pSet, wrapped.data(), static_cast<unsigned int>(wrapped.size()),
                                pNotify);
}

int GetAttributesDer(unsigned int* pnLength, const unsigned char** ppDer, CCertHandle* pSet,
                     const NotifyContext*) {
    if (Valid(pSet) != 0) {
        return cs::kNoSet;
    }
    SetData* pData = DataOf(pSet);
    if (pData->der == nullptr) {
        // Holding nothing differs from holding an empty list: after the last attribute is removed,
        // the list remains and encodes as 31 00 with status 0.
        if (pData->list == nullptr) {
            return cs::kNoSet;
        }
        const int nStatus = Encode(pSet, *static_cast<ValueList*>(pData->list->data)->entries);
        if (nStatus != 0) {
            return nStatus;
        }
    }
    *pnLength = pData->derLength;
    *ppDer = pData->der;
    return 0;
}

int GetAttributesContents(CryptoItem* pContents, CCertHandle* pSet, const NotifyContext* pNotify) {
    unsigned int nDer = 0;
    const unsigned char* pDer = nullptr;
    const int nStatus = GetAttributesDer(&nDer, &pDer, pSet, pNotify);
    if (nStatus != 0) {
        return nStatus;
    }
    const unsigned char* p = pDer;
    DerElement set{};
    if (!ReadDerElement(&p, pDer + nDer, &set)) {
        return cs::kBadEncoding;
    }
    // The item points into the set's own DER, just past the SET header. The cast only fits the
    // item's type; the caller must neither write to nor free these bytes.
    pContents->data = const_cast<unsigned char*>(set.contents);
    pContents->len = set.contentsLength;
    return 0;
}

int CountAttributes(unsigned int* pnCount, CCertHandle* pSet, const NotifyContext*) {
    if (Valid(pSet) != 0) {
        return cs::kNoSet;
    }
    CCertHandle* pList = nullptr;
    AttributeEntries* pEntries = nullptr;
    const int nStatus = GetEntries(pSet, &pList, &pEntries);
    if (nStatus == 0) {
        *pnCount = static_cast<unsigned int>(pEntries->size());
    }
    return nStatus;
}

int GetAttributeType(const unsigned char** ppOid, unsigned int* pnOid, CCertHandle* pSet,
                     unsigned int nIndex, const NotifyContext*) {
    if (Valid(pSet) != 0) {
        return cs::kNoSet;
    }
    CCertHandle* pList = nullptr;
    AttributeEntries* pEntries = nullptr;
    const int nStatus = GetEntries(pSet, &pList, &pEntries);
    if (nStatus != 0) {
        return nStatus;
    }
    if (nIndex >= pEntries->size()) {
        return cs::kIndexOutOfRange;
    }
    *ppOid = (*pEntries)[nIndex].oid;
    *pnOid = (*pEntries)[nIndex].oidLength;
    return 0;
}

int CountAttributeValues(unsigned int* pnCount, CCertHandle* pSet, const unsigned char* pOid,
                         unsigned int nOid, const NotifyContext*) {
    if (Valid(pSet) != 0) {
        return cs::kNoSet;
    }
    const AttributeEntry* pEntry = nullptr;
    const int nStatus = FindAttribute(pSet, pOid, nOid, &pEntry);
    if (nStatus != 0) {
        return nStatus;
    }
    *pnCount = static_cast<unsigned int>(pEntry->values.size());
    return 0;
}

int GetAttributeValue(const unsigned char** ppDer, unsigned int* pnDer, CCertHandle* pSet,
                      const unsigned char* pOid, unsigned int nOid, unsigned int nIndex,
                      const NotifyContext*) {
    if (Valid(pSet) != 0) {
        return cs::kNoSet;
    }
    return FindValue(ppDer, pnDer, pSet, pOid, nOid, nIndex);
}

int RemoveAttribute(CCertHandle* pSet, const unsigned char* pOid, unsigned int nOid,
                    const NotifyContext*) {
    if (Valid(pSet) != 0) {
        return cs::kNoSet;
    }
    CCertHandle* pList = nullptr;
    AttributeEntries* pEntries = nullptr;
    const int nStatus = GetEntries(pSet, &pList, &pEntries);
    if (nStatus != 0) {
        return nStatus;
    }
    AttributeEntry* pEntry = Find(pEntries, pOid, nOid);
    if (pEntry != nullptr) {
        // Turns the entry pointer into an index for erase. The DER is dropped only when something
        // was removed, so removing an absent attribute keeps the cached encoding.
        pEntries->erase(pEntries->begin() + (pEntry - pEntries->data()));
        DropDer(pSet);
    }
    return 0;
}

int AddAttributeValue(CCertHandle* pSet, const unsigned char* pOid, unsigned int nOid,
                      const unsigned char* pDer, unsigned int nDer, const NotifyContext*) {
    if (Valid(pSet) != 0) {
        return cs::kNoSet;
    }
    if (nDer == 0) {
        return cs::kBadLength;
    }
    const unsigned char* p = pDer;
    DerElement value{};
    // The value must be exactly one element: 13 01 41 passes, while 13 01 41 00 fails because p
    // stops after three bytes.
    if (!ReadDerElement(&p, pDer + nDer, &value) || p != pDer + nDer) {
        return cs::kBadEncoding;
    }
    CCertHandle* pList = nullptr;
    AttributeEntries* pEntries = nullptr;
    const int nStatus = GetEntries(pSet, &pList, &pEntries);
    if (nStatus != 0) {
        return nStatus;
    }
    // Both copies are made before the entries change, so running out of memory adds neither a
    // value nor an attribute without values.
    const unsigned char* pValueCopy = CertTrackCopy(pList, pDer, nDer);
    if (pValueCopy == nullptr) {
        return cs::kOutOfMemory;
    }
    AttributeEntry* pEntry = Find(pEntries, pOid, nOid);
    if (pEntry == nullptr) {
        const unsigned char* pOidCopy = CertTrackCopy(pList, pOid, nOid);
        if (pOidCopy == nullptr) {
            return cs::kOutOfMemory;
        }
        pEntries->push_back({pOidCopy, nOid, {}});
        // Taken after the push, since growing the vector may move its entries.
        pEntry = &pEntries->back();
    }
    // Values are appended without a search for equals, so adding the same one twice keeps it
    // twice.
    pEntry->values.push_back({pValueCopy, nDer});
    DropDer(pSet);
    return 0;
}

int AddTypedAttributeValue(CCertHandle* pSet, const unsigned char* pOid, unsigned int nOid,
                           unsigned int nTag, const unsigned char* pData, unsigned int nLength,
                           const NotifyContext* pNotify) {
    if (Valid(pSet) != 0) {
        return cs::kNoSet;
    }
    // Only tags that fit one identifier octet and are primitive pass. 0x13 is accepted; 0x30 has
    // the constructed bit 0x20; 0x9F has all five low bits set, which announces a longer tag form.
    if ((nTag & 0x1F) == 0x1F || (nTag & 0x20) != 0 || nTag > 0xFF) {
        return cs::kBadTag;
    }
    DerBytes value;
    AppendElement(&value, nTag, pData, nLength);
    const int nStatus = AddAttributeValue(pSet, pOid, nOid, value.data(),
                                          static_cast<unsigned int>(value.size()), pNotify);
    // AddAttributeValue has made its own copy by now, so the temporary can be wiped on success and
    // failure alike. It is never empty, because even zero-length data has a header.
    CryptoZero(value.data(), static_cast<unsigned int>(value.size()));
    return nStatus;
}

int GetStringAttributeValue(unsigned int* pnTag, const unsigned char** ppData,
                            unsigned int* pnLength, CCertHandle* pSet, const unsigned char* pOid,
                            unsigned int nOid, unsigned int nIndex, const NotifyContext*) {
    if (Valid(pSet) != 0) {
        return cs::kNoSet;
    }
    const unsigned char* pDer = nullptr;
    unsigned int nDer = 0;
    const int nStatus = FindValue(&pDer, &nDer, pSet, pOid, nOid, nIndex);
    if (nStatus != 0) {
        return nStatus;
    }
    const unsigned char* p = pDer;
    DerElement value{};
    if (!ReadDerElement(&p, pDer + nDer, &value)) {
        return cs::kBadEncoding;
    }
    // Only the constructed bit is tested, so a primitive value of any type is returned. Callers
    // that need a string type must check the tag.
    if ((value.identifier & 0x20) != 0) {
        return cs::kBadTag;
    }
    *pnTag = value.identifier;
    *ppData = value.contents;
    *pnLength = value.contentsLength;
    return 0;
}

int SetPostalAddress(CCertHandle* pSet, const PostalAddressValue* pAddress,
                     const NotifyContext* pNotify) {
    if (Valid(pSet) != 0) {
        return cs::kNoSet;
    }
    if (pAddress->lineCount == 0 || pAddress->lineCount > 6) {
        return cs::kBadCharacter;
    }
    // All lines are checked and copied here before the set is touched, so a rejected address
    // leaves the stored one alone. One PrintableString line "AB" gives 13 02 41 42, and wrapped
    // below 30 04 13 02 41 42.
    DerBytes lines;
    for (unsigned int i = 0; i < pAddress->lineCount; ++i) {
        const PostalAddressLine& line = pAddress->lines[i];
        if (line.tag != kPrintableStringTag && line.tag != kT61StringTag) {
            return cs::kBadTag;
        }
        if (line.length == 0 || line.length > 30) {
            return cs::kBadLength;
        }
        // The character check applies to PrintableString lines only; T61String lines are taken as
        // they are.
        if (line.tag == kPrintableStringTag && !IsPrintableStringText(line.data, line.length)) {
            return cs::kBadCharacter;
        }
        AppendElement(&lines, line.tag, line.data, line.length);
    }
    DerBytes value;
    AppendElement(&value, kBerSequence, lines);
    // Removal reports 0 when there was no address, so a first address and a replacement take the
    // same path.
    int nStatus = RemoveAttribute(pSet, kPostalAddressOid, 3, pNotify);
    if (nStatus == 0) {
        nStatus = AddAttributeValue(pSet, kPostalAddressOid, 3, value.data(),
                                    static_cast<unsigned int>(value.size()), pNotify);
    }
    return nStatus;
}

int GetPostalAddress(PostalAddressValue* pAddress, CCertHandle* pSet, unsigned int nIndex,
                     const NotifyContext*) {
    if (Valid(pSet) != 0) {
        return cs::kNoSet;
    }
    const unsigned char* pDer = nullptr;
    unsigned int nDer = 0;
    const int nStatus = FindValue(&pDer, &nDer, pSet, kPostalAddressOid, 3, nIndex);
    if (nStatus != 0) {
        return nStatus;
    }
    const unsigned char* p = pDer;
    DerElement sequence{};
    if (!ReadDerElement(&p, pDer + nDer, &sequence) || sequence.identifier != kBerSequence) {
        return cs::kBadEncoding;
    }
    // Filled locally and copied out at the end, so the caller's structure is unchanged on every
    // error.
    PostalAddressValue address{};
    const unsigned char* q = sequence.contents;
    const unsigned char* const qEnd = q + sequence.contentsLength;
    while (q < qEnd) {
        DerElement line{};
        // The count is tested before reading, so a seventh line is refused before it could be
        // written past lines[5]. The length and character limits of SetPostalAddress are not
        // applied to stored values.
        if (address.lineCount == 6 || !ReadDerElement(&q, qEnd, &line) ||
            (line.identifier != kPrintableStringTag && line.identifier != kT61StringTag)) {
            return cs::kBadEncoding;
        }
        address.lines[address.lineCount++] = {line.identifier, line.contents, line.contentsLength};
    }
    // An empty SEQUENCE, 30 00, skips the loop and is refused here.
    if (address.lineCount == 0) {
        return cs::kBadEncoding;
    }
    *pAddress = address;
    return 0;
}

int RemovePostalAddress(CCertHandle* pSet, const NotifyContext* pNotify) {
    return RemoveAttribute(pSet, kPostalAddressOid, 3, pNotify);
}

void ClearAttributeSet(CCertHandle* pSet, const NotifyContext*) {
    // With no status to return, an invalid handle is silently ignored.
    if (Valid(pSet) == 0) {
        ClearCertHandle(pSet);
    }
}

void DestroyAttributeSet(CCertHandle** ppSet, const NotifyContext*) {
    // The null test guards the dereferenced handle, but ppSet itself must not be null.
    if (*ppSet != nullptr && Valid(*ppSet) == 0) {
        DestroyCertHandle(ppSet);
    }
}
