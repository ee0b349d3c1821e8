/*
 * Turns a private key into a password-encrypted DER structure and back. Protecting picks a table
 * row, derives a salt, configures and keys a cipher object, encrypts, then wraps the cipher's own
 * algorithm identifier and the ciphertext in a SEQUENCE. Unprotecting first takes that wrapping
 * apart, then offers the identifier to the rows in turn until one accepts it, decrypts, and checks
 * the shape of the result. Toolkit steps are chained on a status: once one is nonzero the later
 * ones are skipped, so their order is also their dependency order.
 */
#include "crypto/key_protection.h"

#include <cstring>

#include "crypto/ber_codec.h"
#include "crypto/cert_status.h"
#include "crypto/choosers.h"
#include "crypto/crypto_holders.h"
#include "crypto/der_pieces.h"
#include "crypto/info_types.h"
#include "platform/secure_zero.h"

namespace cs = security::cert_status;

using security::certs::AppendElement;
using security::certs::DerBytes;
using security::certs::DerElement;
using security::certs::ReadDerElement;

namespace {

constexpr unsigned int kSiteProtect = 0x5205;
constexpr unsigned int kSiteUnprotect = 0x5206;
constexpr unsigned int kSaltLength = 8;
constexpr unsigned int kRc2EffectiveBits = 64;
// MD5 and MD2 both give 16 bytes, so either digest of the table fits exactly.
constexpr unsigned int kDigestRoom = 16;

int ConfigureDes(CAlgorithmObject* pCipher, const PasswordAlgorithmRow* pRow,
                 const unsigned char* pSalt) {
    const PbeDesParameters parameters = {pSalt, 1};
    return SetAlgorithmInfo(pCipher, pRow->cipher, &parameters);
}

int ConfigureRc2(CAlgorithmObject* pCipher, const PasswordAlgorithmRow* pRow,
                 const unsigned char* pSalt) {
    // The effective key bits come first here, ahead of the salt and the iteration count that the
    // DES parameters start with.
    const PbeRc2Parameters parameters = {kRc2EffectiveBits, pSalt, 1};
    return SetAlgorithmInfo(pCipher, pRow->cipher, &parameters);
}

// Only the low four bits select the row: 0x13 finds row 3 just as 3 does. The loop stops at the
// terminator before comparing its number, so 0 or 0x10 gives null rather than the terminator row.
const PasswordAlgorithmRow* FindPasswordAlgorithm(unsigned int nNumber) {
    for (const PasswordAlgorithmRow* pRow = kPasswordAlgorithms; pRow->cipher != nullptr; ++pRow) {
        if (pRow->number == (nNumber & 0x0F)) {
            return pRow;
        }
    }
    return nullptr;
}

// A zero-filled scratch buffer for key material.
struct SecretBuffer {
    // The buffer is sized once and not resized by its users, so the wipe in the destructor covers
    // all the bytes that were written.
    explicit SecretBuffer(unsigned int nSize) : bytes(nSize) {}
    // Copying is ruled out so that no second copy of the secret arises unnoticed.
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { platform::SecureZero(bytes.data(), bytes.size()); }
    DerBytes bytes;
};

// The row's digest over the key and the password; its first 8 bytes are the salt.
int MakeSalt(const PasswordAlgorithmRow* pRow, const unsigned char* pKey, unsigned int nKey,
             const unsigned char* pPassword, unsigned int nPassword, unsigned char* pSalt) {
    CCryptoAlgorithm digest;
    digest.m_bThrowOnError = FALSE;
    unsigned char value[kDigestRoom];
    unsigned int nValue = 0;
    int nStatus = CreateAlgorithmObject(digest.Slot());
    if (nStatus == 0) {
        nStatus = SetAlgorithmInfo(digest.Object(), pRow->digest, nullptr);
    }
    if (nStatus == 0) {
        nStatus = DigestInit(digest.Object(), nullptr, kToolkitChooser, nullptr);
    }
    if (nStatus == 0) {
        // The key goes in before the password. Swapping the two would change the protected bytes
        // for the same input, but forms already made would still open, because their salt travels
        // in the algorithm identifier.
        nStatus = DigestUpdate(digest.Object(), pKey, nKey, nullptr);
    }
    if (nStatus == 0) {
        nStatus = DigestUpdate(digest.Object(), pPassword, nPassword, nullptr);
    }
    if (nStatus == 0) {
        nStatus = DigestFinal(digest.Object(), value, &nValue, sizeof(value), nullptr);
    }
    // A shorter digest would leave part of the value array unset, and the copy below would carry
    // those bytes into the salt.
    if (nStatus == 0 && nValue < kSaltLength) {
        nStatus = cs::kToolkitFailure;
    }
    if (nStatus == 0) {
        std::memcpy(pSalt, value, kSaltLength);
    }
    return nStatus;
}

// The password as a key object.
int PasswordKey(CCryptoKey* pKey, const unsigned char* pPassword, unsigned int nPassword) {
    // The item's data pointer is not const, hence the cast; nothing in this function writes
    // through it.
    CryptoItem item{const_cast<unsigned char*>(pPassword), nPassword};
    int nStatus = CreateKeyObject(pKey->Slot());
    if (nStatus == 0) {
        nStatus = SetKeyInfo(pKey->Object(), KeyBytesInfo, &item);
    }
    return nStatus;
}

// Init, one update and the final, the final's output after the update's.
int RunCipher(CAlgorithmObject* pCipher, bool bEncrypt, const unsigned char* pInput,
              unsigned int nInput, unsigned char* pOutput, unsigned int* pnOutput,
              unsigned int nCapacity) {
    unsigned int nUpdate = 0;
    unsigned int nFinal = 0;
    // The two directions differ only in which toolkit functions are called, so the flag picks a
    // function and the arguments are shared.
    int nStatus = (bEncrypt ? EncryptUpdate : DecryptUpdate)(pCipher, pOutput, &nUpdate, nCapacity,
                                                             pInput, nInput, nullptr, nullptr);
    if (nStatus == 0) {
        // The final call gets only the room the update left: with a capacity of 56 and 40 bytes
        // from the update, it writes from offset 40 with 16 bytes to spare. On a failure of either
        // call the reported length is 0.
        nStatus = (bEncrypt ? EncryptFinal : DecryptFinal)(pCipher, pOutput + nUpdate, &nFinal,
                                                           nCapacity - nUpdate, nullptr, nullptr);
    }
    *pnOutput = nStatus == 0 ? nUpdate + nFinal : 0;
    return nStatus;
}

}  // namespace

// The null cipher in the last row ends both searches, so new rows belong before it. A row's number
// must lie between 1 and 15 to be reachable through the four-bit mask.
const PasswordAlgorithmRow kPasswordAlgorithms[] = {
    {1, PbeMd5DesCbcInfo, PbeMd5DesCbcBerInfo, Md5DigestInfo, ConfigureDes},
    {2, PbeMd2DesCbcInfo, PbeMd2DesCbcBerInfo, Md2DigestInfo, ConfigureDes},
    {3, PbeMd5Rc2CbcInfo, PbeMd5Rc2CbcBerInfo, Md5DigestInfo, ConfigureRc2},
    {4, PbeMd2Rc2CbcInfo, PbeMd2Rc2CbcBerInfo, Md2DigestInfo, ConfigureRc2},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// The output buffer and its length are written only on success. When the result does not fit, the
// needed size is not reported.
int ProtectPrivateKey(unsigned char* pOutput, unsigned int* pnOutput, unsigned int nCapacity,
                      const unsigned char* pKey, unsigned int nKey, const unsigned char* pPassword,
                      unsigned int nPassword, unsigned int nAlgorithm,
                      const NotifyContext* pNotify) {
    const PasswordAlgorithmRow* pRow = FindPasswordAlgorithm(nAlgorithm);
    if (pRow == nullptr) {
        return cs::kUnknownProtection;
    }
    unsigned char salt[kSaltLength];
    CCryptoAlgorithm cipher;
    cipher.m_bThrowOnError = FALSE;
    CCryptoKey password;
    password.m_bThrowOnError = FALSE;
    int nStatus = MakeSalt(pRow, pKey, nKey, pPassword, nPassword, salt);
    if (nStatus == 0) {
        nStatus = CreateAlgorithmObject(cipher.Slot());
    }
    if (nStatus == 0) {
        nStatus = pRow->configure(cipher.Object(), pRow, salt);
    }
    if (nStatus == 0) {
        nStatus = PasswordKey(&password, pPassword, nPassword);
    }
    if (nStatus == 0) {
        nStatus = EncryptInit(cipher.Object(), password.Object(), kToolkitChooser, nullptr);
    }
    // Padding to the 8-byte block of DES and RC2 adds 1 to 8 bytes: a 100-byte key becomes 104,
    // within the 116 reserved.
    SecretBuffer encrypted(nKey + 16);
    unsigned int nEncrypted = 0;
    if (nStatus == 0) {
        nStatus = RunCipher(cipher.Object(), true, pKey, nKey, encrypted.bytes.data(), &nEncrypted,
                            static_cast<unsigned int>(encrypted.bytes.size()));
    }
    void* pIdentifier = nullptr;
    if (nStatus == 0) {
        // The identifier is read back from the configured cipher object, so it carries the salt
        // that unprotecting will need.
        nStatus = GetAlgorithmInfo(&pIdentifier, cipher.Object(), pRow->identifier);
    }
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kCannotEncrypt, kSiteProtect, pNotify);
    }
    const auto* pAlgorithmId = static_cast<const CryptoItem*>(pIdentifier);
    // The identifier is already a complete element and is copied as it stands; only the ciphertext
    // still needs a header.
    DerBytes contents(pAlgorithmId->data, pAlgorithmId->data + pAlgorithmId->len);
    AppendElement(&contents, kBerOctetString, encrypted.bytes.data(), nEncrypted);
    DerBytes whole;
    AppendElement(&whole, kBerSequence, contents);
    // The size is known only now, since the length of the DER headers depends on what they
    // enclose.
    if (whole.size() > nCapacity) {
        return cs::kOutputTooSmall;
    }
    std::memcpy(pOutput, whole.data(), whole.size());
    *pnOutput = static_cast<unsigned int>(whole.size());
    return 0;
}

int UnprotectPrivateKey(unsigned char* pOutput, unsigned int* pnOutput, unsigned int nCapacity,
                        const unsigned char* pProtected, unsigned int nProtected,
                        const unsigned char* pPassword, unsigned int nPassword,
                        const NotifyContext* pNotify) {
    const unsigned char* p = pProtected;
    const unsigned char* const pEnd = pProtected + nProtected;
    DerElement whole{}, algorithm{}, data{};
    // The outer SEQUENCE must fill the input exactly; trailing bytes are refused.
    if (!ReadDerElement(&p, pEnd, &whole) || whole.identifier != kBerSequence || p != pEnd) {
        return cs::kBadEncoding;
    }
    const unsigned char* q = whole.contents;
    const unsigned char* const qEnd = q + whole.contentsLength;
    // The order of the tests matters: the second element is read only after the first has been
    // accepted and has moved q past itself. Nothing may follow the OCTET STRING.
    if (!ReadDerElement(&q, qEnd, &algorithm) || algorithm.identifier != kBerSequence ||
        !ReadDerElement(&q, qEnd, &data) || data.identifier != kBerOctetString || q != qEnd) {
        return cs::kBadEncoding;
    }
    CCryptoAlgorithm cipher;
    cipher.m_bThrowOnError = FALSE;
    // The item spans the whole element, header included, matching the form ProtectPrivateKey
    // stored.
    CryptoItem identifier{const_cast<unsigned char*>(algorithm.start), algorithm.length};
    const PasswordAlgorithmRow* pRow = kPasswordAlgorithms;
    // Each attempt gets a fresh algorithm object, and one that refused the identifier is destroyed
    // before the slot is filled again. The object that accepts stays in the holder, already
    // configured from the identifier, so no salt is set separately.
    for (; pRow->cipher != nullptr; ++pRow) {
        if (CreateAlgorithmObject(cipher.Slot()) != 0) {
            return cs::kOutOfMemory;
        }
        if (SetAlgorithmInfo(cipher.Object(), pRow->identifier, &identifier) == 0) {
            break;
        }
        DestroyAlgorithmObject(cipher.Slot());
    }
    if (pRow->cipher == nullptr) {
        return cs::kUnknownProtection;
    }
    CCryptoKey password;
    password.m_bThrowOnError = FALSE;
    int nStatus = PasswordKey(&password, pPassword, nPassword);
    if (nStatus == 0) {
        nStatus = DecryptInit(cipher.Object(), password.Object(), kToolkitChooser, nullptr);
    }
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kCannotDecrypt, kSiteUnprotect, pNotify);
    }
    SecretBuffer plain(data.contentsLength + 16);
    unsigned int nPlain = 0;
    nStatus = RunCipher(cipher.Object(), false, data.contents, data.contentsLength,
                        plain.bytes.data(), &nPlain, static_cast<unsigned int>(plain.bytes.size()));
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kCannotDecrypt, kSiteUnprotect, pNotify);
    }
    // A wrong password that happens to leave valid padding still gives no PrivateKeyInfo.
    const unsigned char* r = plain.bytes.data();
    DerElement key{};
    // The SEQUENCE has to span the whole plaintext: 100 decrypted bytes holding an element of 98
    // are refused.
    if (!ReadDerElement(&r, r + nPlain, &key) || key.identifier != kBerSequence ||
        key.length != nPlain) {
        return cs::kCannotDecrypt;
    }
    // Checked after the shape, so a wrong password is reported as such even when the caller's
    // buffer is too small.
    if (nPlain > nCapacity) {
        return cs::kOutputTooSmall;
    }
    std::memcpy(pOutput, plain.bytes.data(), nPlain);
    *pnOutput = nPlain;
    return 0;
}
