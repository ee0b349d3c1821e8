/*
 * Generates RSA key pairs with certificate requests and checks them with the openssl program and
 * with the toolkit's own verification. MakeName builds the subject, SeededRandom supplies the
 * random handle, and Generate runs the generator with a sink and a printable stream that both
 * store into one Received. The tests then read that Received: its text, wrapped by Armour, becomes
 * a PEM request, and its key bytes go to openssl or back into SetKeyInfo. Name and attribute
 * handles have to live through the Generate call, and the tests destroy them afterwards.
 */
#include "crypto/cert_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/attribute_set.h"
#include "crypto/cert_operations.h"
#include "crypto/der_pieces.h"
#include "crypto/info_types.h"
#include "crypto/name_object.h"
#include "tests/crypto/toolkit_fixture.h"

namespace {

using crypto_test::Bytes;

// A random handle with its 256 seed bytes.
struct SeededRandom {
    // 256 bytes are enough for output to start, and one fewer leaves the generator refusing with
    // 297. The checks are EXPECT because gtest's ASSERT macros return from the function and cannot
    // be used in a constructor.
    explicit SeededRandom(unsigned int nSeed = 256) {
        EXPECT_EQ(0, CreateRandomGenerator(&p));
        const Bytes seed(nSeed, 0xA5);
        EXPECT_EQ(0, SeedRandomGenerator(p, seed.data(), nSeed, nullptr));
    }
    ~SeededRandom() { DestroyRandomGenerator(&p); }
    // Copies are ruled out because two objects would destroy the same handle.
    SeededRandom(const SeededRandom&) = delete;
    SeededRandom& operator=(const SeededRandom&) = delete;
    CCertHandle* p = nullptr;
};

// What the sink and the printable stream received.
struct Received {
    // Equal byte for byte to the DER that openssl writes for the public half of the private key.
    Bytes publicKey;
    // The plain DER key, or its protected form when Generate is given a password.
    Bytes privateKey;
    // The request's lines, each ended by a newline, without the BEGIN and END lines.
    std::string text;
    int sinkCalls = 0;
    // What Receive returns; with 1 here the generation fails with 275.
    int sinkResult = 0;
};

// Copies both keys into vectors so that the tests can use them after the generator has returned.
// The bytes are stored and the call is counted even when the result is a refusal.
int Receive(const unsigned char* pPublic, unsigned int nPublic, const unsigned char* pPrivate,
            unsigned int nPrivate, void* pUser) {
    auto* pReceived = static_cast<Received*>(pUser);
    ++pReceived->sinkCalls;
    pReceived->publicKey.assign(pPublic, pPublic + nPublic);
    pReceived->privateKey.assign(pPrivate, pPrivate + nPrivate);
    return pReceived->sinkResult;
}

// Adds the newline itself. Armour depends on it: without the last one the END line would not start
// on a line of its own.
int WriteLine(const char* pLine, void* pUser) {
    static_cast<Received*>(pUser)->text += std::string(pLine) + "\n";
    return 0;
}

struct NameField {
    // Index into kKnownNameAttributes. Rows 0 to 5 come out in openssl's subject as C, O, OU, ST,
    // L and CN.
    int row;
    const char* value;
    // 1 opens a new relative name, 0 joins the attribute to the one before. C with 1, O with 0 and
    // CN with 1 print as "CN=www,O=Org+C=US".
    int newRdn;
};

// The caller owns the returned handle and ends it with DestroyNameObject. An empty list gives a
// name without attributes, though RefusedRequests creates its empty name directly.
CCertHandle* MakeName(std::initializer_list<NameField> fields) {
    CCertHandle* pName = nullptr;
    EXPECT_EQ(0, CreateNameObject(&pName, nullptr));
    for (const NameField& field : fields) {
        const KnownNameAttribute& row = kKnownNameAttributes[field.row];
        EXPECT_EQ(0, AddNameAttribute(nullptr, pName, row.oid, row.oidLength, kPrintableStringTag,
                                      reinterpret_cast<const unsigned char*>(field.value),
                                      static_cast<unsigned int>(std::strlen(field.value)),
                                      field.newRdn, nullptr));
    }
    return pName;
}

// Runs one complete request and returns the first status that is not 0, from the generation or
// from finishing the stream. The defaults ask for a 512-bit key, no attributes and no password, so
// a test names just what it varies.
int Generate(Received* pReceived, CCertHandle* pName, CCertHandle* pRandom,
             unsigned int nModulus = 512, unsigned int nVersion = 0, unsigned int nExponent = 0,
             CCertHandle* pAttributes = nullptr, const char* pszPassword = nullptr,
             unsigned int nPasswordAlgorithm = 0) {
    PrintableLineIo io{};
    io.writeLine = WriteLine;
    io.pUserData = pReceived;
    CPrintableWriter stream{};
    InitPrintableWriter(&stream, &io);
    KeyPairSink sink{};
    sink.receive = Receive;
    sink.pUserData = pReceived;
    // Without a password the pointer is null and the length 0, and the sink then gets a key that
    // openssl reads without a password.
    int nStatus = GenerateKeyAndCertificateRequest(
        &stream, nullptr, nullptr, pName, nVersion, 7, nModulus, nExponent, pAttributes,
        reinterpret_cast<const unsigned char*>(pszPassword),
        pszPassword ? std::strlen(pszPassword) : 0, nPasswordAlgorithm, pRandom, &sink, nullptr,
        nullptr);
    // The stream is finished only after a successful generation, so a failure status is returned
    // as it came and is not replaced by the writer's.
    if (nStatus == 0) {
        nStatus = FinishPrintableWriter(&stream);
    }
    // Reached on success and on failure, so the writer is released either way.
    ReleasePrintableWriter(&stream);
    return nStatus;
}

// With 255 seed bytes one more is needed, and both direct output and a whole request stop with
// 297. A single further byte is enough to make output work.
TEST(CertRequest, SeedIsWantedFirst) {
    SeededRandom random(255);
    unsigned int nNeeded = 0;
    EXPECT_EQ(0, GetRandomSeedNeeded(&nNeeded, random.p, nullptr));
    EXPECT_EQ(1U, nNeeded);
    unsigned char out[8];
    EXPECT_EQ(297, GenerateRandomOutput(out, sizeof(out), random.p, nullptr));
    CCertHandle* pName = MakeName({{0, "US", 1}});
    Received received;
    EXPECT_EQ(297, Generate(&received, pName, random.p));
    // The missing seed is noticed before any key reaches the sink.
    EXPECT_EQ(0, received.sinkCalls);
    const unsigned char one = 1;
    EXPECT_EQ(0, SeedRandomGenerator(random.p, &one, 1, nullptr));
    EXPECT_EQ(0, GenerateRandomOutput(out, sizeof(out), random.p, nullptr));
    // A name handle in place of the random handle gives 315 and not 297, so the kind of handle is
    // told apart from a missing seed.
    EXPECT_EQ(315, GenerateRandomOutput(out, sizeof(out), pName, nullptr));
    DestroyNameObject(&pName, nullptr);
}

TEST(CertRequest, RefusedRequests) {
    SeededRandom random;
    CCertHandle* pName = MakeName({{0, "US", 1}});
    CCertHandle* pEmpty = nullptr;
    ASSERT_EQ(0, CreateNameObject(&pEmpty, nullptr));
    // Each row departs in one point from a request that succeeds (a filled name, 512 bits, version
    // 0, sink result 0), so each status belongs to one cause.
    const struct {
        CCertHandle* name;
        unsigned int modulus;
        unsigned int version;
        int sinkResult;
        int status;
    } cases[] = {
        {pName, 2048, 0, 0, 295},
        {pName, 512, 1, 0, 321},
        {pEmpty, 512, 0, 0, 296},
        {pName, 512, 0, 1, 275},
    };
    for (const auto& c : cases) {
        Received received;
        received.sinkResult = c.sinkResult;
        EXPECT_EQ(c.status, Generate(&received, c.name, random.p, c.modulus, c.version));
        // Only the 275 row gets as far as the sink; the other three are refused before keys are
        // handed out.
        EXPECT_EQ(c.status == 275 ? 1 : 0, received.sinkCalls) << c.status;
        // In the 275 row this also fixes the order: the keys are offered to the sink before any
        // request line is written, so a sink that refuses leaves no request behind.
        EXPECT_TRUE(received.text.empty()) << "nothing is written on failure";
    }
    DestroyNameObject(&pEmpty, nullptr);
    DestroyNameObject(&pName, nullptr);
}

// The body has to end with a newline already, as WriteLine's text does.
std::string Armour(const std::string& label, const std::string& body) {
    return "-----BEGIN " + label + "-----\n" + body + "-----END " + label + "-----\n";
}

// Requests that openssl verifies, with the subject typed as given.
TEST(CertRequest, OpensslVerifiesTheRequests) {
    // RFC2253 output lists the relative names in reverse, so C, added first, stands last in each
    // expected subject.
    const struct {
        std::initializer_list<NameField> fields;
        unsigned int modulus;
        unsigned int exponent;
        const char* subject;
    } cases[] = {
        {{{0, "US", 1}}, 512, 0, "C=US"},
        {{{0, "US", 1},
          {1, "Example Org", 1},
          {2, "Web", 1},
          {3, "California", 1},
          {4, "Town", 1},
          {5, "www.example.com", 1}},
         1024,
         1,
         "CN=www.example.com,L=Town,ST=California,OU=Web,O=Example Org,C=US"},
        {{{0, "US", 1}, {1, "Org", 0}, {5, "www", 1}}, 512, 0, "CN=www,O=Org+C=US"},
    };
    for (const auto& c : cases) {
        SeededRandom random;
        CCertHandle* pName = MakeName(c.fields);
        Received received;
        ASSERT_EQ(0, Generate(&received, pName, random.p, c.modulus, 0, c.exponent));
        DestroyNameObject(&pName, nullptr);
        EXPECT_EQ(1, received.sinkCalls);
        crypto_test::TempDirectory dir;
        const std::string request = Armour("CERTIFICATE REQUEST", received.text);
        dir.Write("req.pem", Bytes(request.begin(), request.end()));
        // The -verify option checks the request's signature with the public key inside the
        // request, so no other key is needed here.
        ASSERT_TRUE(crypto_test::OpenSsl(dir, {"req", "-in", dir.File("req.pem"), "-verify",
                                               "-noout", "-subject", "-nameopt", "RFC2253"}));
        // What openssl printed is read back from the file "out" in the same directory.
        const Bytes out = dir.Read("out");
        // A substring search, because openssl prints a label of its own before the subject.
        EXPECT_NE(std::string::npos, std::string(out.begin(), out.end()).find(c.subject))
            << std::string(out.begin(), out.end());
        // The private key passes openssl's check; the public key is what openssl derives.
        dir.Write("key.der", received.privateKey);
        ASSERT_TRUE(crypto_test::OpenSsl(
            dir, {"rsa", "-inform", "DER", "-in", dir.File("key.der"), "-check", "-noout"}));
        ASSERT_TRUE(
            crypto_test::OpenSsl(dir, {"pkey", "-inform", "DER", "-in", dir.File("key.der"),
                                       "-pubout", "-outform", "DER", "-out", dir.File("pub.der")}));
        EXPECT_EQ(dir.Read("pub.der"), received.publicKey);
    }
}

// With an attribute set its contents are the request's [0] attributes.
TEST(CertRequest, RequestWithAttributes) {
    SeededRandom random;
    CCertHandle* pName = MakeName({{0, "US", 1}, {5, "www", 1}});
    CCertHandle* pSet = nullptr;
    ASSERT_EQ(0, CreateAttributeSet(&pSet, nullptr));
    // The contents bytes of the object identifier that openssl shows as challengePassword, without
    // tag and length.
    const unsigned char kChallenge[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x07};
    const unsigned char kWord[] = "opensesame";
    // The length 10 leaves out the terminating zero of the literal, which would otherwise become
    // part of the attribute's value.
    ASSERT_EQ(0,
              AddTypedAttributeValue(pSet, kChallenge, 9, kPrintableStringTag, kWord, 10, nullptr));
    Received received;
    ASSERT_EQ(0, Generate(&received, pName, random.p, 512, 0, 0, pSet));
    crypto_test::TempDirectory dir;
    const std::string request = Armour("CERTIFICATE REQUEST", received.text);
    dir.Write("req.pem", Bytes(request.begin(), request.end()));
    ASSERT_TRUE(crypto_test::OpenSsl(
        dir, {"req", "-in", dir.File("req.pem"), "-verify", "-noout", "-text"}));
    const Bytes out = dir.Read("out");
    const std::string text(out.begin(), out.end());
    EXPECT_NE(std::string::npos, text.find("challengePassword")) << text;
    EXPECT_NE(std::string::npos, text.find("opensesame")) << text;
    // An invalid set handle is refused before anything is handed out.
    Received refused;
    // The name handle stands in for the attribute set, a handle of the wrong kind, and gives 258.
    EXPECT_EQ(258, Generate(&refused, pName, random.p, 512, 0, 0, pName));
    EXPECT_EQ(0, refused.sinkCalls);
    DestroyAttributeSet(&pSet, nullptr);
    DestroyNameObject(&pName, nullptr);
}

// With a password the sink receives the key protected; openssl opens it with that password.
TEST(CertRequest, APasswordProtectsTheKeyTheSinkReceives) {
    SeededRandom random;
    CCertHandle* pName = MakeName({{0, "US", 1}});
    Received refused;
    // Password algorithm 7 is refused with 307 before the sink is called; algorithm 1 below is
    // accepted.
    EXPECT_EQ(307, Generate(&refused, pName, random.p, 512, 0, 0, nullptr, "pw", 7));
    EXPECT_EQ(0, refused.sinkCalls);
    EXPECT_TRUE(refused.text.empty());
    Received received;
    ASSERT_EQ(0, Generate(&received, pName, random.p, 512, 0, 0, nullptr, "the password", 1));
    DestroyNameObject(&pName, nullptr);
    crypto_test::TempDirectory dir;
    dir.Write("protected.der", received.privateKey);
    // Naming one provider stops openssl from loading the default one by itself, so both are named.
    ASSERT_TRUE(crypto_test::OpenSsl(
        dir, {"pkey", "-inform", "DER", "-in", dir.File("protected.der"), "-passin",
              "pass:the password", "-pubout", "-outform", "DER", "-out", dir.File("pub.der"),
              "-provider", "legacy", "-provider", "default"}));
    // The public half derived from the opened key must equal the one the sink got, which shows
    // that the protected bytes hold the matching private key.
    EXPECT_EQ(dir.Read("pub.der"), received.publicKey);
}

// Our own requests and keys through the layer's verification and key checks.
TEST(CertRequest, VerifyAndMatchKeys) {
    SeededRandom random;
    CCertHandle* pName = MakeName({{0, "US", 1}});
    Received first;
    Received second;
    // Both requests draw on the same random handle without a new seed and must still get different
    // keys, or the 311 at the end could not come up.
    ASSERT_EQ(0, Generate(&first, pName, random.p));
    ASSERT_EQ(0, Generate(&second, pName, random.p));
    DestroyNameObject(&pName, nullptr);

    // The request's DER through openssl, then its three parts.
    crypto_test::TempDirectory dir;
    const std::string request = Armour("CERTIFICATE REQUEST", first.text);
    dir.Write("req.pem", Bytes(request.begin(), request.end()));
    ASSERT_TRUE(crypto_test::OpenSsl(
        dir, {"req", "-in", dir.File("req.pem"), "-outform", "DER", "-out", dir.File("req.der")}));
    const Bytes der = dir.Read("req.der");
    using security::certs::DerElement;
    using security::certs::ReadDerElement;
    const unsigned char* p = der.data();
    DerElement whole{}, info{}, algorithm{}, signature{};
    ASSERT_TRUE(ReadDerElement(&p, der.data() + der.size(), &whole));
    // The outer element's contents are the signed info, the algorithm and the signature in that
    // order. Each read moves q on to the next element, so the three reads cannot be swapped.
    const unsigned char* q = whole.contents;
    const unsigned char* const qEnd = q + whole.contentsLength;
    ASSERT_TRUE(ReadDerElement(&q, qEnd, &info));
    ASSERT_TRUE(ReadDerElement(&q, qEnd, &algorithm));
    ASSERT_TRUE(ReadDerElement(&q, qEnd, &signature));
    ASSERT_EQ(0xA0, info.start[info.length - 2]) << "the empty [0] attributes end the info";
    ASSERT_EQ(0x00, info.start[info.length - 1]);

    crypto_test::Key publicKey;
    CryptoItem publicItem = crypto_test::Item(first.publicKey);
    ASSERT_EQ(0, SetKeyInfo(publicKey.p, RsaPublicKeyBerInfo, &publicItem));
    // The signature covers the info element with its tag and length, so the copy begins at start
    // and not at contents.
    Bytes signedPart(info.start, info.start + info.length);
    const CryptoItem algorithmId = {const_cast<unsigned char*>(algorithm.start), algorithm.length};
    // The signature is a BIT STRING whose first contents byte counts the unused bits. That byte is
    // skipped: for a 512-bit key 65 contents bytes leave a signature of 64. The count is passed
    // separately, which lets a test give a wrong one.
    auto verify = [&](const Bytes& data, unsigned int nUnused) {
        return VerifySignedData(data.data(), static_cast<unsigned int>(data.size()), &algorithmId,
                                signature.contents + 1, signature.contentsLength - 1, nUnused,
                                publicKey.p, nullptr);
    };
    EXPECT_EQ(0, verify(signedPart, 0));
    // One unused bit is refused with 257 even though data and signature match.
    EXPECT_EQ(257, verify(signedPart, 1));
    // One flipped bit in the middle of the signed data is enough to fail the verification.
    signedPart[signedPart.size() / 2] ^= 0x01;
    EXPECT_EQ(257, verify(signedPart, 0));
    const Bytes digestId = crypto_test::FromHex("300c06082a864886f70d02050500");
    const CryptoItem notSignature = crypto_test::Item(digestId);
    // An identifier that names no signature algorithm gets 317, distinct from the 257 of a
    // signature that does not verify.
    EXPECT_EQ(317, VerifySignedData(signedPart.data(), 4, &notSignature, signature.contents + 1,
                                    signature.contentsLength - 1, 0, publicKey.p, nullptr));

    unsigned int nBits = 0;
    ASSERT_EQ(0, GetPublicKeySize(&nBits, publicKey.p, nullptr));
    EXPECT_EQ(512U, nBits);
    crypto_test::Key ownKey;
    crypto_test::Key foreignKey;
    CryptoItem ownItem = crypto_test::Item(first.privateKey);
    CryptoItem foreignItem = crypto_test::Item(second.privateKey);
    ASSERT_EQ(0, SetKeyInfo(ownKey.p, RsaPrivateKeyInfo, &ownItem));
    ASSERT_EQ(0, SetKeyInfo(foreignKey.p, RsaPrivateKeyInfo, &foreignItem));
    EXPECT_EQ(0, CheckKeysBelongTogether(ownKey.p, publicKey.p, nullptr));
    // The second request's private key against the first one's public key: both are valid keys,
    // but they are not a pair.
    EXPECT_EQ(311, CheckKeysBelongTogether(foreignKey.p, publicKey.p, nullptr));
}

}  // namespace
