// PKCS #1 blocks, CBC padding and key-pair generation through the toolkit's objects: the vector
// files of the PKCS #1 v1.5 encryption and signature schemes, and the edges of the handlers.
#include <gtest/gtest.h>

#include "crypto/algorithm_methods.h"
#include "crypto/crypto_status.h"
#include "crypto/rsa.h"
#include "tests/crypto/crypto_oracle.h"
#include "tests/crypto/toolkit_fixture.h"

namespace {

using namespace crypto_test;
using security::Code;
using security::CryptoStatus;

// The record is made of pointer-and-length items, so the key passed in has to stay alive and
// unresized while the record is in use. The order matters: exponent1 belongs to prime1 and
// exponent2 to prime2.
RsaPrivateKeyRecord Components(const Pkcs1Key& k) {
    return {Item(k.modulus),
            Item(k.publicExponent),
            Item(k.privateExponent),
            {Item(k.prime1), Item(k.prime2)},
            {Item(k.exponent1), Item(k.exponent2)},
            Item(k.coefficient)};
}

// Runs the vectors through key and algorithm objects, where the handler strips the padding, so the
// bare message is compared. rsa_test.cc covers the same file one layer lower, with the padding
// still in the block.
TEST(RsaBlocksTest, Pkcs1EncryptionVectorsDecrypt) {
    auto keys = ReadPkcs1File("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
    ASSERT_EQ(15u, keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const RsaPrivateKeyRecord record = Components(keys[i]);
        Key key(RsaKeyComponentsInfo, &record);
        // Setting the components succeeds for all 15 keys, the oversized ones included; the size
        // limit shows up only when DecryptInit prepares the private-key operation.
        ASSERT_EQ(0, key.status);
        Algorithm rsa(RsaDecryptionInfo, nullptr);
        const int nInit = DecryptInit(rsa.p, key.p, kSslChooser, nullptr);
        if (i >= 6) {
            EXPECT_EQ(Code(CryptoStatus::kModulusSize), nInit) << "key " << i + 1;
            continue;
        }
        ASSERT_EQ(0, nInit);
        for (auto& example : keys[i].examples) {
            int nStatus = 0;
            // One DecryptInit serves all examples of a key, so RunCipher has to leave the object
            // ready for the next block.
            const Bytes message = RunCipher(rsa.p, false, example["Encryption"], &nStatus);
            EXPECT_EQ(0, nStatus);
            EXPECT_EQ(ToHex(example["Message"]), ToHex(message)) << "key " << i + 1;
        }
    }
}

TEST(RsaBlocksTest, Pkcs1SignatureVectorsComeOutOfThePrivateKeyBlockHandler) {
    auto keys = ReadPkcs1File("asymmetric/RSA/pkcs1v15sign-vectors.txt");
    ASSERT_EQ(15u, keys.size());
    // The DER header of a SHA-1 DigestInfo, 15 bytes. Its outer length 0x21 is 33: the 13 header
    // bytes that follow it plus the 20 digest bytes, which gives 35 bytes to sign.
    const Bytes sha1Prefix = FromHex("3021300906052b0e03021a05000414");
    for (size_t i = 0; i < 6; ++i) {
        const RsaPrivateKeyRecord record = Components(keys[i]);
        Key key(RsaKeyComponentsInfo, &record);
        Algorithm rsa(RsaDecryptionInfo, nullptr);
        // The decryption info is set up for encrypting with the private key, which makes the
        // handler build a type 1 block. That padding is fixed, so no random object is passed and
        // the output can be compared with the signature byte for byte.
        ASSERT_EQ(0, EncryptInit(rsa.p, key.p, kToolkitChooser, nullptr));
        for (auto& example : keys[i].examples) {
            Bytes digestInfo = sha1Prefix;
            const Bytes digest = OracleDigest("SHA1", example["Message to be signed"]);
            digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
            int nStatus = 0;
            const Bytes signature = RunCipher(rsa.p, true, digestInfo, &nStatus);
            EXPECT_EQ(0, nStatus);
            EXPECT_EQ(ToHex(example["Signature"]), ToHex(signature)) << "key " << i + 1;
        }
    }
}

// Surrender callback that asks to stop the first time it is polled; nonzero means cancel.
int Stop(void*) {
    return 1;
}

TEST(RsaBlocksTest, SurrenderStopsThePrivateKeyOperation) {
    auto keys = ReadPkcs1File("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
    ASSERT_FALSE(keys.empty());
    const RsaPrivateKeyRecord record = Components(keys[0]);
    Key key(RsaKeyComponentsInfo, &record);
    Algorithm rsa(RsaDecryptionInfo, nullptr);
    ASSERT_EQ(0, DecryptInit(rsa.p, key.p, kSslChooser, nullptr));
    const Bytes& ciphertext = keys[0].examples[0]["Encryption"];
    unsigned int n = 0;
    // With no output buffer and no room the update still succeeds, because it just collects the
    // block. The private-key operation runs in the final call, which is why the surrender context
    // is handed over there.
    ASSERT_EQ(0, DecryptUpdate(rsa.p, nullptr, &n, 0, ciphertext.data(),
                               static_cast<unsigned int>(ciphertext.size()), nullptr, nullptr));
    const SurrenderContext stop = {Stop, nullptr};
    unsigned char out[128];
    EXPECT_EQ(Code(CryptoStatus::kCancelled),
              DecryptFinal(rsa.p, out, &n, sizeof out, nullptr, &stop));
}

// A generated key pair of nBits (private and public key objects).
struct KeyPair {
    // Generates the pair with public exponent 65537. The checks are EXPECT because ASSERT returns
    // from the function, which a constructor does not allow; a failed generation is therefore
    // reported and the test goes on. The exponent bytes are static, so the item pointing at them
    // stays valid, and the cast is needed because the item takes a non-const pointer.
    explicit KeyPair(unsigned int nBits) {
        static const unsigned char kF4[] = {0x01, 0x00, 0x01};
        const RsaKeyGenParameters parameters = {nBits, {const_cast<unsigned char*>(kF4), 3}};
        Algorithm generator(RsaKeyGenInfo, &parameters);
        Random random;
        EXPECT_EQ(0, GenerateInit(generator.p, kToolkitChooser, nullptr));
        EXPECT_EQ(0, GenerateKeypair(generator.p, publicKey.p, privateKey.p, random.p, nullptr));
    }
    // Both objects start empty, as GenerateKeypair requires: one that already holds a key is
    // refused with kKeyAlreadySet.
    Key publicKey;
    Key privateKey;
};

TEST(RsaBlocksTest, BlockEdgesOnA512BitKey) {
    KeyPair pair(512);
    Random random;
    // A 512-bit key has 64-byte blocks, and type 2 padding takes at least 11 of them: 00 02, eight
    // nonzero bytes and the 00 separator. So 53 bytes is the longest message that fits and 54 is
    // one too many.
    for (size_t nLength : {size_t{53}, size_t{54}}) {
        Algorithm encryptor(RsaEncryptionInfo, nullptr);
        ASSERT_EQ(0, EncryptInit(encryptor.p, pair.publicKey.p, kToolkitChooser, nullptr));
        const Bytes message(nLength, 0x42);
        int nStatus = 0;
        const Bytes ciphertext = RunCipher(encryptor.p, true, message, &nStatus, random.p);
        if (nLength == 54) {
            EXPECT_EQ(Code(CryptoStatus::kIncompleteInput), nStatus);
            continue;
        }
        ASSERT_EQ(0, nStatus);
        ASSERT_EQ(64u, ciphertext.size());
        Algorithm decryptor(RsaDecryptionInfo, nullptr);
        ASSERT_EQ(0, DecryptInit(decryptor.p, pair.privateKey.p, kToolkitChooser, nullptr));
        EXPECT_EQ(message, RunCipher(decryptor.p, false, ciphertext, &nStatus));
        EXPECT_EQ(0, nStatus);
    }
    // A block type 2 without a random object cannot be padded.
    Algorithm encryptor(RsaEncryptionInfo, nullptr);
    ASSERT_EQ(0, EncryptInit(encryptor.p, pair.publicKey.p, kToolkitChooser, nullptr));
    int nStatus = 0;
    // Ten bytes are well under the limit of 53, so the missing random object is the one reason
    // left for a refusal.
    RunCipher(encryptor.p, true, Bytes(10, 1), &nStatus);
    EXPECT_EQ(Code(CryptoStatus::kInvalidRandom), nStatus);
    // The public key object holds no secret components.
    void* pValue = nullptr;
    EXPECT_EQ(Code(CryptoStatus::kWrongKeyForm),
              GetKeyInfo(&pValue, pair.publicKey.p, RsaKeyComponentsInfo));
}

// Builds blocks that break one padding rule each and expects the same status for all four, so the
// caller cannot tell from it which rule was broken.
TEST(RsaBlocksTest, MalformedType2Blocks) {
    KeyPair pair(512);
    struct Case {
        const char* name;
        Bytes block;
    } cases[] = {
        {"seven padding bytes", FromHex("0002"
                                        "01010101010101"
                                        "00")},
        {"no zero after the padding", Bytes()},
        {"block type 1", FromHex("0001ffffffffffffffffffff00")},
        {"first byte not zero", FromHex("0102010101010101010101010100")},
    };
    // This case gets 00 02 followed by 62 bytes of 0x11, so a search for the zero separator runs
    // to the end of the block without finding one.
    cases[1].block = FromHex("0002");
    cases[1].block.resize(64, 0x11);
    for (Case& c : cases) {
        // Shorter blocks are filled up to the 64 bytes of the modulus. The first case has 10
        // header bytes, leaving 54 for the message, one more than valid padding permits. The block
        // set above is already full and stays as it is.
        c.block.resize(64, 0x61);  // the message after the padding
        if (std::string(c.name) == "seven padding bytes") {
            c.block.resize(64);
        }
        // Raw encryption adds no padding, so decryption gets back exactly the malformed block. The
        // number must still be below the modulus: a 512-bit modulus starts with a byte of at least
        // 0x80, so even the block starting with 01 passes.
        Algorithm raw(RsaPublicRawInfo, nullptr);
        ASSERT_EQ(0, EncryptInit(raw.p, pair.publicKey.p, kToolkitChooser, nullptr));
        int nStatus = 0;
        const Bytes ciphertext = RunCipher(raw.p, true, c.block, &nStatus);
        ASSERT_EQ(0, nStatus) << c.name;
        Algorithm decryptor(RsaDecryptionInfo, nullptr);
        ASSERT_EQ(0, DecryptInit(decryptor.p, pair.privateKey.p, kToolkitChooser, nullptr));
        RunCipher(decryptor.p, false, ciphertext, &nStatus);
        EXPECT_EQ(Code(CryptoStatus::kInvalidInput), nStatus) << c.name;
    }
}

// A decryption started once serves block after block: after a good block, a badly padded one and
// a number not below the modulus alike, the next block decrypts as on a fresh object.
TEST(RsaBlocksTest, AStartedDecryptionServesBlockAfterBlock) {
    KeyPair pair(512);
    Random random;
    Algorithm raw(RsaPublicRawInfo, nullptr);
    ASSERT_EQ(0, EncryptInit(raw.p, pair.publicKey.p, kToolkitChooser, nullptr));
    Bytes typeOne = FromHex("0001ffffffffffffffffffff00");
    typeOne.resize(64, 0x61);
    int nStatus = 0;
    const Bytes badlyPadded = RunCipher(raw.p, true, typeOne, &nStatus);
    ASSERT_EQ(0, nStatus);
    // The largest number 64 bytes can hold, so it is not below any 512-bit modulus.
    const Bytes aboveModulus(64, 0xff);
    Algorithm decryptor(RsaDecryptionInfo, nullptr);
    ASSERT_EQ(0, DecryptInit(decryptor.p, pair.privateKey.p, kToolkitChooser, nullptr));
    // Each round decrypts a good block and then a failing one on the same decryptor. Rounds 1, 3
    // and 5 thus begin after bad padding, rounds 2 and 4 after the oversized number.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // The fill byte changes each round, so output left over from an earlier round would not
        // compare equal.
        const Bytes message(16, static_cast<char>('a' + i));
        Algorithm encryptor(RsaEncryptionInfo, nullptr);
        ASSERT_EQ(0, EncryptInit(encryptor.p, pair.publicKey.p, kToolkitChooser, nullptr));
        const Bytes ciphertext = RunCipher(encryptor.p, true, message, &nStatus, random.p);
        ASSERT_EQ(0, nStatus);
        EXPECT_EQ(message, RunCipher(decryptor.p, false, ciphertext, &nStatus));
        EXPECT_EQ(0, nStatus);
        if (i % 2 == 0) {
            RunCipher(decryptor.p, false, badlyPadded, &nStatus);
            EXPECT_EQ(Code(CryptoStatus::kInvalidInput), nStatus);
        } else {
            RunCipher(decryptor.p, false, aboveModulus, &nStatus);
            // Any failure is accepted here; the test does not pin down which status the oversized
            // number gives.
            EXPECT_NE(0, nStatus);
        }
    }
}

TEST(RsaBlocksTest, CbcPadding) {
    const Bytes keyBytes = FromHex("0123456789abcdef");
    const Bytes iv = FromHex("fedcba9876543210");
    Key key(DesKeyInfo, keyBytes.data());
    Algorithm encryptor(DesCbcPadInfo, iv.data());
    ASSERT_EQ(0, EncryptInit(encryptor.p, key.p, kToolkitChooser, nullptr));
    int nStatus = 0;
    const Bytes sixteen(16, 0x20);
    // Sixteen bytes are already two whole DES blocks, yet padding is always added, so a full block
    // of eight 08 bytes follows: 16 + 8 = 24.
    const Bytes ciphertext = RunCipher(encryptor.p, true, sixteen, &nStatus);
    ASSERT_EQ(0, nStatus);
    ASSERT_EQ(24u, ciphertext.size());
    // The unpadded variant with the same key and IV leaves the padding bytes in the output, where
    // they can be checked.
    Algorithm raw(DesCbcRawInfo, iv.data());
    ASSERT_EQ(0, DecryptInit(raw.p, key.p, kToolkitChooser, nullptr));
    Bytes plain(32);
    unsigned int n = 0, nFinal = 0;
    ASSERT_EQ(0,
              DecryptUpdate(raw.p, plain.data(), &n, 32, ciphertext.data(), 24, nullptr, nullptr));
    // The final call writes behind what the update delivered and gets just the room that is left;
    // the length is the sum of both counts, however the bytes are split between them.
    ASSERT_EQ(0, DecryptFinal(raw.p, plain.data() + n, &nFinal, 32 - n, nullptr, nullptr));
    plain.resize(n + nFinal);
    EXPECT_EQ(ToHex(sixteen) + "0808080808080808", ToHex(plain));

    // Padding that ends in 00 or 09, or a tail that is not whole blocks.
    for (const char* pTail : {"0000000000000000", "0909090909090909", "0102030405060702"}) {
        // Valid padding bytes run from 01 to 08. The third tail ends in 02 while the byte before
        // it is 07, so its last two bytes disagree. Encrypting without padding makes each tail the
        // last block the padded decryptor sees.
        Algorithm rawEncryptor(DesCbcRawInfo, iv.data());
        ASSERT_EQ(0, EncryptInit(rawEncryptor.p, key.p, kToolkitChooser, nullptr));
        const Bytes forged = RunCipher(rawEncryptor.p, true, FromHex(pTail), &nStatus);
        ASSERT_EQ(0, nStatus);
        Algorithm decryptor(DesCbcPadInfo, iv.data());
        ASSERT_EQ(0, DecryptInit(decryptor.p, key.p, kToolkitChooser, nullptr));
        RunCipher(decryptor.p, false, forged, &nStatus);
        EXPECT_EQ(Code(CryptoStatus::kInvalidInput), nStatus) << pTail;
    }
    Algorithm decryptor(DesCbcPadInfo, iv.data());
    ASSERT_EQ(0, DecryptInit(decryptor.p, key.p, kToolkitChooser, nullptr));
    // Twenty bytes are two whole blocks and four bytes over, which is reported as incomplete input
    // rather than as bad padding.
    RunCipher(decryptor.p, false, Bytes(ciphertext.begin(), ciphertext.begin() + 20), &nStatus);
    EXPECT_EQ(Code(CryptoStatus::kIncompleteInput), nStatus);
}

// A generation method that asks for fresh random bytes twice before it answers.
int g_nAttempts = 0;
const unsigned char* g_pLastRandom = nullptr;

// Tells the caller how much context, auxiliary and random space to provide, and which info type
// the result object receives. MD5 is named so that the result can be tried with DigestInit
// afterwards.
int CountingQuery(unsigned int* pnContext, unsigned int* pnAuxiliary, unsigned int* pnRandom,
                  InfoTypeFunction* pResult, const void*) {
    *pnContext = 8;
    *pnAuxiliary = 0;
    *pnRandom = 16;
    *pResult = Md5DigestInfo;
    return 0;
}

// Resetting the counter here makes it count the attempts since the latest GenerateInit.
int CountingInit(void*, void*, const void*, const SurrenderContext*) {
    g_nAttempts = 0;
    return 0;
}

int CountingGenerate(void*, void** ppResult, const unsigned char* pRandom,
                     const SurrenderContext*) {
    g_pLastRandom = pRandom;
    *ppResult = nullptr;
    // Status 8 asks for new random bytes. The counter goes 1, 2, 3, so two calls answer 8 and the
    // third answers 0.
    return ++g_nAttempts < 3 ? 8 : 0;
}

const KeyGenMethod kCountingGen = {CountingQuery, CountingInit, CountingGenerate};
// Just the last slot, key generation, is filled, so this method serves no other operation.
const AlgorithmMethod kCountingMethod = {nullptr, nullptr, nullptr,      nullptr,
                                         nullptr, nullptr, &kCountingGen};
const ChooserEntry kCountingEntry = {RsaKeyGenInfo, 1, nullptr, &kCountingMethod};
// The list carries no length; the null entry ends it.
const ChooserEntry* const kCountingChooser[] = {&kCountingEntry, nullptr};

TEST(RsaBlocksTest, KeyGenerationDrawsAgainWhenTheMethodAsks) {
    static const unsigned char kF4[] = {0x01, 0x00, 0x01};
    const RsaKeyGenParameters parameters = {512, {const_cast<unsigned char*>(kF4), 3}};
    Algorithm generator(RsaKeyGenInfo, &parameters);
    ASSERT_EQ(0, GenerateInit(generator.p, kCountingChooser, nullptr));
    Random random;
    Algorithm result;
    // The caller has to repeat the method with new random bytes for as long as it answers 8, which
    // makes three calls in all.
    ASSERT_EQ(0, GenerateParameters(generator.p, result.p, random.p, nullptr));
    EXPECT_EQ(3, g_nAttempts);
    // Succeeds only if the generated info type was really installed in the result object, which
    // was empty before.
    EXPECT_EQ(0, DigestInit(result.p, nullptr, kToolkitChooser, nullptr));
    // Key sizes outside 256 to 1024 bits.
    const RsaKeyGenParameters tooLarge = {2048, {const_cast<unsigned char*>(kF4), 3}};
    Algorithm large(RsaKeyGenInfo, &tooLarge);
    // The size is refused at init, before any random bytes are drawn.
    EXPECT_EQ(Code(CryptoStatus::kModulusSize), GenerateInit(large.p, kToolkitChooser, nullptr));
    // A key object that already holds a key.
    KeyPair pair(512);
    Algorithm again(RsaKeyGenInfo, &parameters);
    ASSERT_EQ(0, GenerateInit(again.p, kToolkitChooser, nullptr));
    Key fresh;
    // The public key object is empty, so the occupied private one alone causes the refusal.
    EXPECT_EQ(Code(CryptoStatus::kKeyAlreadySet),
              GenerateKeypair(again.p, fresh.p, pair.privateKey.p, random.p, nullptr));
}

}  // namespace
