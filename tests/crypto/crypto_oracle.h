// libcrypto as the oracle of the toolkit's tests: digests, the legacy ciphers (RC4, DES-CBC,
// RC2-CBC, through the legacy provider) and big-number conversions. Test-only: libcrypto is
// linked into the test and benchmark programs, never into the server.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <string>

#include "tests/crypto/crypto_vectors.h"

namespace crypto_test {

// The default and legacy providers, loaded once for the process and unloaded at its exit.
class LegacyProviders {
  public:
    // The default provider is loaded by name too, because loading any provider explicitly stops
    // libcrypto from falling back to it.
    LegacyProviders()
        : m_pDefault(OSSL_PROVIDER_load(nullptr, "default")),
          m_pLegacy(OSSL_PROVIDER_load(nullptr, "legacy")) {}
    ~LegacyProviders() {
        for (OSSL_PROVIDER* p : {m_pLegacy, m_pDefault}) {
            if (p != nullptr) {
                OSSL_PROVIDER_unload(p);
            }
        }
    }
    LegacyProviders(const LegacyProviders&) = delete;
    LegacyProviders& operator=(const LegacyProviders&) = delete;
    bool Loaded() const { return m_pDefault != nullptr && m_pLegacy != nullptr; }

  private:
    OSSL_PROVIDER* m_pDefault;
    OSSL_PROVIDER* m_pLegacy;
};

// The static is built on the first call, so loading is tried once and a failure is reported again
// by every later call.
inline bool LoadLegacyProviders() {
    static const LegacyProviders providers;
    return providers.Loaded();
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
};
// BN_clear_free wipes the number before its memory is released.
struct BnFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;

// The input through libcrypto's cipher, without padding; nRc2Bits sets RC2's effective bits.
inline Bytes OracleCipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& input,
                          bool bEncrypt, int nRc2Bits = 0) {
    EXPECT_TRUE(LoadLegacyProviders()) << "libcrypto's legacy provider cannot be loaded";
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
    if (!cipher) {
        ADD_FAILURE() << "libcrypto has no " << name;
        return {};
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    const int enc = bEncrypt ? 1 : 0;
    // The first init sets just cipher and direction. Key length and RC2 bits have to be in place
    // before the second init takes the key, since the key schedule is made from them.
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, nullptr, nullptr, enc));
    EXPECT_EQ(1, EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())));
    if (nRc2Bits != 0) {
        EXPECT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC2_KEY_BITS, nRc2Bits, nullptr));
    }
    // An empty iv is passed as null, for a cipher such as RC4 that has none.
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(),
                                   iv.empty() ? nullptr : iv.data(), enc));
    // Without padding a block cipher's input has to be whole blocks, or the final call fails.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    Bytes out(input.size() + 16);
    int nOut = 0, nFinal = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(ctx.get(), out.data(), &nOut, input.data(),
                                  static_cast<int>(input.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx.get(), out.data() + nOut, &nFinal));
    out.resize(static_cast<size_t>(nOut + nFinal));
    return out;
}

inline Bytes OracleDigest(const char* name, const Bytes& input) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(
        1, EVP_Digest(input.data(), input.size(), digest, &n, EVP_get_digestbyname(name), nullptr));
    // Only the n bytes that were written are returned, not the maximum-size buffer.
    return Bytes(digest, digest + n);
}

// Reads the bytes as a big-endian number; the returned pointer owns it.
inline BnPtr BnFromBytes(const Bytes& b) {
    return BnPtr(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// Big-endian, filled with zeros on the left to exactly n bytes: 258 with n = 4 gives 00 00 01 02.
// A number that needs more than n bytes fails the expectation.
inline Bytes BnToBytes(const BIGNUM* bn, size_t n) {
    Bytes out(n);
    EXPECT_EQ(static_cast<int>(n), BN_bn2binpad(bn, out.data(), static_cast<int>(n)));
    return out;
}

}  // namespace crypto_test
