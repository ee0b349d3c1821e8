// The toolkit's objects against openssl as a child process: key encodings, MD5 and MD2 signatures,
// DES-CBC and RC2-CBC with padding, and password-protected PKCS #8 keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/ber_codec.h"
#include "crypto/composite_handlers.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"
#include "crypto/key_templates.h"
#include "crypto/printable.h"
#include "crypto/rc2.h"
#include "crypto/rsa.h"
#include "tests/crypto/crypto_oracle.h"
#include "tests/crypto/toolkit_fixture.h"

namespace {

using namespace crypto_test;
using security::Code;
using security::CryptoStatus;

const std::vector<std::string> kLegacy = {"-provider", "legacy", "-provider", "default"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// openssl writes DER keys in their traditional forms; this is the PKCS #8 PrivateKeyInfo of one.
bool ToPkcs8(const TempDirectory& dir, const std::string& in, const std::string& out) {
    return OpenSsl(dir, {"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-in", dir.File(in),
                         "-outform", "DER", "-out", dir.File(out)});
}

Bytes KeyForm(CKeyObject* pKey, InfoTypeFunction form) {
    void* pValue = nullptr;
    EXPECT_EQ(0, GetKeyInfo(&pValue, pKey, form));
    return pValue ? ToBytes(static_cast<CryptoItem*>(pValue)) : Bytes();
}

// One generated 1024-bit pair for the whole suite, as its PrivateKeyInfo.
const Bytes& GeneratedKey() {
    static const Bytes key = [] {
        static const unsigned char kF4[] = {0x01, 0x00, 0x01};
        const RsaKeyGenParameters parameters = {1024, {const_cast<unsigned char*>(kF4), 3}};
        Algorithm generator(RsaKeyGenInfo, &parameters);
        Random random;
        Key publicKey, privateKey;
        EXPECT_EQ(0, GenerateInit(generator.p, kToolkitChooser, nullptr));
        EXPECT_EQ(0, GenerateKeypair(generator.p, publicKey.p, privateKey.p, random.p, nullptr));
        return KeyForm(privateKey.p, RsaPrivateKeyInfo);
    }();
    return key;
}

Bytes Sign(InfoTypeFunction type, CKeyObject* pKey, const Bytes& message, int* pnStatus) {
    Algorithm signer(type, nullptr);
    *pnStatus = SignInit(signer.p, pKey, kToolkitChooser, nullptr);
    if (*pnStatus == 0) {
        *pnStatus = SignUpdate(signer.p, message.data(), static_cast<unsigned int>(message.size()),
                               nullptr);
    }
    Bytes signature(256);
    unsigned int n = 0;
    if (*pnStatus == 0) {
        *pnStatus = SignFinal(signer.p, signature.data(), &n,
                              static_cast<unsigned int>(signature.size()), nullptr, nullptr);
    }
    signature.resize(n);
    return signature;
}

int Verify(InfoTypeFunction type, CKeyObject* pKey, const Bytes& message, const Bytes& signature) {
    Algorithm verifier(type, nullptr);
    int nStatus = VerifyInit(verifier.p, pKey, kToolkitChooser, nullptr);
    if (nStatus == 0) {
        nStatus = VerifyUpdate(verifier.p, message.data(),
                               static_cast<unsigned int>(message.size()), nullptr);
    }
    if (nStatus == 0) {
        nStatus = VerifyFinal(verifier.p, signature.data(),
                              static_cast<unsigned int>(signature.size()), nullptr, nullptr);
    }
    return nStatus;
}

TEST(OpenSslInteropTest, GeneratedKeyEncodings) {
    TempDirectory dir;
    const Bytes& der = GeneratedKey();
    ASSERT_FALSE(der.empty());
    dir.Write("key.der", der);
    EXPECT_TRUE(
        OpenSsl(dir, {"rsa", "-inform", "DER", "-in", dir.File("key.der"), "-check", "-noout"}));
    EXPECT_TRUE(OpenSsl(dir, {"asn1parse", "-inform", "DER", "-in", dir.File("key.der")}));
    ASSERT_TRUE(OpenSsl(dir, {"pkey", "-inform", "DER", "-in", dir.File("key.der"), "-pubout",
                              "-outform", "DER", "-out", dir.File("pub.der")}));
    CryptoItem item = Item(der);
    Key key(RsaPrivateKeyInfo, &item);
    ASSERT_EQ(0, key.status);
    const Bytes ours = KeyForm(key.p, RsaPublicKeyBerInfo);
    EXPECT_EQ(ToHex(dir.Read("pub.der")), ToHex(ours));

    // openssl reads every other structure we write.
    unsigned char digestInfo[64];
    unsigned int nDigestInfo = 0;
    const Bytes digest(16, 0x5C);
    ASSERT_EQ(0, security::toolkit::EncodeDigestInfo(Md2DigestInfo, Md2DigestBerInfo, digest.data(),
                                                     16, digestInfo, &nDigestInfo, 64));
    const Bytes salt(8, 3);
    const PbeRc2Parameters rc2 = {64, salt.data(), 100};
    Algorithm pbe(PbeMd5Rc2CbcInfo, &rc2);
    void* pIdentifier = nullptr;
    ASSERT_EQ(0, GetAlgorithmInfo(&pIdentifier, pbe.p, PbeMd5Rc2CbcBerInfo));
    CryptoItem canonical = {};
    const Bytes ber = FromHex(
        "3180"
        "0401aa"
        "020101"
        "0000");
    const BerTemplateEntry anyTemplate[] = {{kBerTagAny, nullptr, nullptr, 0}};
    void* anyValues[] = {&canonical};
    ASSERT_EQ(0, CanonicaliseDer(&canonical, anyTemplate, anyValues, ber.data(),
                                 static_cast<unsigned int>(ber.size())));
    const Bytes written[] = {ours, Bytes(digestInfo, digestInfo + nDigestInfo),
                             ToBytes(static_cast<CryptoItem*>(pIdentifier)), ToBytes(&canonical)};
    CryptoFree(canonical.data);
    for (const Bytes& structure : written) {
        dir.Write("structure.der", structure);
        EXPECT_TRUE(OpenSsl(dir, {"asn1parse", "-inform", "DER", "-in", dir.File("structure.der")}))
            << ToHex(structure);
    }
    // The public key read back answers the same SubjectPublicKeyInfo.
    const Bytes theirs = dir.Read("pub.der");
    CryptoItem publicItem = Item(theirs);
    Key publicKey(RsaPublicKeyBerInfo, &publicItem);
    ASSERT_EQ(0, publicKey.status);
    EXPECT_EQ(theirs, KeyForm(publicKey.p, RsaPublicKeyBerInfo));
}

TEST(OpenSslInteropTest, OpenSslKeysReadAndWrittenBack) {
    TempDirectory dir;
    ASSERT_TRUE(OpenSsl(dir, {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                              "-outform", "DER", "-out", dir.File("rsa.der")}));
    ASSERT_TRUE(ToPkcs8(dir, "rsa.der", "key.der"));
    const Bytes der = dir.Read("key.der");
    CryptoItem item = Item(der);
    Key key(RsaPrivateKeyInfo, &item);
    ASSERT_EQ(0, key.status);
    EXPECT_EQ(ToHex(der), ToHex(KeyForm(key.p, RsaPrivateKeyInfo)));

    ASSERT_TRUE(OpenSsl(dir, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                              "-outform", "DER", "-out", dir.File("ec-traditional.der")}));
    ASSERT_TRUE(ToPkcs8(dir, "ec-traditional.der", "ec.der"));
    const Bytes ec = dir.Read("ec.der");
    CryptoItem ecItem = Item(ec);
    Key ecKey(RsaPrivateKeyInfo, &ecItem);
    EXPECT_EQ(Code(CryptoStatus::kWrongKeyForm), ecKey.status);

    // The vector package's unencrypted PKCS #8 key, in its printable form.
    const std::string pem = ReadVectorFile("asymmetric/PKCS8/unenc-rsa-pkcs8.pem");
    // The file shows the structure first; the printable text stands between the armour lines.
    const size_t nBegin = pem.find("-----BEGIN PRIVATE KEY-----");
    const size_t nEnd = pem.find("-----END PRIVATE KEY-----");
    ASSERT_NE(std::string::npos, nBegin);
    ASSERT_NE(std::string::npos, nEnd);
    const size_t nBody = pem.find('\n', nBegin) + 1;
    const std::string body = pem.substr(nBody, nEnd - nBody);
    CByteString decoded;
    DecodePrintableToBytes(body.c_str(), &decoded);
    CryptoItem vectorItem = {decoded.m_pData, static_cast<unsigned int>(decoded.m_nLength)};
    Key vectorKey(RsaPrivateKeyInfo, &vectorItem);
    EXPECT_EQ(0, vectorKey.status);
    EXPECT_EQ(Bytes(decoded.m_pData, decoded.m_pData + decoded.m_nLength),
              KeyForm(vectorKey.p, RsaPrivateKeyInfo));
}

TEST(OpenSslInteropTest, MalformedKeyEncodings) {
    // RSAPrivateKey of small numbers inside a PrivateKeyInfo; the modulus negative.
    const std::string algorithm = "300d06092a864886f70d0101010500";
    struct Case {
        const char* name;
        std::string hex;
        CryptoStatus expected;
    } cases[] = {
        {"negative INTEGER",
         "3031020100" + algorithm +
             "041d301b020100"
             "020180"
             "020103"
             "020107"
             "020105"
             "020107"
             "020101"
             "020103"
             "020102",
         CryptoStatus::kInvalidInput},
        {"version 1",
         "3031020101" + algorithm +
             "041d301b020100"
             "02017f"
             "020103"
             "020107"
             "020105"
             "020107"
             "020101"
             "020103"
             "020102",
         CryptoStatus::kInvalidInput},
        {"well formed",
         "3031020100" + algorithm +
             "041d301b020100"
             "02017f"
             "020103"
             "020107"
             "020105"
             "020107"
             "020101"
             "020103"
             "020102",
         CryptoStatus::kSuccess},
    };
    for (const Case& c : cases) {
        const Bytes der = FromHex(c.hex);
        CryptoItem item = Item(der);
        Key key(RsaPrivateKeyInfo, &item);
        EXPECT_EQ(Code(c.expected), key.status) << c.name;
    }
    // SubjectPublicKeyInfo with the X.500 RSA identifier, and with unused bits.
    const Bytes x500 = FromHex("3015300806045508010105000309003006020103020103");
    CryptoItem x500Item = Item(x500);
    Key x500Key(RsaPublicKeyBerInfo, &x500Item);
    EXPECT_EQ(0, x500Key.status);
    const Bytes unused = FromHex("3015300806045508010105000309013006020103020103");
    CryptoItem unusedItem = Item(unused);
    Key unusedKey(RsaPublicKeyBerInfo, &unusedItem);
    EXPECT_EQ(Code(CryptoStatus::kInvalidInput), unusedKey.status);
}

TEST(OpenSslInteropTest, DesKeyParity) {
    const Bytes zeros(8, 0);
    Key key(DesKeyParityInfo, zeros.data());
    ASSERT_EQ(0, key.status);
    void* pValue = nullptr;
    ASSERT_EQ(0, GetKeyInfo(&pValue, key.p, DesKeyParityInfo));
    EXPECT_EQ("0101010101010101", ToHex(static_cast<unsigned char*>(pValue), 8));
    const Bytes ones(8, 1);
    Key good(DesKeyInfo, ones.data());
    EXPECT_EQ(0, GetKeyInfo(&pValue, good.p, DesKeyParityInfo));
    Key bad(DesKeyInfo, zeros.data());
    EXPECT_EQ(Code(CryptoStatus::kWrongKeyForm), GetKeyInfo(&pValue, bad.p, DesKeyParityInfo));
}

TEST(OpenSslInteropTest, Md5SignaturesBothWays) {
    TempDirectory dir;
    const Bytes& der = GeneratedKey();
    dir.Write("key.der", der);
    const Bytes message = FromText("The toolkit signs this line with MD5 and RSA.");
    dir.Write("message", message);
    CryptoItem item = Item(der);
    Key key(RsaPrivateKeyInfo, &item);
    int nStatus = 0;
    const Bytes signature = Sign(Md5RsaSignatureInfo, key.p, message, &nStatus);
    ASSERT_EQ(0, nStatus);
    dir.Write("ours.sig", signature);
    ASSERT_TRUE(OpenSsl(dir, {"pkey", "-inform", "DER", "-in", dir.File("key.der"), "-pubout",
                              "-out", dir.File("pub.pem")}));
    EXPECT_TRUE(OpenSsl(dir, {"dgst", "-md5", "-verify", dir.File("pub.pem"), "-signature",
                              dir.File("ours.sig"), dir.File("message")}));
    ASSERT_TRUE(OpenSsl(dir, {"dgst", "-md5", "-sign", dir.File("key.der"), "-keyform", "DER",
                              "-out", dir.File("theirs.sig"), dir.File("message")}));
    const Bytes theirs = dir.Read("theirs.sig");
    EXPECT_EQ(signature, theirs);  // PKCS #1 v1.5 signatures are deterministic
    const Bytes publicDer = KeyForm(key.p, RsaPublicKeyBerInfo);
    CryptoItem publicItem = Item(publicDer);
    Key publicKey(RsaPublicKeyBerInfo, &publicItem);
    EXPECT_EQ(0, Verify(Md5RsaSignatureInfo, publicKey.p, message, theirs));

    Bytes flipped = theirs;
    flipped[40] ^= 0x04;
    EXPECT_EQ(Code(CryptoStatus::kBadSignature),
              Verify(Md5RsaSignatureInfo, publicKey.p, message, flipped));
    Bytes flippedMessage = message;
    flippedMessage[3] ^= 0x01;
    EXPECT_EQ(Code(CryptoStatus::kBadSignature),
              Verify(Md5RsaSignatureInfo, publicKey.p, flippedMessage, theirs));
    EXPECT_EQ(Code(CryptoStatus::kBadSignature),
              Verify(Md2RsaSignatureInfo, publicKey.p, message, theirs));
    Bytes otherMessage = message;
    otherMessage.push_back('!');
    EXPECT_EQ(Code(CryptoStatus::kBadSignature),
              Verify(Md5RsaSignatureInfo, publicKey.p, otherMessage, theirs));

    // A DigestInfo with a byte appended, signed as a raw type 1 block.
    Bytes digestInfo = FromHex("3020300c06082a864886f70d020505000410");
    const Bytes digest = OracleDigest("MD5", message);
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    digestInfo.push_back(0x00);
    Algorithm raw(RsaDecryptionInfo, nullptr);
    ASSERT_EQ(0, EncryptInit(raw.p, key.p, kToolkitChooser, nullptr));
    const Bytes forged = RunCipher(raw.p, true, digestInfo, &nStatus);
    ASSERT_EQ(0, nStatus);
    EXPECT_EQ(Code(CryptoStatus::kBadSignature),
              Verify(Md5RsaSignatureInfo, publicKey.p, message, forged));
}

TEST(OpenSslInteropTest, Md2SignatureRecoveredByOpenSsl) {
    TempDirectory dir;
    const Bytes& der = GeneratedKey();
    dir.Write("key.der", der);
    const Bytes message = FromText("MD2 is kept for the older certificates.");
    dir.Write("message", message);
    CryptoItem item = Item(der);
    Key key(RsaPrivateKeyInfo, &item);
    int nStatus = 0;
    const Bytes signature = Sign(Md2RsaSignatureInfo, key.p, message, &nStatus);
    ASSERT_EQ(0, nStatus);
    dir.Write("sig", signature);
    ASSERT_TRUE(
        OpenSsl(dir, {"pkeyutl", "-verifyrecover", "-inkey", dir.File("key.der"), "-keyform", "DER",
                      "-in", dir.File("sig"), "-out", dir.File("recovered")}));
    ASSERT_EQ(0, RunProgram(dir,
                            {"perl", "-MDigest::MD2=md2_hex", "-e",
                             "open F,'<',$ARGV[0] or die; binmode F; local $/; print md2_hex(<F>)",
                             dir.File("message")},
                            "", "md2"));
    const Bytes md2 = dir.Read("md2");
    EXPECT_EQ("3020300c06082a864886f70d020205000410" + std::string(md2.begin(), md2.end()),
              ToHex(dir.Read("recovered")));
    const Bytes publicDer = KeyForm(key.p, RsaPublicKeyBerInfo);
    CryptoItem publicItem = Item(publicDer);
    Key publicKey(RsaPublicKeyBerInfo, &publicItem);
    EXPECT_EQ(0, Verify(Md2RsaSignatureInfo, publicKey.p, message, signature));
    EXPECT_EQ(Code(CryptoStatus::kBadSignature),
              Verify(Md5RsaSignatureInfo, publicKey.p, message, signature));
}

TEST(OpenSslInteropTest, CbcWithPaddingEqualsOpenSslEnc) {
    TempDirectory dir;
    SeededBytes random(21);
    const Bytes iv = FromHex("0011223344556677");
    struct Cipher {
        const char* name;
        size_t nKey;
        unsigned int nBits;  // 0 for DES
    } ciphers[] = {
        {"des-cbc", 8, 0}, {"rc2-40-cbc", 5, 40}, {"rc2-64-cbc", 8, 64}, {"rc2-cbc", 16, 128}};
    for (const Cipher& cipher : ciphers) {
        const Bytes keyBytes = random.Next(cipher.nKey);
        CryptoItem keyItem = Item(keyBytes);
        Key key =
            cipher.nBits == 0 ? Key(DesKeyInfo, keyBytes.data()) : Key(KeyBytesInfo, &keyItem);
        const Rc2CbcParameters rc2 = {cipher.nBits, iv.data()};
        for (size_t nLength = 0; nLength <= 40; ++nLength) {
            const Bytes plain = random.Next(nLength);
            dir.Write("plain", plain);
            ASSERT_TRUE(OpenSsl(
                dir, With({"enc", "-" + std::string(cipher.name), "-K", ToHex(keyBytes), "-iv",
                           ToHex(iv), "-in", dir.File("plain"), "-out", dir.File("cipher")},
                          kLegacy)));
            const Bytes expected = dir.Read("cipher");
            Algorithm encryptor(cipher.nBits == 0 ? DesCbcPadInfo : Rc2CbcPadInfo,
                                cipher.nBits == 0 ? static_cast<const void*>(iv.data()) : &rc2);
            ASSERT_EQ(0, EncryptInit(encryptor.p, key.p, kToolkitChooser, nullptr));
            int nStatus = 0;
            EXPECT_EQ(ToHex(expected), ToHex(RunCipher(encryptor.p, true, plain, &nStatus)))
                << cipher.name << " " << nLength;
            EXPECT_EQ(0, nStatus);
            Algorithm decryptor(cipher.nBits == 0 ? DesCbcPadInfo : Rc2CbcPadInfo,
                                cipher.nBits == 0 ? static_cast<const void*>(iv.data()) : &rc2);
            ASSERT_EQ(0, DecryptInit(decryptor.p, key.p, kToolkitChooser, nullptr));
            EXPECT_EQ(plain, RunCipher(decryptor.p, false, expected, &nStatus));
            EXPECT_EQ(0, nStatus);
        }
    }
}

// EncryptedPrivateKeyInfo ::= SEQUENCE { encryptionAlgorithm AlgorithmIdentifier,
// encryptedData OCTET STRING }.
const BerTemplateEntry kEncryptedKeyTemplate[] = {
    {kBerSequence, nullptr, nullptr, -1},
    {kBerSequence, BerDecodeElement, BerEncodeElement, 0},
    {kBerObjectId, nullptr, nullptr, -1},
    {kBerTagAny | kBerOptional, nullptr, nullptr, -1},
    {kBerTagEnd, nullptr, nullptr, -1},
    {kBerOctetString, BerDecodeContents, BerEncodeContents, 1},
    {kBerTagEnd, nullptr, nullptr, -1},
};

TEST(OpenSslInteropTest, PasswordProtectedKeys) {
    TempDirectory dir;
    const Bytes& der = GeneratedKey();
    dir.Write("key.der", der);
    const std::string password = "a password of the test";
    const Bytes passwordBytes = FromText(password);
    CryptoItem passwordItem = Item(passwordBytes);
    Key passwordKey(KeyBytesInfo, &passwordItem);

    // openssl's protection, opened here.
    ASSERT_TRUE(OpenSsl(dir, With({"pkcs8", "-topk8", "-v1", "PBE-MD5-DES", "-inform", "DER", "-in",
                                   dir.File("key.der"), "-outform", "DER", "-out",
                                   dir.File("theirs.der"), "-passout", "pass:" + password},
                                  kLegacy)));
    const Bytes theirs = dir.Read("theirs.der");
    CryptoItem identifier = {}, encrypted = {};
    void* values[] = {&identifier, &encrypted};
    ASSERT_EQ(0, DecodeBer(nullptr, kEncryptedKeyTemplate, values, theirs.data(),
                           static_cast<unsigned int>(theirs.size())));
    Algorithm opener;
    ASSERT_EQ(0, SetAlgorithmInfo(opener.p, PbeMd5DesCbcBerInfo, &identifier));
    ASSERT_EQ(0, DecryptInit(opener.p, passwordKey.p, kToolkitChooser, nullptr));
    int nStatus = 0;
    EXPECT_EQ(ToHex(der), ToHex(RunCipher(opener.p, false, ToBytes(&encrypted), &nStatus)));
    EXPECT_EQ(0, nStatus);

    // Ours, opened by openssl.
    const Bytes salt = FromHex("0102030405060708");
    const PbeDesParameters parameters = {salt.data(), 2048};
    Algorithm protector(PbeMd5DesCbcInfo, &parameters);
    ASSERT_EQ(0, EncryptInit(protector.p, passwordKey.p, kToolkitChooser, nullptr));
    const Bytes ciphertext = RunCipher(protector.p, true, der, &nStatus);
    ASSERT_EQ(0, nStatus);
    void* pIdentifier = nullptr;
    ASSERT_EQ(0, GetAlgorithmInfo(&pIdentifier, protector.p, PbeMd5DesCbcBerInfo));
    CryptoItem cipherItem = Item(ciphertext);
    void* encodeValues[] = {pIdentifier, &cipherItem};
    CryptoItem ours = {};
    ASSERT_EQ(0, EncodeDerToItem(&ours, kEncryptedKeyTemplate, encodeValues));
    dir.Write("ours.der", ToBytes(&ours));
    CryptoFree(ours.data);
    EXPECT_TRUE(OpenSsl(dir, {"asn1parse", "-inform", "DER", "-in", dir.File("ours.der")}));
    ASSERT_TRUE(OpenSsl(
        dir, With({"pkcs8", "-inform", "DER", "-in", dir.File("ours.der"), "-outform", "DER",
                   "-out", dir.File("opened-traditional.der"), "-passin", "pass:" + password},
                  kLegacy)));
    ASSERT_TRUE(ToPkcs8(dir, "opened-traditional.der", "opened.der"));
    EXPECT_EQ(ToHex(der), ToHex(dir.Read("opened.der")));

    // A wrong password fails the padding check (or, rarely, yields other bytes).
    const Bytes wrongBytes = FromText("not the password");
    CryptoItem wrongItem = Item(wrongBytes);
    Key wrong(KeyBytesInfo, &wrongItem);
    Algorithm wrongOpener;
    ASSERT_EQ(0, SetAlgorithmInfo(wrongOpener.p, PbeMd5DesCbcBerInfo, &identifier));
    ASSERT_EQ(0, DecryptInit(wrongOpener.p, wrong.p, kToolkitChooser, nullptr));
    EXPECT_NE(der, RunCipher(wrongOpener.p, false, ToBytes(&encrypted), &nStatus));
    // An iteration count of 0.
    const PbeDesParameters none = {salt.data(), 0};
    Algorithm zero(PbeMd5DesCbcInfo, &none);
    EXPECT_EQ(Code(CryptoStatus::kInvalidInput),
              EncryptInit(zero.p, passwordKey.p, kToolkitChooser, nullptr));
}

TEST(OpenSslInteropTest, Rc2PasswordTypesRoundTrip) {
    const Bytes passwordBytes = FromText("rc2 password");
    CryptoItem passwordItem = Item(passwordBytes);
    Key passwordKey(KeyBytesInfo, &passwordItem);
    const Bytes salt = FromHex("a1a2a3a4a5a6a7a8");
    const Bytes plain = FromText("some secret bytes to protect with RC2");
    for (InfoTypeFunction type : {PbeMd5Rc2CbcInfo, PbeMd2Rc2CbcInfo}) {
        InfoTypeFunction identifierType =
            type == PbeMd5Rc2CbcInfo ? PbeMd5Rc2CbcBerInfo : PbeMd2Rc2CbcBerInfo;
        for (unsigned int nBits : {32u, 40u, 64u, 128u}) {
            const PbeRc2Parameters parameters = {nBits, salt.data(), 5};
            Algorithm protector(type, &parameters);
            ASSERT_EQ(0, EncryptInit(protector.p, passwordKey.p, kToolkitChooser, nullptr));
            int nStatus = 0;
            const Bytes ciphertext = RunCipher(protector.p, true, plain, &nStatus);
            ASSERT_EQ(0, nStatus);
            void* pIdentifier = nullptr;
            ASSERT_EQ(0, GetAlgorithmInfo(&pIdentifier, protector.p, identifierType));
            // The version (02 01 xx, or 02 02 00 xx) is left out for 32 bits.
            const Bytes identifier = ToBytes(static_cast<CryptoItem*>(pIdentifier));
            EXPECT_EQ(nBits == 32, identifier.size() == 28) << nBits;
            Algorithm opener;
            ASSERT_EQ(0, SetAlgorithmInfo(opener.p, identifierType, pIdentifier));
            ASSERT_EQ(0, DecryptInit(opener.p, passwordKey.p, kToolkitChooser, nullptr));
            EXPECT_EQ(plain, RunCipher(opener.p, false, ciphertext, &nStatus)) << nBits;
        }
        const PbeRc2Parameters tooLarge = {256, salt.data(), 5};
        Algorithm large(type, &tooLarge);
        void* pIdentifier = nullptr;
        EXPECT_EQ(Code(CryptoStatus::kBadParameters),
                  GetAlgorithmInfo(&pIdentifier, large.p, identifierType));
    }
    // An identifier of another algorithm.
    Algorithm md5(Md5DigestInfo, nullptr);
    void* pMd5 = nullptr;
    ASSERT_EQ(0, GetAlgorithmInfo(&pMd5, md5.p, Md5DigestBerInfo));
    Algorithm other;
    EXPECT_EQ(Code(CryptoStatus::kOtherAlgorithm),
              SetAlgorithmInfo(other.p, PbeMd5Rc2CbcBerInfo, pMd5));
}

}  // namespace
