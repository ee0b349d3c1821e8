// The toolkit's objects and operations: object checks, configuration, the info caches, the
// chooser walk and the statuses of the basic handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "crypto/algorithm_methods.h"
#include "crypto/crypto_status.h"
#include "crypto/rsa.h"
#include "crypto/toolkit_object.h"
#include "tests/crypto/toolkit_fixture.h"

namespace {

using namespace crypto_test;
using security::Code;
using security::CryptoStatus;

// The toolkit calls return plain int, so expected statuses go through Code() and both sides of a
// comparison are ints.
int S(CryptoStatus status) {
    return Code(status);
}

// The two destroy calls differ on a null object: the algorithm one reports kInvalidAlgorithm, the
// key one succeeds. Both leave the caller's pointer null.
TEST(ToolkitObjectsTest, DestroyingNullObjects) {
    CAlgorithmObject* pObject = nullptr;
    EXPECT_EQ(S(CryptoStatus::kInvalidAlgorithm), DestroyAlgorithmObject(&pObject));
    EXPECT_EQ(nullptr, pObject);
    CKeyObject* pKey = nullptr;
    EXPECT_EQ(0, DestroyKeyObject(&pKey));
    EXPECT_EQ(nullptr, pKey);
}

// A refused second configuration must leave the first intact, so the digest is run to its end
// after the refusal.
TEST(ToolkitObjectsTest, SecondConfigurationIsRefusedAndTheFirstKeepsWorking) {
    Algorithm md5(Md5DigestInfo, nullptr);
    EXPECT_EQ(S(CryptoStatus::kAlreadyConfigured), SetAlgorithmInfo(md5.p, Md2DigestInfo, nullptr));
    ASSERT_EQ(0, DigestInit(md5.p, nullptr, kToolkitChooser, nullptr));
    const Bytes text = FromText("abc");
    ASSERT_EQ(0, DigestUpdate(md5.p, text.data(), 3, nullptr));
    unsigned char digest[16];
    unsigned int n = 0;
    ASSERT_EQ(0, DigestFinal(md5.p, digest, &n, 16, nullptr));
    // MD2 digests are 16 bytes too, so the length alone would not show which configuration ran;
    // the value does.
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", ToHex(digest, n));
}

// Each row makes one call that must be refused and names the status. The lambdas capture the three
// objects by reference, so rows share them: a call that configured or initialised an object would
// change what later rows test.
TEST(ToolkitObjectsTest, StatusesOfTheCommonChecks) {
    Algorithm md5(Md5DigestInfo, nullptr);
    Algorithm random(Md5RandomInfo, nullptr);
    Algorithm unconfigured;
    unsigned char buffer[16];
    unsigned int n = 0;
    struct Case {
        const char* name;
        std::function<int()> call;
        CryptoStatus expected;
    } cases[] = {
        {"update before init", [&] { return DigestUpdate(md5.p, buffer, 1, nullptr); },
         CryptoStatus::kNotInitialised},
        {"final before init", [&] { return DigestFinal(md5.p, buffer, &n, 16, nullptr); },
         CryptoStatus::kNotInitialised},
        {"random update before init", [&] { return RandomUpdate(random.p, buffer, 1, nullptr); },
         CryptoStatus::kRandomNotInitialised},
        {"random bytes before init",
         [&] { return GenerateRandomBytes(random.p, buffer, 1, nullptr); },
         CryptoStatus::kRandomNotInitialised},
        {"encrypt on a digest",
         [&] { return EncryptInit(md5.p, nullptr, kToolkitChooser, nullptr); },
         CryptoStatus::kWrongFamily},
        {"digest on a random generator",
         [&] { return DigestInit(random.p, nullptr, kToolkitChooser, nullptr); },
         CryptoStatus::kWrongFamily},
        {"unconfigured",
         [&] { return DigestInit(unconfigured.p, nullptr, kToolkitChooser, nullptr); },
         CryptoStatus::kNotConfigured},
        {"get on unconfigured",
         [&] {
             void* p = nullptr;
             return GetAlgorithmInfo(&p, unconfigured.p, Md5DigestInfo);
         },
         CryptoStatus::kNotConfigured},
        {"null object", [&] { return DigestInit(nullptr, nullptr, kToolkitChooser, nullptr); },
         CryptoStatus::kInvalidAlgorithm},
        {"null random object", [&] { return RandomInit(nullptr, kToolkitChooser, nullptr); },
         CryptoStatus::kInvalidRandom},
        {"key info function for an algorithm",
         [&] { return SetAlgorithmInfo(unconfigured.p, KeyBytesInfo, nullptr); },
         CryptoStatus::kInfoFunctionFailed},
        {"algorithm info function for a key",
         [&] {
             // The key holder lives inside the lambda, so the row gets an empty key of its own.
             // The mirrored mistake in the row above, a key function on an algorithm, has a
             // different status.
             Key key;
             return SetKeyInfo(key.p, Md5DigestInfo, nullptr);
         },
         CryptoStatus::kWrongFamily},
        {"key set twice",
         [&] {
             const Bytes bytes(8, 1);
             CryptoItem item = Item(bytes);
             // The holder's constructor makes the first SetKeyInfo call, so the explicit call
             // below is the second. It is refused even though the item is the same.
             Key key(KeyBytesInfo, &item);
             return SetKeyInfo(key.p, KeyBytesInfo, &item);
         },
         CryptoStatus::kKeyAlreadySet},
        {"get from an empty key",
         [&] {
             // A key that exists but was never set gives kNoKey; a null key, in the next row,
             // gives kInvalidKey.
             Key key;
             void* p = nullptr;
             return GetKeyInfo(&p, key.p, KeyBytesInfo);
         },
         CryptoStatus::kNoKey},
        {"get from a null key",
         [&] {
             void* p = nullptr;
             return GetKeyInfo(&p, nullptr, KeyBytesInfo);
         },
         CryptoStatus::kInvalidKey},
        {"set into a null key", [&] { return SetKeyInfo(nullptr, KeyBytesInfo, nullptr); },
         CryptoStatus::kInvalidKey},
    };
    // The expectation is one source line for the whole table, so the row's name is what identifies
    // a failure.
    for (const Case& c : cases) {
        EXPECT_EQ(S(c.expected), c.call()) << c.name;
    }
}

// Clearing the self field must make an otherwise good object unusable for the calls below. The
// digest is initialised first, so update and final have no missing init to complain of.
TEST(ToolkitObjectsTest, OverwrittenSelfPointersAreRejected) {
    Algorithm md5(Md5DigestInfo, nullptr);
    ASSERT_EQ(0, DigestInit(md5.p, nullptr, kToolkitChooser, nullptr));
    CAlgorithmObject* const pSaved = md5.p->self;
    md5.p->self = nullptr;
    unsigned char buffer[16];
    unsigned int n = 0;
    void* pValue = nullptr;
    // The self check has to come before the others. With self intact, EncryptInit on a digest
    // gives kWrongFamily and a second SetAlgorithmInfo gives kAlreadyConfigured; here both must
    // give kInvalidAlgorithm.
    const std::function<int()> calls[] = {
        [&] { return DigestInit(md5.p, nullptr, kToolkitChooser, nullptr); },
        [&] { return DigestUpdate(md5.p, buffer, 1, nullptr); },
        [&] { return DigestFinal(md5.p, buffer, &n, 16, nullptr); },
        [&] { return EncryptInit(md5.p, nullptr, kToolkitChooser, nullptr); },
        [&] { return SetAlgorithmInfo(md5.p, Md5DigestInfo, nullptr); },
        [&] { return GetAlgorithmInfo(&pValue, md5.p, Md5DigestBerInfo); },
        [&] { return EncodeInit(md5.p); },
        [&] { return SignInit(md5.p, nullptr, kToolkitChooser, nullptr); },
        [&] { return GenerateInit(md5.p, kToolkitChooser, nullptr); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(S(CryptoStatus::kInvalidAlgorithm), call());
    }
    // Destroy clears the pointer it is handed even when it refuses the object. A copy is passed so
    // that md5.p still reaches the object for the restore below.
    CAlgorithmObject* pCopy = md5.p;
    EXPECT_EQ(S(CryptoStatus::kInvalidAlgorithm), DestroyAlgorithmObject(&pCopy));
    EXPECT_EQ(nullptr, pCopy);
    // The holder's destructor calls DestroyAlgorithmObject, which would refuse the object as above
    // if self stayed null.
    md5.p->self = pSaved;

    const Bytes bytes(8, 1);
    CryptoItem item = Item(bytes);
    Key key(KeyBytesInfo, &item);
    CKeyObject* const pKeySelf = key.p->self;
    key.p->self = nullptr;
    EXPECT_EQ(S(CryptoStatus::kInvalidKey), GetKeyInfo(&pValue, key.p, KeyBytesInfo));
    // With self intact this would be the second setting of the key and give kKeyAlreadySet, so the
    // self check comes first here too.
    EXPECT_EQ(S(CryptoStatus::kInvalidKey), SetKeyInfo(key.p, KeyBytesInfo, &item));
    // The cipher object itself is valid, so the refusal must come from EncryptInit checking the
    // key it is given.
    Algorithm rc4(Rc4Info, nullptr);
    EXPECT_EQ(S(CryptoStatus::kInvalidKey), EncryptInit(rc4.p, key.p, kToolkitChooser, nullptr));
    CKeyObject* pKeyCopy = key.p;
    EXPECT_EQ(S(CryptoStatus::kInvalidKey), DestroyKeyObject(&pKeyCopy));
    // Restored for the same reason as the algorithm's: the Key destructor still has to destroy
    // this object.
    key.p->self = pKeySelf;
}

TEST(ToolkitObjectsTest, DerivedInfoIsCachedOnTheObject) {
    Algorithm md5(Md5DigestInfo, nullptr);
    void* pFirst = nullptr;
    void* pSecond = nullptr;
    ASSERT_EQ(0, GetAlgorithmInfo(&pFirst, md5.p, Md5DigestBerInfo));
    // Counted after the first request, which may add the derived form. The second request must
    // then return the same pointer and add no entry.
    const unsigned int nEntries = md5.p->info.count;
    ASSERT_EQ(0, GetAlgorithmInfo(&pSecond, md5.p, Md5DigestBerInfo));
    EXPECT_EQ(pFirst, pSecond);
    EXPECT_EQ(nEntries, md5.p->info.count);
    EXPECT_EQ("300c06082a864886f70d02050500", ToHex(ToBytes(static_cast<CryptoItem*>(pFirst))));
    // A base type cannot be derived from another configuration.
    void* pOther = nullptr;
    EXPECT_EQ(S(CryptoStatus::kWrongFamily), GetAlgorithmInfo(&pOther, md5.p, Md2DigestBerInfo));
}

// A DES key is 8 bytes, so 16 stored bytes cannot be read in that form, nor can they be read as an
// RSA public key. The last request shows that the failed conversions leave the original bytes
// readable.
TEST(ToolkitObjectsTest, KeyFormsOfTheWrongLength) {
    const Bytes sixteen(16, 0x33);
    CryptoItem item = Item(sixteen);
    Key key(KeyBytesInfo, &item);
    void* pValue = nullptr;
    EXPECT_EQ(S(CryptoStatus::kWrongKeyForm), GetKeyInfo(&pValue, key.p, DesKeyInfo));
    EXPECT_EQ(S(CryptoStatus::kWrongKeyForm), GetKeyInfo(&pValue, key.p, RsaPublicKeyInfo));
    ASSERT_EQ(0, GetKeyInfo(&pValue, key.p, KeyBytesInfo));
    EXPECT_EQ(sixteen, ToBytes(static_cast<CryptoItem*>(pValue)));
}

TEST(ToolkitObjectsTest, DigestFinalReportsTheLengthItNeeds) {
    Algorithm md5(Md5DigestInfo, nullptr);
    ASSERT_EQ(0, DigestInit(md5.p, nullptr, kToolkitChooser, nullptr));
    unsigned char digest[16];
    unsigned int n = 0;
    // The limit is one byte short of an MD5 digest. The refused call must still store the needed
    // length: n starts at 0 and has to become 16.
    EXPECT_EQ(S(CryptoStatus::kOutputTooSmall), DigestFinal(md5.p, digest, &n, 15, nullptr));
    EXPECT_EQ(16u, n);
}

// Fits a raw RSA private operation in the decrypt direction, but asks for a key form that an RSA
// key cannot supply.
const ChooserEntry kNeedsDesKey = {RsaPrivateRawInfo, 0, DesKeyInfo,
                                   &security::toolkit::kRsaPrivateMethod};
// Differs from the entry above only in the key form, which the test's key does have.
const ChooserEntry kNeedsComponents = {RsaPrivateRawInfo, 0, RsaKeyComponentsInfo,
                                       &security::toolkit::kRsaPrivateMethod};
// Differs from kNeedsComponents only in its second field, 1 instead of 0, which DecryptInit must
// not match.
const ChooserEntry kEncryptOnly = {RsaPrivateRawInfo, 1, RsaKeyComponentsInfo,
                                   &security::toolkit::kRsaPrivateMethod};
const ChooserEntry kMd5Only = {Md5DigestInfo, 0, nullptr, &security::toolkit::kMd5Method};
// A chooser is a list of entry pointers ended by nullptr. Here the walk has to go on past an entry
// whose key form fails and bind the next one.
const ChooserEntry* const kSecondBinds[] = {&kNeedsDesKey, &kNeedsComponents, nullptr};
// With nothing after the failing entry, the result is its kWrongKeyForm, not the kNoMethod of a
// list where no entry fits.
const ChooserEntry* const kFirstOnly[] = {&kNeedsDesKey, nullptr};
const ChooserEntry* const kWrongDirection[] = {&kEncryptOnly, nullptr};
const ChooserEntry* const kOtherKind[] = {&kMd5Only, nullptr};

TEST(ToolkitObjectsTest, ChooserWalk) {
    auto keys = ReadPkcs1File("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
    ASSERT_FALSE(keys.empty());
    Pkcs1Key& k = keys[0];
    // The items point into the byte strings of k and copy nothing, so keys has to outlive the
    // record.
    const RsaPrivateKeyRecord record = {Item(k.modulus),
                                        Item(k.publicExponent),
                                        Item(k.privateExponent),
                                        {Item(k.prime1), Item(k.prime2)},
                                        {Item(k.exponent1), Item(k.exponent2)},
                                        Item(k.coefficient)};
    Key key(RsaKeyComponentsInfo, &record);
    // The constructor only records the status of SetKeyInfo. Without this check a rejected key
    // would show up as wrong chooser results.
    ASSERT_EQ(0, key.status);
    struct Case {
        const char* name;
        AlgorithmChooser chooser;
        CryptoStatus expected;
    } cases[] = {
        {"second entry binds", kSecondBinds, CryptoStatus::kSuccess},
        {"only an entry whose key form is missing", kFirstOnly, CryptoStatus::kWrongKeyForm},
        {"only the other direction", kWrongDirection, CryptoStatus::kNoMethod},
        {"no entry of the kind", kOtherKind, CryptoStatus::kNoMethod},
        {"the SSL chooser", kSslChooser, CryptoStatus::kSuccess},
    };
    for (const Case& c : cases) {
        // A new algorithm object for each row keeps a method bound by one row from affecting the
        // next; the key is shared. The entries name RsaPrivateRawInfo although the object is
        // configured with RsaDecryptionInfo.
        Algorithm rsa(RsaDecryptionInfo, nullptr);
        EXPECT_EQ(S(c.expected), DecryptInit(rsa.p, key.p, c.chooser, nullptr)) << c.name;
    }
}

TEST(ToolkitObjectsTest, MethodLimits) {
    Algorithm rc4(Rc4Info, nullptr);
    // RC4 takes keys of 1 to 256 bytes, so these are the nearest lengths outside on either side.
    for (size_t nLength : {size_t{0}, size_t{257}}) {
        const Bytes bytes(nLength, 7);
        CryptoItem item = Item(bytes);
        Key key(KeyBytesInfo, &item);
        EXPECT_EQ(S(CryptoStatus::kBadKeyLength),
                  EncryptInit(rc4.p, key.p, kToolkitChooser, nullptr))
            << nLength;
    }
    const Bytes bytes(16, 7);
    CryptoItem item = Item(bytes);
    Key key(KeyBytesInfo, &item);
    // The object that refused two keys must still accept a good one.
    ASSERT_EQ(0, EncryptInit(rc4.p, key.p, kToolkitChooser, nullptr));
    unsigned char out[8];
    unsigned int n = 0;
    // RC4 output is as long as its input, so 16 bytes cannot go into a buffer of 8.
    EXPECT_EQ(S(CryptoStatus::kOutputTooSmall),
              EncryptUpdate(rc4.p, out, &n, 8, bytes.data(), 16, nullptr, nullptr));
    // The SSL chooser has RC4 in both directions, MD5 and the generator, nothing else.
    Algorithm decryptor(Rc4Info, nullptr);
    EXPECT_EQ(0, DecryptInit(decryptor.p, key.p, kSslChooser, nullptr));
    Algorithm md2(Md2DigestInfo, nullptr);
    EXPECT_EQ(S(CryptoStatus::kNoMethod), DigestInit(md2.p, nullptr, kSslChooser, nullptr));
}

// Both generators get the same fixed seed from the fixture, so equal output shows that nothing
// else, such as time or an address, enters the state. The 40 bytes run past a single 16-byte MD5
// digest.
TEST(ToolkitObjectsTest, RandomGeneratorThroughTheObject) {
    Random first;
    Random second;
    unsigned char a[40], b[40];
    ASSERT_EQ(0, GenerateRandomBytes(first.p, a, sizeof a, nullptr));
    ASSERT_EQ(0, GenerateRandomBytes(second.p, b, sizeof b, nullptr));
    EXPECT_EQ(ToHex(a, sizeof a), ToHex(b, sizeof b));
}

TEST(ToolkitObjectsTest, TrackedReallocationKeepsTheBytesAndReplacesTheBlock) {
    Algorithm object;
    void* pBlock = nullptr;
    ASSERT_EQ(0, security::toolkit::TrackedAlloc(&object.p->memory, &pBlock, 4));
    std::memcpy(pBlock, "abcd", 4);
    // The call replaces the pointer it is given. After it, pBlock may name a released block and
    // must not be used.
    void* pGrown = pBlock;
    ASSERT_EQ(0, security::toolkit::TrackedRealloc(&object.p->memory, &pGrown, 4096));
    EXPECT_EQ(0, std::memcmp(pGrown, "abcd", 4));
    security::toolkit::TrackedFree(&object.p->memory, &pGrown);
    EXPECT_EQ(nullptr, pGrown);
}

}  // namespace
