// The one-shot operations of the certificate layer: digests by number, a digest signed and
// recovered (openssl's signature as the oracle), single-call ciphers, and the DES and RC2 keys
// drawn from a random handle against libcrypto's ciphers.
#include "crypto/digest_operations.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/cert_request.h"
#include "crypto/info_types.h"
#include "tests/crypto/crypto_oracle.h"
#include "tests/crypto/toolkit_fixture.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::FromText;
using crypto_test::Item;
using crypto_test::OpenSsl;
using crypto_test::TempDirectory;

// Two 512-bit keys made by openssl: the PrivateKeyInfo and the SubjectPublicKeyInfo of each.
struct KeyPair {
    Bytes privateKey;
    Bytes publicKey;
};
// Runs openssl three times in one temporary directory: a new PEM key, the same key as unencrypted
// PKCS #8 DER, then its public half as DER. The steps use EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
KeyPair MakeKeyPair() {
    KeyPair pair;
    TempDirectory dir;
    EXPECT_TRUE(OpenSsl(dir, {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:512",
                              "-out", dir.File("key.pem")}));
    EXPECT_TRUE(OpenSsl(dir, {"pkcs8", "-topk8", "-nocrypt", "-in", dir.File("key.pem"), "-outform",
                              "DER", "-out", dir.File("key.der")}));
    EXPECT_TRUE(OpenSsl(dir, {"pkey", "-in", dir.File("key.pem"), "-pubout", "-outform", "DER",
                              "-out", dir.File("pub.der")}));
    pair.privateKey = dir.Read("key.der");
    pair.publicKey = dir.Read("pub.der");
    return pair;
}

// Both pairs are made on the first call and then shared by the tests in the process, so later
// calls start no openssl. The index must be 0 or 1, as nothing checks it; pair 1 serves as the key
// that does not match pair 0.
const KeyPair& OpensslKey(int n) {
    static const KeyPair keys[2] = {MakeKeyPair(), MakeKeyPair()};
    return keys[n];
}

// Owns a generator handle seeded with 256 bytes of 0x3C. The fixed seed lets two instances give
// the same stream, which the bulk key test uses to repeat the draws of the code under test.
// Copying is deleted because two owners would destroy one handle twice.
struct SeededRandom {
    SeededRandom() {
        EXPECT_EQ(0, CreateRandomGenerator(&p));
        const Bytes seed(256, 0x3C);
        EXPECT_EQ(0, SeedRandomGenerator(p, seed.data(), 256, nullptr));
    }
    ~SeededRandom() { DestroyRandomGenerator(&p); }
    SeededRandom(const SeededRandom&) = delete;
    SeededRandom& operator=(const SeededRandom&) = delete;
    CCertHandle* p = nullptr;
};

TEST(DigestOperations, DigestsByNumberAndByObject) {
    const Bytes abc = FromText("abc");
    const struct {
        unsigned int number;
        const char* hex;
    } cases[] = {{5, "900150983cd24fb0d6963f7d28e17f72"}, {2, "da853b0d3f88d99b30283a69e6ded6bb"}};
    for (const auto& c : cases) {
        unsigned char digest[16];
        unsigned int nDigest = 0;
        ASSERT_EQ(0, DigestOnce(c.number, abc.data(), 3, digest, &nDigest, 16, nullptr));
        EXPECT_EQ(Bytes(digest, digest + nDigest), FromHex(c.hex));
        // The capacity is now 8 while both digests need 16 bytes, so the status must be 301.
        EXPECT_EQ(301, DigestOnce(c.number, abc.data(), 3, digest, &nDigest, 8, nullptr));
    }
    unsigned char digest[16];
    unsigned int nDigest = 0;
    // Numbers that name no digest give 294, which callers can tell from the 301 of a small buffer.
    EXPECT_EQ(294, DigestOnce(4, abc.data(), 3, digest, &nDigest, 16, nullptr));
    EXPECT_EQ(294, DigestOnce(1, abc.data(), 3, digest, &nDigest, 16, nullptr))
        << "a bulk cipher's number is no digest";

    const struct {
        InfoTypeFunction type;
        int status;
        unsigned int number;
    } objects[] = {{Md5DigestInfo, 0, 5}, {Md2DigestInfo, 0, 2}, {Rc4Info, 293, 0}};
    for (const auto& o : objects) {
        crypto_test::Algorithm object(o.type, nullptr);
        // Starting from 0 matters for the RC4 row, which expects status 293 and a number that
        // still reads 0.
        unsigned int nNumber = 0;
        EXPECT_EQ(o.status, GetDigestAlgorithmNumber(&nNumber, object.p, nullptr));
        EXPECT_EQ(o.number, nNumber);
    }
}

TEST(DigestOperations, ASignedDigestIsOpensslsSignatureAndRecovers) {
    const KeyPair& pair = OpensslKey(0);
    crypto_test::Key privateKey;
    crypto_test::Key publicKey;
    CryptoItem privateItem = Item(pair.privateKey);
    CryptoItem publicItem = Item(pair.publicKey);
    ASSERT_EQ(0, SetKeyInfo(privateKey.p, RsaPrivateKeyInfo, &privateItem));
    ASSERT_EQ(0, SetKeyInfo(publicKey.p, RsaPublicKeyBerInfo, &publicItem));
    const Bytes message = FromText("the message the signature covers");
    // libcrypto hashes the message here, so the toolkit's own MD5 has no part in the digest that
    // SignDigest gets.
    const Bytes digest = crypto_test::OracleDigest("MD5", message);

    // A 512-bit key gives a 64-byte signature, so 128 bytes leave room and nSignature tells how
    // many were used.
    unsigned char signature[128];
    unsigned int nSignature = 0;
    ASSERT_EQ(0, SignDigest(signature, &nSignature, sizeof(signature), 5, digest.data(), 16,
                            privateKey.p, nullptr));
    const Bytes ours(signature, signature + nSignature);
    TempDirectory dir;
    dir.Write("key.der", pair.privateKey);
    dir.Write("message", message);
    ASSERT_TRUE(OpenSsl(dir, {"dgst", "-md5", "-keyform", "DER", "-sign", dir.File("key.der"),
                              "-out", dir.File("sig"), dir.File("message")}));
    // RSA signing with PKCS #1 v1.5 padding draws no random bytes, so one key and one message have
    // a single correct signature and the two can be compared byte for byte.
    EXPECT_EQ(dir.Read("sig"), ours);

    // The signature object over the message gives the same block.
    crypto_test::Algorithm signer(Md5RsaSignatureInfo, nullptr);
    unsigned char again[128];
    unsigned int nAgain = 0;
    // SignOnce takes the message and does the hashing as well, where SignDigest above took the
    // finished digest.
    ASSERT_EQ(0, SignOnce(signer.p, privateKey.p, message.data(),
                          static_cast<unsigned int>(message.size()), again, &nAgain, sizeof(again),
                          nullptr));
    EXPECT_EQ(ours, Bytes(again, again + nAgain));

    unsigned char recovered[16];
    unsigned int nRecovered = 0;
    ASSERT_EQ(0, RecoverDigest(recovered, &nRecovered, sizeof(recovered), 5, ours.data(),
                               nSignature, publicKey.p, nullptr));
    EXPECT_EQ(digest, Bytes(recovered, recovered + nRecovered));
    EXPECT_EQ(291, RecoverDigest(recovered, &nRecovered, sizeof(recovered), 2, ours.data(),
                                 nSignature, publicKey.p, nullptr))
        << "an MD5 DigestInfo where MD2 is expected";
    // The signature is good and the digest number is right; only the capacity of 8 is short of the
    // 16-byte digest, hence 301 and not 291.
    EXPECT_EQ(301, RecoverDigest(recovered, &nRecovered, 8, 5, ours.data(), nSignature, publicKey.p,
                                 nullptr));
    Bytes changed = ours;
    // One flipped bit in the signature changes the whole block that the public key operation
    // yields, so its padding no longer reads as valid. The status is the same 291 as for the wrong
    // digest number above and the wrong public key below.
    changed[20] ^= 0x01;
    EXPECT_EQ(291, RecoverDigest(recovered, &nRecovered, sizeof(recovered), 5, changed.data(),
                                 nSignature, publicKey.p, nullptr));
    crypto_test::Key foreign;
    CryptoItem foreignItem = Item(OpensslKey(1).publicKey);
    ASSERT_EQ(0, SetKeyInfo(foreign.p, RsaPublicKeyBerInfo, &foreignItem));
    EXPECT_EQ(291, RecoverDigest(recovered, &nRecovered, sizeof(recovered), 5, ours.data(),
                                 nSignature, foreign.p, nullptr));
    // Number 9 is refused with 294, as DigestOnce refuses unknown numbers, although the digest,
    // key and buffer are good.
    EXPECT_EQ(294, SignDigest(signature, &nSignature, sizeof(signature), 9, digest.data(), 16,
                              privateKey.p, nullptr));
    // 32 bytes cannot hold the 64-byte signature.
    EXPECT_EQ(301,
              SignDigest(signature, &nSignature, 32, 5, digest.data(), 16, privateKey.p, nullptr));
}

// The bytes with PKCS #5 padding to whole 8-byte blocks.
Bytes Padded(Bytes data) {
    // n runs from 1 to 8 and is never 0: 29 bytes give 8 - 5 = 3, so three bytes of 0x03 make 32,
    // while 16 bytes gain a whole block of 0x08. The count can then be read from the last byte
    // whatever the length was.
    const size_t n = 8 - data.size() % 8;
    data.insert(data.end(), n, static_cast<unsigned char>(n));
    return data;
}

// Repeats the draws of MakeBulkCipherKey with a second generator of the same seed, then has
// libcrypto encrypt with the key and IV found that way. Equal ciphertexts show that the key
// object, whose bytes the test never reads, works with the expected key and effective key length.
TEST(DigestOperations, BulkKeysFromTheRandomHandleMatchLibcrypto) {
    const Bytes plain = FromText("twenty-nine bytes of the test");
    const struct {
        unsigned int number;
        const char* cipher;
        // 0 marks the DES row, whose key gets its parity bits below. The RC2 rows give the
        // effective key bits, which in the 40-bit row are fewer than the 64 bits drawn.
        int rc2Bits;
    } cases[] = {{1, "DES-CBC", 0}, {0x82, "RC2-CBC", 40}, {0x202, "RC2-CBC", 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        SeededRandom random;
        CAlgorithmObject* pCipher = nullptr;
        CKeyObject* pKey = nullptr;
        unsigned char iv[8];
        ASSERT_EQ(0, MakeBulkCipherKey(&pCipher, &pKey, iv, c.number, random.p, nullptr));
        // The IV and then the key, in that order, from the handle's generator.
        SeededRandom same;
        unsigned char drawn[16];
        // Bytes 0 to 7 must equal the IV that came back, and bytes 8 to 15 become the expected
        // key.
        ASSERT_EQ(0, GenerateRandomOutput(drawn, 8, same.p, nullptr));
        ASSERT_EQ(0, GenerateRandomOutput(drawn + 8, 8, same.p, nullptr));
        EXPECT_EQ(Bytes(drawn, drawn + 8), Bytes(iv, iv + 8));
        Bytes key(drawn + 8, drawn + 16);
        if (c.rc2Bits == 0) {
            // DES keys have odd parity: the low bit is cleared, then set so that the byte has an
            // odd number of ones. 0x3C has four ones in its upper seven bits, so the low bit
            // becomes 1 and the byte 0x3D. The cipher itself ignores this bit, so the ciphertext
            // does not depend on it.
            for (unsigned char& b : key) {
                b = static_cast<unsigned char>((b & 0xFE) |
                                               ((__builtin_popcount(b & 0xFE) & 1) ^ 1));
            }
        }
        unsigned char out[64];
        unsigned int nOut = 0;
        // The random handle is null, since CBC with this padding needs no random bytes once the IV
        // is chosen.
        ASSERT_EQ(0,
                  EncryptOnce(pCipher, pKey, plain.data(), static_cast<unsigned int>(plain.size()),
                              out, &nOut, sizeof(out), nullptr, nullptr));
        const Bytes expected = crypto_test::OracleCipher(c.cipher, key, Bytes(iv, iv + 8),
                                                         Padded(plain), true, c.rc2Bits);
        EXPECT_EQ(expected, Bytes(out, out + nOut));
        unsigned char back[64];
        unsigned int nBack = 0;
        // The padding must come off again: 32 bytes go in and 29 come back.
        ASSERT_EQ(0, DecryptOnce(pCipher, pKey, out, nOut, back, &nBack, sizeof(back), nullptr));
        EXPECT_EQ(plain, Bytes(back, back + nBack));
        // 16 bytes hold two blocks, and the padded text needs four.
        EXPECT_EQ(301,
                  EncryptOnce(pCipher, pKey, plain.data(), static_cast<unsigned int>(plain.size()),
                              out, &nOut, 16, nullptr, nullptr));
        // Each row gets new objects, so these are released before the next pass starts with fresh
        // pointers.
        DestroyAlgorithmObject(&pCipher);
        DestroyKeyObject(&pKey);
    }
    SeededRandom random;
    CAlgorithmObject* pCipher = nullptr;
    CKeyObject* pKey = nullptr;
    // Number 3 is no bulk cipher, so the answer is 277 even with a seeded generator.
    EXPECT_EQ(277, MakeBulkCipherKey(&pCipher, &pKey, nullptr, 3, random.p, nullptr));
    CCertHandle* pUnseeded = nullptr;
    ASSERT_EQ(0, CreateRandomGenerator(&pUnseeded));
    // Here the number is good but the generator has no seed, which gives 297. After both refusals
    // pCipher must still be null, so there is no cipher object to destroy.
    EXPECT_EQ(297, MakeBulkCipherKey(&pCipher, &pKey, nullptr, 1, pUnseeded, nullptr));
    EXPECT_EQ(nullptr, pCipher);
    DestroyRandomGenerator(&pUnseeded);
}

// Checks a round trip, public key in and private key out, and not a fixed block.
TEST(DigestOperations, RsaEncryptionOnceDrawsFromTheRandomHandle) {
    const KeyPair& pair = OpensslKey(0);
    crypto_test::Key privateKey;
    crypto_test::Key publicKey;
    CryptoItem privateItem = Item(pair.privateKey);
    CryptoItem publicItem = Item(pair.publicKey);
    ASSERT_EQ(0, SetKeyInfo(privateKey.p, RsaPrivateKeyInfo, &privateItem));
    ASSERT_EQ(0, SetKeyInfo(publicKey.p, RsaPublicKeyBerInfo, &publicItem));
    SeededRandom random;
    crypto_test::Algorithm encryptor(RsaEncryptionInfo, nullptr);
    crypto_test::Algorithm decryptor(RsaDecryptionInfo, nullptr);
    const Bytes secret = FromText("a secret");
    unsigned char block[64];
    unsigned int nBlock = 0;
    ASSERT_EQ(0, EncryptOnce(encryptor.p, publicKey.p, secret.data(), 8, block, &nBlock,
                             sizeof(block), random.p, nullptr));
    // The 8-byte secret fills 64 bytes because RSA output is as long as the modulus, whatever the
    // message length.
    EXPECT_EQ(64u, nBlock);
    unsigned char back[64];
    unsigned int nBack = 0;
    ASSERT_EQ(0, DecryptOnce(decryptor.p, privateKey.p, block, nBlock, back, &nBack, sizeof(back),
                             nullptr));
    EXPECT_EQ(secret, Bytes(back, back + nBack));
    CCertHandle* pUnseeded = nullptr;
    ASSERT_EQ(0, CreateRandomGenerator(&pUnseeded));
    // Only the generator differs from the successful call above, so 297 comes from the missing
    // seed.
    EXPECT_EQ(297, EncryptOnce(encryptor.p, publicKey.p, secret.data(), 8, block, &nBlock,
                               sizeof(block), pUnseeded, nullptr));
    DestroyRandomGenerator(&pUnseeded);
}

}  // namespace
