/*
 * Generates an RSA key pair and a certificate request for the name entered in a dialog, and
 * delivers them as three printable texts. GenerateSiteKeys checks the characters, builds the name
 * object, creates and seeds the random generator, generates, then encodes; each step runs only
 * while the status is 0. The request text arrives through a line callback, the raw keys through
 * StoreGeneratedKeyPair. One Generation object on the stack holds the handles and raw keys, and
 * its destructor cleans up on success and failure alike.
 */
#include "program/site_key_generation.h"

#include <cstring>

#include "crypto/cert_request.h"
#include "crypto/key_texts.h"
#include "crypto/name_object.h"
#include "crypto/printable_writer.h"
#include "platform/random.h"
#include "platform/secure_zero.h"

// Callback of the key sink; pUserData must be the GeneratedKeyPair that GenerateRequest put there.
// Both lengths are checked before either copy, so a key too large for its buffer returns 1 and
// leaves the pair unchanged.
int StoreGeneratedKeyPair(const unsigned char* pPublicKey, unsigned int nPublicKey,
                          const unsigned char* pPrivateKey, unsigned int nPrivateKey,
                          void* pUserData) {
    auto* pPair = static_cast<GeneratedKeyPair*>(pUserData);
    if (nPrivateKey > sizeof(pPair->privateKey) || nPublicKey > sizeof(pPair->publicKey)) {
        return 1;
    }
    std::memcpy(pPair->privateKey, pPrivateKey, nPrivateKey);
    pPair->nPrivateKey = nPrivateKey;
    std::memcpy(pPair->publicKey, pPublicKey, nPublicKey);
    pPair->nPublicKey = nPublicKey;
    return 0;
}

namespace core {

namespace {

constexpr unsigned int kRequestVersion = 0;
constexpr unsigned int kMd5WithRsa = 7;
constexpr unsigned int kModulusBits = 1024;
constexpr unsigned int kSmallExponent = 0;
constexpr unsigned int kSeedPiece = 64;
// The two statuses set in this namespace itself; other nonzero ones are passed on from the
// functions it calls.
constexpr int kNotPrintable = 263;
constexpr int kRandomFailure = 283;

// The fields in the order the name carries them, with the known-attribute row and string type
// of each.
struct NameFieldRow {
    CString CCertificateNameDialog::*field;
    unsigned int row;
    unsigned int tag;
};
const NameFieldRow kNameFields[] = {
    {&CCertificateNameDialog::m_strCountry, 0, kPrintableStringTag},
    {&CCertificateNameDialog::m_strN5, 1, kPrintableStringTag},
    {&CCertificateNameDialog::m_strN6, 2, kPrintableStringTag},
    {&CCertificateNameDialog::m_strN3, 3, kT61StringTag},
    {&CCertificateNameDialog::m_strN4, 4, kT61StringTag},
    {&CCertificateNameDialog::m_strN1, 5, kT61StringTag},
};

// The handles of one generation, destroyed together; the keys' copy zero-filled.
struct Generation {
    Generation() = default;
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;
    ~Generation() {
        DestroyNameObject(&name, nullptr);
        DestroyRandomGenerator(&random);
        platform::SecureZero(&keys, sizeof(keys));
    }
    CCertHandle* name = nullptr;
    CCertHandle* random = nullptr;
    GeneratedKeyPair keys{};
};

int BuildName(const CCertificateNameDialog& fields, CCertHandle** ppName) {
    int nStatus = CreateNameObject(ppName, nullptr);
    for (const NameFieldRow& row : kNameFields) {
        const CString& value = fields.*row.field;
        // Empty fields are left out of the name, and after a failure the remaining rows are
        // skipped, so the first nonzero status is the one returned.
        if (nStatus != 0 || value.IsEmpty()) {
            continue;
        }
        // The row number is an index into the table of known attributes, so kNameFields depends on
        // that table's order: m_strCountry takes entry 0, m_strN5 entry 1.
        const KnownNameAttribute& known = kKnownNameAttributes[row.row];
        nStatus =
            AddNameAttribute(nullptr, *ppName, known.oid, known.oidLength, row.tag,
                             reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(value)),
                             static_cast<unsigned int>(value.GetLength()), 1, nullptr);
    }
    return nStatus;
}

// Kernel random bytes, 64 at a time, until the generator wants no more.
int SeedFromKernel(CCertHandle* pRandom) {
    unsigned char piece[kSeedPiece];
    unsigned int nNeeded = 0;
    int nStatus = GetRandomSeedNeeded(&nNeeded, pRandom, nullptr);
    // The need is asked for again after each piece, so the loop ends when the generator reports 0
    // or a call fails; one that needs nothing from the start gets no piece.
    while (nStatus == 0 && nNeeded > 0) {
        if (!platform::FillRandom(piece, sizeof(piece))) {
            nStatus = kRandomFailure;
            break;
        }
        nStatus = SeedRandomGenerator(pRandom, piece, sizeof(piece), nullptr);
        if (nStatus == 0) {
            nStatus = GetRandomSeedNeeded(&nNeeded, pRandom, nullptr);
        }
    }
    // Both the break and the normal end lead here, so the seed bytes on the stack are wiped after
    // a failure too.
    platform::SecureZero(piece, sizeof(piece));
    return nStatus;
}

// Generates the keys and writes the request's printable text into *pRequest.
int GenerateRequest(Generation* pRun, CString* pRequest) {
    pRequest->Empty();
    PrintableLineIo io{};
    io.writeLine = AppendPrintableLine;
    io.pUserData = pRequest;
    CPrintableWriter stream{};
    InitPrintableWriter(&stream, &io);
    KeyPairSink sink{};
    sink.receive = StoreGeneratedKeyPair;
    sink.pUserData = &pRun->keys;
    int nStatus = GenerateKeyAndCertificateRequest(
        &stream, nullptr, nullptr, pRun->name, kRequestVersion, kMd5WithRsa, kModulusBits,
        kSmallExponent, nullptr, nullptr, 0, 0, pRun->random, &sink, nullptr, nullptr);
    // The writer is finished only after a successful generation, and a failure in finishing
    // becomes the result; it is released in either case.
    if (nStatus == 0) {
        nStatus = FinishPrintableWriter(&stream);
    }
    ReleasePrintableWriter(&stream);
    return nStatus;
}

}  // namespace

bool IsPrintableAsciiName(const CCertificateNameDialog& name) {
    for (const NameFieldRow& row : kNameFields) {
        const CString& value = name.*row.field;
        for (int i = 0; i < value.GetLength(); ++i) {
            // Read as unsigned, a byte such as 0xC3 is 195 and fails the upper bound; a space
            // (0x20) passes and a tab (0x09) fails. An empty field passes.
            const auto c = static_cast<unsigned char>(value.GetAt(i));
            if (c < 0x20 || c > 0x7E) {
                return false;
            }
        }
    }
    return true;
}

int GenerateSiteKeys(const CCertificateNameDialog& name, CSecureTexts* pTexts) {
    if (!IsPrintableAsciiName(name)) {
        return kNotPrintable;
    }
    Generation run;
    int nStatus = BuildName(name, &run.name);
    if (nStatus == 0) {
        nStatus = CreateRandomGenerator(&run.random);
    }
    if (nStatus == 0) {
        nStatus = SeedFromKernel(run.random);
    }
    if (nStatus == 0) {
        nStatus = GenerateRequest(&run, &pTexts->m_strCertificateRequest);
    }
    if (nStatus == 0) {
        nStatus = security::certs::EncodePrintableText(run.keys.privateKey, run.keys.nPrivateKey,
                                                       &pTexts->m_strPrivateKey);
    }
    if (nStatus == 0) {
        nStatus = security::certs::EncodePrintableText(run.keys.publicKey, run.keys.nPublicKey,
                                                       &pTexts->m_strPairedKeyText);
    }
    // The three texts are written in turn, so a request finished before an encoding failure stays
    // in *pTexts; only status 0 means that all three are present and belong together.
    return nStatus;
}

}  // namespace core
