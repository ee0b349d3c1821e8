/*
 * Exercises the RSA block primitives and the key-pair generator directly, below the algorithm
 * objects, against the PKCS #1 vector files and libcrypto. Keys become records that borrow their
 * buffers, contexts are initialised from the records, and whole blocks with hand-built padding
 * pass through update and final. Update takes whole blocks and buffers the rest, so a final that
 * finds a partial block reports it. Generated keys are checked by arithmetic, by libcrypto's key
 * check and by a round trip through the same primitives. Statuses are compared as plain numbers.
 */
#include "crypto/rsa.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <string>
#include <thread>

#include "tests/crypto/crypto_oracle.h"

namespace {

using crypto_test::BnCtxPtr;
using crypto_test::BnFromBytes;
using crypto_test::BnPtr;
using crypto_test::Bytes;
using crypto_test::Pkcs1Key;
using crypto_test::ToHex;

// The item borrows the buffer: resizing or destroying b leaves it dangling. The parameter is
// non-const because the item holds a writable pointer.
CryptoItem Item(Bytes& b) {
    return CryptoItem{b.data(), static_cast<unsigned int>(b.size())};
}

// The record of a vector-file key; the items point into the key.
RsaPrivateKeyRecord PrivateRecord(Pkcs1Key& k) {
    // The order carries meaning for the CRT: exponent1 goes with prime1, exponent2 with prime2,
    // and the coefficient is the inverse of prime2 modulo prime1.
    return RsaPrivateKeyRecord{Item(k.modulus),
                               Item(k.publicExponent),
                               Item(k.privateExponent),
                               {Item(k.prime1), Item(k.prime2)},
                               {Item(k.exponent1), Item(k.exponent2)},
                               Item(k.coefficient)};
}

// Borrows from the key in the same way, so the key has to outlive the record.
RsaPublicKeyRecord PublicRecord(Pkcs1Key& k) {
    return RsaPublicKeyRecord{Item(k.modulus), Item(k.publicExponent)};
}

// Runs one input through the private operation and returns what was written. Without pStatus it
// expects success from both update and final. With pStatus it hands the update's status to the
// caller and skips the final, so failures can be examined and worker code can count errors itself.
Bytes Private(RsaPrivateContext* pContext, const Bytes& input, int* pStatus = nullptr) {
    Bytes out(input.size() + 128, 0xEE);
    unsigned int n = 0;
    const int nStatus =
        RsaPrivateUpdate(pContext, out.data(), &n, static_cast<unsigned int>(out.size()),
                         input.data(), static_cast<unsigned int>(input.size()), nullptr);
    if (pStatus) {
        *pStatus = nStatus;
    } else {
        EXPECT_EQ(0, nStatus);
        EXPECT_EQ(0, RsaPrivateFinal(pContext));
    }
    // The count starts at 0, so an update that writes nothing yields an empty result instead of
    // the 0xEE filling.
    out.resize(n);
    return out;
}

// Counterpart for the public operation, always expecting success. The input has to be a whole
// number of blocks, as otherwise the final would report the buffered remainder.
Bytes Public(RsaPublicContext* pContext, const Bytes& input) {
    Bytes out(input.size() + 128);
    unsigned int n = 0;
    EXPECT_EQ(0, RsaPublicUpdate(pContext, out.data(), &n, static_cast<unsigned int>(out.size()),
                                 input.data(), static_cast<unsigned int>(input.size()), nullptr));
    EXPECT_EQ(0, RsaPublicFinal(pContext));
    out.resize(n);
    return out;
}

TEST(RsaTest, Pkcs1EncryptionVectors) {
    auto keys = crypto_test::ReadPkcs1File("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
    ASSERT_EQ(15u, keys.size());
    int nExamples = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        Pkcs1Key& key = keys[i];
        const RsaPrivateKeyRecord privateRecord = PrivateRecord(key);
        const RsaPublicKeyRecord publicRecord = PublicRecord(key);
        RsaPrivateContext privateContext;
        RsaPublicContext publicContext;
        if (i >= 6) {  // 1025 to 2048 bits
            // Status 7 is the refusal of a modulus size. Private and public init both apply the
            // limit, so neither direction accepts these keys.
            EXPECT_EQ(7, RsaPrivateInit(&privateContext, &privateRecord)) << "key " << i + 1;
            EXPECT_EQ(7, RsaPublicInit(&publicContext, &publicRecord)) << "key " << i + 1;
            continue;
        }
        ASSERT_EQ(0, RsaPrivateInit(&privateContext, &privateRecord)) << "key " << i + 1;
        ASSERT_EQ(0, RsaPublicInit(&publicContext, &publicRecord));
        ASSERT_EQ(128u, privateContext.blockLength);
        ASSERT_EQ(20u, key.examples.size());
        for (auto& example : key.examples) {
            // Rebuilds the padded block as 00 02, seed, 00, message. The seed in the file is the
            // random padding that was used, so encryption becomes repeatable and the public
            // direction can be compared too.
            Bytes block = {0x00, 0x02};
            block.insert(block.end(), example["Seed"].begin(), example["Seed"].end());
            block.push_back(0x00);
            block.insert(block.end(), example["Message"].begin(), example["Message"].end());
            const Bytes& cipher = example["Encryption"];
            // The primitive does not strip padding, so the complete 128-byte block is expected
            // back.
            EXPECT_EQ(ToHex(block), ToHex(Private(&privateContext, cipher))) << "key " << i + 1;
            EXPECT_EQ(ToHex(cipher), ToHex(Public(&publicContext, block)));
            ++nExamples;
        }
    }
    // Six usable keys with 20 examples each; the count fails if examples were silently skipped.
    EXPECT_EQ(120, nExamples);
}

TEST(RsaTest, Pkcs1SignatureVectors) {
    auto keys = crypto_test::ReadPkcs1File("asymmetric/RSA/pkcs1v15sign-vectors.txt");
    ASSERT_EQ(15u, keys.size());
    const Bytes sha1Prefix = crypto_test::FromHex("3021300906052b0e03021a05000414");
    for (size_t i = 0; i < 6; ++i) {
        Pkcs1Key& key = keys[i];
        const RsaPrivateKeyRecord record = PrivateRecord(key);
        RsaPrivateContext context;
        ASSERT_EQ(0, RsaPrivateInit(&context, &record));
        for (auto& example : key.examples) {
            const Bytes digest = crypto_test::OracleDigest("SHA1", example["Message to be signed"]);
            Bytes block = {0x00, 0x01};
            // The filling takes what is left of the 128-byte block: 128 - 3 - 15 - 20 = 90 bytes
            // of FF, where 3 stands for the leading 00 01 and the 00 separator.
            block.insert(block.end(), 128 - 3 - sha1Prefix.size() - digest.size(), 0xFF);
            block.push_back(0x00);
            block.insert(block.end(), sha1Prefix.begin(), sha1Prefix.end());
            block.insert(block.end(), digest.begin(), digest.end());
            // Signing is the private operation applied to the padded block, so the same helper
            // serves as for decryption.
            EXPECT_EQ(ToHex(example["Signature"]), ToHex(Private(&context, block)))
                << "key " << i + 1;
        }
    }
}

// Walks through the statuses one after another on shared contexts. The order matters, since some
// steps rely on the state left by the one before, and init is called again where a clean context
// is needed.
TEST(RsaTest, BlockStatuses) {
    auto keys = crypto_test::ReadPkcs1File("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
    ASSERT_FALSE(keys.empty());
    Pkcs1Key& key = keys[0];
    const RsaPrivateKeyRecord privateRecord = PrivateRecord(key);
    const RsaPublicKeyRecord publicRecord = PublicRecord(key);
    RsaPrivateContext privateContext;
    RsaPublicContext publicContext;
    ASSERT_EQ(0, RsaPrivateInit(&privateContext, &privateRecord));
    ASSERT_EQ(0, RsaPublicInit(&publicContext, &publicRecord));
    Bytes out(256);
    unsigned int n = 0;
    // The modulus itself as input.
    EXPECT_EQ(5, RsaPrivateUpdate(&privateContext, out.data(), &n, 256, key.modulus.data(), 128,
                                  nullptr));
    // A block has to be strictly below the modulus, so the modulus itself is the smallest number
    // refused, here with status 5 in both directions.
    EXPECT_EQ(
        5, RsaPublicUpdate(&publicContext, out.data(), &n, 256, key.modulus.data(), 128, nullptr));
    // One byte short of a block is buffered; the final reports it.
    const Bytes& cipher = key.examples[0]["Encryption"];
    EXPECT_EQ(0,
              RsaPrivateUpdate(&privateContext, out.data(), &n, 256, cipher.data(), 127, nullptr));
    EXPECT_EQ(0u, n);
    // Status 6 reports the 127 buffered bytes that never became a block.
    EXPECT_EQ(6, RsaPrivateFinal(&privateContext));
    EXPECT_EQ(0, RsaPublicUpdate(&publicContext, out.data(), &n, 256, cipher.data(), 127, nullptr));
    EXPECT_EQ(6, RsaPublicFinal(&publicContext));
    // A context whose init failed does not run.
    Pkcs1Key wide = keys[14];
    const RsaPrivateKeyRecord wideRecord = PrivateRecord(wide);
    // The context held a working key until now. The failed init must make it unusable, so that the
    // next update answers 11 instead of running with the earlier key.
    ASSERT_EQ(7, RsaPrivateInit(&privateContext, &wideRecord));
    EXPECT_EQ(11,
              RsaPrivateUpdate(&privateContext, out.data(), &n, 256, cipher.data(), 128, nullptr));
    // Room below a block.
    ASSERT_EQ(0, RsaPrivateInit(&privateContext, &privateRecord));
    // A whole block is supplied but there is room for 127 bytes, one short of the output, which
    // gives status 10.
    EXPECT_EQ(10,
              RsaPrivateUpdate(&privateContext, out.data(), &n, 127, cipher.data(), 128, nullptr));
    // Two blocks in pieces give two outputs.
    ASSERT_EQ(0, RsaPrivateInit(&privateContext, &privateRecord));
    Bytes two = cipher;
    two.insert(two.end(), cipher.begin(), cipher.end());
    ASSERT_EQ(0, RsaPrivateUpdate(&privateContext, out.data(), &n, 256, two.data(), 100, nullptr));
    EXPECT_EQ(0u, n);
    // The first call buffered 100 bytes. Of these 156, 28 complete the first block and 128 form
    // the second, so this one call writes both outputs, 256 bytes.
    ASSERT_EQ(
        0, RsaPrivateUpdate(&privateContext, out.data(), &n, 256, two.data() + 100, 156, nullptr));
    EXPECT_EQ(256u, n);
    // The same ciphertext block went in twice, so both halves have to be equal.
    EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + 128)),
              ToHex(Bytes(out.begin() + 128, out.end())));
    EXPECT_EQ(0, RsaPrivateFinal(&privateContext));
}

// A private key whose CRT parts do not match its public exponent fails its check and writes
// nothing.
// The blinding of one operation is reused, squared, by the next ones of the same key on the same
// thread and drawn afresh now and then and for another key: long runs of one key, keys taking
// turns, and two threads at once all give the vectors' blocks.
TEST(RsaTest, LongRunsAndKeysTakingTurnsOnTwoThreadsGiveTheVectors) {
    auto keys = crypto_test::ReadPkcs1File("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
    ASSERT_GE(keys.size(), 2u);
    // Returns the number of wrong results, or -1 if an init fails. It reports by value because
    // ASSERT cannot return from a function that yields an int, and the caller can then check both
    // threads in one place.
    auto run = [&keys](int nFirst) {
        int nWrong = 0;
        for (int nRound = 0; nRound < 4; ++nRound) {
            // Starting with 0 the keys go 0, 1, 0, 1, and starting with 1 they go 1, 0, 1, 0, so
            // each thread changes keys between rounds.
            Pkcs1Key& key = keys[static_cast<size_t>((nFirst + nRound) % 2)];
            const RsaPrivateKeyRecord record = PrivateRecord(key);
            RsaPrivateContext context;
            if (RsaPrivateInit(&context, &record) != 0) {
                return -1;
            }
            // The index wraps around the examples; with 20 of them, 70 passes go through the set
            // three and a half times.
            for (int i = 0; i < 70; ++i) {  // beyond one blinding's uses
                auto& example = key.examples[static_cast<size_t>(i) % key.examples.size()];
                Bytes block = {0x00, 0x02};
                block.insert(block.end(), example["Seed"].begin(), example["Seed"].end());
                block.push_back(0x00);
                block.insert(block.end(), example["Message"].begin(), example["Message"].end());
                int nStatus = 0;
                // The left side of the || is evaluated first, so nStatus is already set when the
                // right side reads it. Each pass adds at most 1.
                nWrong +=
                    Private(&context, example["Encryption"], &nStatus) != block || nStatus != 0;
            }
        }
        return nWrong;
    };
    // Starts at a failing value, so a thread that never stored its result would be noticed.
    int nOther = -1;
    std::thread other([&] { nOther = run(1); });
    EXPECT_EQ(0, run(0));
    // The join has to come before nOther is read, since the other thread writes it.
    other.join();
    EXPECT_EQ(0, nOther);
}

TEST(RsaTest, FailedCheckWritesNothing) {
    auto keys = crypto_test::ReadPkcs1File("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
    ASSERT_FALSE(keys.empty());
    Pkcs1Key key = keys[0];
    // Flipping bit 1 changes the value but leaves it odd, as a genuine CRT exponent is.
    key.exponent1.back() ^= 2;  // a wrong dP
    const RsaPrivateKeyRecord record = PrivateRecord(key);
    RsaPrivateContext context;
    // Init accepts the inconsistent key; the mismatch comes to light only when a block is
    // processed, as status 20.
    ASSERT_EQ(0, RsaPrivateInit(&context, &record));
    int nStatus = 0;
    const Bytes out = Private(&context, key.examples[0]["Encryption"], &nStatus);
    EXPECT_EQ(20, nStatus);
    EXPECT_TRUE(out.empty());
}

TEST(RsaTest, SurrenderCancelsThePrivateOperation) {
    auto keys = crypto_test::ReadPkcs1File("asymmetric/RSA/pkcs1v15crypt-vectors.txt");
    ASSERT_FALSE(keys.empty());
    const RsaPrivateKeyRecord record = PrivateRecord(keys[0]);
    RsaPrivateContext context;
    ASSERT_EQ(0, RsaPrivateInit(&context, &record));
    // The lambda captures nothing, so it converts to the plain function pointer that the context
    // holds.
    const SurrenderContext stop{[](void*) { return 1; }, nullptr};
    Bytes out(128);
    unsigned int n = 0;
    // At this level the operation runs inside the update once a block is complete, so the
    // surrender context goes here and not to the final.
    EXPECT_EQ(1, RsaPrivateUpdate(&context, out.data(), &n, 128,
                                  keys[0].examples[0]["Encryption"].data(), 128, &stop));
    EXPECT_EQ(0u, n);
}

TEST(RsaKeyGenTest, InitStatuses) {
    RsaKeyGenContext context;
    unsigned char even[] = {0x01, 0x00, 0x00};
    unsigned char f4[] = {0x01, 0x00, 0x01};
    Bytes wide(64, 0xFF);  // 512 bits: as long as a 512-bit modulus
    // Expected statuses: 3 for an even exponent, 4 for one as long as the modulus, 7 for a modulus
    // size out of range. The 512-bit exponent is refused with a 512-bit modulus and accepted with
    // a 513-bit one.
    const struct {
        unsigned int bits;
        CryptoItem e;
        int expected;
    } cases[] = {
        {512, {even, 3}, 3},         {512, {wide.data(), 64}, 4},
        {513, {wide.data(), 64}, 0},  // fewer bits than the modulus, odd
        {2048, {f4, 3}, 7},          {128, {f4, 3}, 7},
        {1024, {f4, 3}, 0},
    };
    for (const auto& c : cases) {
        const RsaKeyGenParameters parameters{c.bits, c.e};
        // One context is used for all cases, so the accepted ones also show that an earlier
        // refusal does not stick.
        EXPECT_EQ(c.expected, RsaKeyGenInit(&context, &parameters)) << c.bits;
    }
}

// Builds libcrypto's key from the components and runs its key check.
bool LibcryptoKeyCheck(const RsaKeyGenResult& r) {
    // Reads the item as a big-endian number into a BIGNUM of its own, freed by the smart pointer.
    auto bn = [](const CryptoItem& item) {
        return BnPtr(BN_bin2bn(item.data, static_cast<int>(item.len), nullptr));
    };
    BnPtr n = bn(r.modulus), e = bn(r.publicExponent), d = bn(r.privateExponent),
          p = bn(r.prime[0]), q = bn(r.prime[1]), dp = bn(r.primeExponent[0]),
          dq = bn(r.primeExponent[1]), qinv = bn(r.coefficient);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
    // libcrypto takes this coefficient as the inverse of the second factor modulo the first, so
    // the two primes must not be swapped above.
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
    // The builder refers to the pushed BIGNUMs until this call, so they have to be alive up to
    // here.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    // If either step fails, pkey is still null or unusable and the check is skipped; the free
    // calls below accept null.
    bool bOk = EVP_PKEY_fromdata_init(ctx) == 1 &&
               EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) == 1;
    if (bOk) {
        EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
        bOk = EVP_PKEY_check(check) == 1;
        EVP_PKEY_CTX_free(check);
    }
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return bOk;
}

TEST(RsaKeyGenTest, GeneratedKeysCheckOut) {
    // The fixed seed makes each run generate the same keys, so a failure can be repeated.
    crypto_test::SeededBytes random(1005);
    BnCtxPtr ctx(BN_CTX_new());
    for (const unsigned int nBits : {256u, 512u, 1024u}) {
        for (int i = 0; i < 20; ++i) {
            RsaKeyGenContext context;
            // Alternates between the exponents 65537 and 3. The small one constrains the primes
            // more, as neither p - 1 nor q - 1 may be divisible by 3.
            Bytes e = i % 2 == 0 ? Bytes{0x01, 0x00, 0x01} : Bytes{0x03};
            const RsaKeyGenParameters parameters{nBits, Item(e)};
            ASSERT_EQ(0, RsaKeyGenInit(&context, &parameters));
            RsaKeyGenResult* pResult = nullptr;
            // Starting at 8 lets the loop run at least once. Status 8 means these random bytes
            // gave no key, so each try draws new ones, and after 20 tries the check below fails.
            int nStatus = 8;
            for (int nTry = 0; nTry < 20 && nStatus == 8; ++nTry) {
                const Bytes bytes = random.Next(RsaKeyGenRandomBytes(nBits));
                nStatus = RsaKeyGenCompute(&context, &pResult, bytes.data(), nullptr);
            }
            ASSERT_EQ(0, nStatus) << nBits;
            const RsaKeyGenResult& r = *pResult;
            // For 256 bits this is 32 bytes of modulus and 16 per prime, for 1024 bits 128 and 64.
            ASSERT_EQ((nBits + 7) / 8, r.modulus.len);
            ASSERT_EQ((nBits / 2 + 7) / 8, r.prime[0].len);
            BnPtr n = BnFromBytes(Bytes(r.modulus.data, r.modulus.data + r.modulus.len));
            BnPtr p = BnFromBytes(Bytes(r.prime[0].data, r.prime[0].data + r.prime[0].len));
            BnPtr q = BnFromBytes(Bytes(r.prime[1].data, r.prime[1].data + r.prime[1].len));
            BnPtr d = BnFromBytes(
                Bytes(r.privateExponent.data, r.privateExponent.data + r.privateExponent.len));
            // The top bit has to be set; a product one bit short would still have the right byte
            // length.
            EXPECT_EQ(static_cast<int>(nBits), BN_num_bits(n.get()));
            EXPECT_GT(BN_cmp(p.get(), q.get()), 0) << "prime 1 above prime 2";
            // e d = 1 mod (p - 1)(q - 1)
            BnPtr pm(BN_dup(p.get())), qm(BN_dup(q.get())), phi(BN_new()), ed(BN_new());
            BN_sub_word(pm.get(), 1);
            BN_sub_word(qm.get(), 1);
            BN_mul(phi.get(), pm.get(), qm.get(), ctx.get());
            // The product is reduced by the full (p - 1)(q - 1). An exponent computed modulo their
            // least common multiple would also decrypt, but could fail here.
            BN_mod_mul(ed.get(), BnFromBytes(e).get(), d.get(), phi.get(), ctx.get());
            EXPECT_TRUE(BN_is_one(ed.get()));
            EXPECT_TRUE(LibcryptoKeyCheck(r)) << nBits << "-bit key " << i;
            // The pair works in this toolkit too.
            RsaPrivateContext privateContext;
            RsaPublicContext publicContext;
            // The generator's result is taken as a private-key record without conversion.
            ASSERT_EQ(0, RsaPrivateInit(&privateContext, &r));
            const RsaPublicKeyRecord publicRecord{r.modulus, r.publicExponent};
            ASSERT_EQ(0, RsaPublicInit(&publicContext, &publicRecord));
            Bytes block = random.Next(r.modulus.len);
            // A zero first byte keeps the random block below the modulus, whose first byte is at
            // least 0x80 at these sizes.
            block[0] = 0;
            EXPECT_EQ(ToHex(block), ToHex(Public(&publicContext, Private(&privateContext, block))));
        }
    }
}

}  // namespace
