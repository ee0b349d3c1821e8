// Private keys protected with a password: every row of the password table both ways, the
// salt taken from the digest with one iteration, openssl opening ours and ours opening
// openssl's, and the refusals.
#include "crypto/key_protection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/der_pieces.h"
#include "crypto/digest_operations.h"
#include "tests/crypto/crypto_oracle.h"
#include "tests/crypto/toolkit_fixture.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromText;
using crypto_test::OpenSsl;
using crypto_test::TempDirectory;
using security::certs::DerElement;
using security::certs::ReadDerElement;

// OpenSSL 3 keeps single DES in its legacy provider. Once a provider is named on the command line
// the default one is no longer loaded by itself, so both are listed.
const std::vector<std::string> kLegacy = {"-provider", "legacy", "-provider", "default"};

std::vector<std::string> With(std::vector<std::string> args) {
    args.insert(args.end(), kLegacy.begin(), kLegacy.end());
    return args;
}

// A 512-bit PrivateKeyInfo made by openssl, once per process.
const Bytes& OpensslKey() {
    // The lambda runs on the first call only, so the tests here work with the same key. Its steps
    // use EXPECT because it returns a value.
    static const Bytes key = [] {
        TempDirectory dir;
        EXPECT_TRUE(OpenSsl(dir, {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:512",
                                  "-out", dir.File("key.pem")}));
        EXPECT_TRUE(OpenSsl(dir, {"pkcs8", "-topk8", "-nocrypt", "-in", dir.File("key.pem"),
                                  "-outform", "DER", "-out", dir.File("key.der")}));
        return dir.Read("key.der");
    }();
    return key;
}

// nCapacity is only what the callee is told; the buffer keeps its full size, so a test can claim a
// small one without risking an overrun. The result is cut to the reported length, which starts at
// 0, and the status goes out through pnStatus for the caller to check.
Bytes Protect(const Bytes& key, const std::string& password, unsigned int nAlgorithm, int* pnStatus,
              unsigned int nCapacity = kProtectedKeyCapacity) {
    Bytes out(kProtectedKeyCapacity);
    unsigned int nOut = 0;
    const Bytes pass = FromText(password);
    *pnStatus = ProtectPrivateKey(out.data(), &nOut, nCapacity, key.data(),
                                  static_cast<unsigned int>(key.size()), pass.data(),
                                  static_cast<unsigned int>(pass.size()), nAlgorithm, nullptr);
    out.resize(nOut);
    return out;
}

// The counterpart of Protect, with the same split between the real buffer of 2048 bytes and the
// claimed capacity.
Bytes Unprotect(const Bytes& protectedKey, const std::string& password, int* pnStatus,
                unsigned int nCapacity = 2048) {
    Bytes out(2048);
    unsigned int nOut = 0;
    const Bytes pass = FromText(password);
    *pnStatus = UnprotectPrivateKey(out.data(), &nOut, nCapacity, protectedKey.data(),
                                    static_cast<unsigned int>(protectedKey.size()), pass.data(),
                                    static_cast<unsigned int>(pass.size()), nullptr);
    out.resize(nOut);
    return out;
}

// The salt and iteration count of a protected form's PBEParameter.
void ReadParameters(const Bytes& protectedKey, Bytes* pSalt, Bytes* pIterations) {
    // Walks down the DER: the outer SEQUENCE, the algorithm identifier, then past the object
    // identifier into the parameters. Each read moves p past the element, and setting p to an
    // element's contents goes one level down. A failed ASSERT returns early and leaves the outputs
    // as they were.
    DerElement whole{}, algorithm{}, oid{}, parameters{}, salt{}, iterations{};
    const unsigned char* p = protectedKey.data();
    ASSERT_TRUE(ReadDerElement(&p, p + protectedKey.size(), &whole));
    p = whole.contents;
    ASSERT_TRUE(ReadDerElement(&p, whole.contents + whole.contentsLength, &algorithm));
    p = algorithm.contents;
    const unsigned char* const pEnd = algorithm.contents + algorithm.contentsLength;
    ASSERT_TRUE(ReadDerElement(&p, pEnd, &oid));
    ASSERT_TRUE(ReadDerElement(&p, pEnd, &parameters));
    p = parameters.contents;
    const unsigned char* const qEnd = parameters.contents + parameters.contentsLength;
    ASSERT_TRUE(ReadDerElement(&p, qEnd, &salt));
    ASSERT_TRUE(ReadDerElement(&p, qEnd, &iterations));
    if (p != qEnd) {  // the RC2 rows name their effective key bits first
        // With three elements the first read took the key bits and the second the salt, so the
        // salt moves over and the count is read last.
        salt = iterations;
        ASSERT_TRUE(ReadDerElement(&p, qEnd, &iterations));
    }
    pSalt->assign(salt.contents, salt.contents + salt.contentsLength);
    pIterations->assign(iterations.contents, iterations.contents + iterations.contentsLength);
}

// Rebuilds the expected salt outside ProtectPrivateKey, then opens the form with the toolkit and,
// where the row allows it, with openssl.
TEST(KeyProtection, EveryRowProtectsWithTheDigestSaltAndOpensslOpensIt) {
    const Bytes& key = OpensslKey();
    const std::string password = "a password of the test";
    // openssl's libcrypto has no MD2, and the toolkit's RC2 identifiers carry the effective key
    // bits among the PBE parameters, which openssl does not read: the MD2 rows' salt is checked
    // against our own MD2, and only the DES rows with MD5 go through openssl.
    const struct {
        unsigned int number;
        unsigned int digest;
        bool bOpenssl;
    } rows[] = {{1, 5, true}, {2, 2, false}, {3, 5, false}, {4, 2, false}, {0x31, 5, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.number);
        int nStatus = -1;
        const Bytes ours = Protect(key, password, row.number, &nStatus);
        ASSERT_EQ(0, nStatus);
        // Nothing random goes in: the salt comes from the key and the password, so equal input
        // gives equal bytes.
        EXPECT_EQ(ours, Protect(key, password, row.number, &nStatus)) << "the same every time";
        Bytes salt, iterations;
        ReadParameters(ours, &salt, &iterations);
        // The salt is the first 8 of the 16 digest bytes over the plain key followed by the
        // password, in that order.
        Bytes salted = key;
        const Bytes pass = FromText(password);
        salted.insert(salted.end(), pass.begin(), pass.end());
        Bytes digest(16);
        if (row.digest == 5) {
            digest = crypto_test::OracleDigest("MD5", salted);
        } else {
            unsigned int nDigest = 0;
            ASSERT_EQ(0, DigestOnce(2, salted.data(), static_cast<unsigned int>(salted.size()),
                                    digest.data(), &nDigest, 16, nullptr));
        }
        EXPECT_EQ(Bytes(digest.begin(), digest.begin() + 8), salt);
        // The contents of the INTEGER are the single byte 1, for one iteration.
        EXPECT_EQ(Bytes{1}, iterations);

        EXPECT_EQ(key, Unprotect(ours, password, &nStatus));
        EXPECT_EQ(0, nStatus);
        if (!row.bOpenssl) {
            continue;
        }
        TempDirectory dir;
        dir.Write("ours.der", ours);
        ASSERT_TRUE(OpenSsl(dir, With({"pkcs8", "-inform", "DER", "-in", dir.File("ours.der"),
                                       "-passin", "pass:" + password, "-outform", "DER", "-out",
                                       dir.File("opened-traditional.der")})));
        // The second run rewrites the opened key as a PrivateKeyInfo, whatever form the first run
        // wrote, so that it can be compared byte for byte with the original.
        ASSERT_TRUE(OpenSsl(dir, {"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-in",
                                  dir.File("opened-traditional.der"), "-outform", "DER", "-out",
                                  dir.File("opened.der")}));
        EXPECT_EQ(key, dir.Read("opened.der"));
    }
}

// The other direction: openssl chooses its own salt and iteration count, so opening has to take
// both from the parameters and cannot rely on the digest salt or the single iteration of our own
// forms.
TEST(KeyProtection, OpensslProtectedKeysOpen) {
    const Bytes& key = OpensslKey();
    for (const char* scheme : {"PBE-MD5-DES"}) {  // MD2 is not in libcrypto
        SCOPED_TRACE(scheme);
        TempDirectory dir;
        dir.Write("key.der", key);
        ASSERT_TRUE(OpenSsl(dir, With({"pkcs8", "-topk8", "-v1", scheme, "-inform", "DER", "-in",
                                       dir.File("key.der"), "-outform", "DER", "-out",
                                       dir.File("theirs.der"), "-passout", "pass:open"})));
        int nStatus = -1;
        EXPECT_EQ(key, Unprotect(dir.Read("theirs.der"), "open", &nStatus));
        EXPECT_EQ(0, nStatus);
    }
}

TEST(KeyProtection, Refusals) {
    const Bytes& key = OpensslKey();
    int nStatus = 0;
    // None of these numbers has a row in the password table, and each must give 307.
    for (unsigned int nNumber : {0u, 5u, 0x10u}) {
        Protect(key, "pw", nNumber, &nStatus);
        EXPECT_EQ(307, nStatus) << nNumber;
    }
    // The number is valid, but 100 bytes are too few for the protected form of a 512-bit key.
    Protect(key, "pw", 1, &nStatus, 100);
    EXPECT_EQ(301, nStatus);

    const Bytes ours = Protect(key, "pw", 1, &nStatus);
    ASSERT_EQ(0, nStatus);
    // The form itself is intact, so the wrong password shows only in what the decryption yields,
    // and the status is 305.
    Unprotect(ours, "wrong", &nStatus);
    EXPECT_EQ(305, nStatus);
    // The encrypted data one block short: whatever its last block decrypts to, the key inside
    // is cut short.
    DerElement whole{}, algorithm{}, data{};
    const unsigned char* p = ours.data();
    ASSERT_TRUE(ReadDerElement(&p, p + ours.size(), &whole));
    p = whole.contents;
    const unsigned char* const pEnd = whole.contents + whole.contentsLength;
    ASSERT_TRUE(ReadDerElement(&p, pEnd, &algorithm));
    ASSERT_TRUE(ReadDerElement(&p, pEnd, &data));
    // The algorithm identifier is copied whole, header included, so the salt and the count stay
    // right.
    Bytes contents(algorithm.start, algorithm.start + algorithm.length);
    // Taking off 8 bytes, one cipher block, keeps the length a multiple of the block size.
    // AppendElement writes new lengths for the OCTET STRING and the SEQUENCE around it, so the
    // outer DER is well formed and the failure is 305 from the inside, not 266.
    security::certs::AppendElement(&contents, 0x04, data.contents, data.contentsLength - 8);
    Bytes damaged;
    security::certs::AppendElement(&damaged, 0x30, contents);
    Unprotect(damaged, "pw", &nStatus);
    EXPECT_EQ(305, nStatus);
    // The password is right and the form whole, so only the claimed capacity of 10 bytes stands in
    // the way.
    Unprotect(ours, "pw", &nStatus, 10);
    EXPECT_EQ(301, nStatus);
    // With the last byte gone the outer length reaches past the input, so the form cannot be
    // parsed and gives 266.
    Unprotect(Bytes(ours.begin(), ours.end() - 1), "pw", &nStatus);
    EXPECT_EQ(266, nStatus);
    Unprotect(key, "pw", &nStatus);
    EXPECT_EQ(266, nStatus) << "a plain PrivateKeyInfo is not a protected one";
    // Another algorithm in the identifier: pbeWithMD5AndDES-CBC (1.2.840.113549.1.5.3) made
    // PBES2 (1.2.840.113549.1.5.13).
    Bytes foreign = ours;
    // Tag 06, length 09 and nine bytes of identifier make 11 bytes, so offset 10 is the last part.
    // Changing it from 03 to 0D keeps the length, and the DER around it stays valid.
    const Bytes oid = crypto_test::FromHex("06092a864886f70d010503");
    const auto at = std::search(foreign.begin(), foreign.end(), oid.begin(), oid.end());
    // Must hold before the write below, which would otherwise go past the end of the buffer.
    ASSERT_NE(at, foreign.end());
    *(at + 10) = 0x0D;
    Unprotect(foreign, "pw", &nStatus);
    // An unknown algorithm inside the form gives the same 307 as an unknown number passed to
    // Protect.
    EXPECT_EQ(307, nStatus);
}

}  // namespace
