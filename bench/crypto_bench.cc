// The toolkit's algorithms beside libcrypto's, in one process and on the same inputs: MD5, RC4
// and DES-CBC throughput on 16 KB buffers, RSA-1024 private-key operations on one key (ours
// blinded and checked, libcrypto's raw without padding), and 1024-bit key generation with
// e = 65537. bench/crypto.sh runs this and prints the ratios.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <vector>

#include "crypto/des_cbc.h"
#include "crypto/md5.h"
#include "crypto/rc4.h"
#include "crypto/rsa.h"
#include "platform/random.h"

namespace {

// Times pairs of benchmarks, one calling the toolkit and one calling libcrypto, which draw their
// data from shared helpers. The digest and cipher pairs read the single random buffer behind
// Input(), and the private-key pair works on the single RSA key behind Key(). Buffers, cipher keys
// and contexts for these are prepared before the timed loop, so it covers mainly the operation
// itself. Key generation is the exception: there the whole job, from setup to finished key, runs
// inside the loop. The registrations at the end put each pair side by side.
constexpr size_t kBuffer = 16 * 1024;

std::vector<unsigned char> RandomBytes(size_t n) {
    std::vector<unsigned char> out(n);
    platform::FillRandom(out.data(), n);
    return out;
}

const std::vector<unsigned char>& Input() {
    // Filled on the first call and constant afterwards, so every digest and cipher benchmark in
    // one run reads the same bytes.
    static const std::vector<unsigned char> input = RandomBytes(kBuffer);
    return input;
}

void LoadProviders() {
    // The static makes this run once per process. Loading a provider explicitly stops libcrypto
    // from loading the default one by itself, so default is named along with legacy, where RC4 and
    // DES-CBC live.
    static const bool bLoaded = OSSL_PROVIDER_load(nullptr, "default") != nullptr &&
                                OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
    (void)bLoaded;
}

void Throughput(benchmark::State& state) {
    // Widened to 64 bits before the multiplication; 1,000 iterations give 16,384,000 bytes, from
    // which the library derives the rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBuffer);
}

void BM_Md5_Ours(benchmark::State& state) {
    Md5Context context;
    Md5Init(&context);
    unsigned char digest[16];
    for (auto _ : state) {
        Md5Update(&context, Input().data(), kBuffer);
        Md5Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    Throughput(state);
}

void BM_Md5_Libcrypto(benchmark::State& state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_md5();
    unsigned char digest[16];
    unsigned int n = 0;
    for (auto _ : state) {
        // Finalising ends a digest, so each iteration starts a new one; the context is reused to
        // keep its allocation out of the timing.
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, Input().data(), kBuffer);
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    Throughput(state);
}

void BM_Rc4_Ours(benchmark::State& state) {
    std::vector<unsigned char> key = RandomBytes(16), out(kBuffer);
    const CryptoItem item{key.data(), 16};
    Rc4Context context;
    // The key is set once and the keystream runs on from one iteration to the next, as in
    // LibcryptoCipher, so key setup is not measured on either side.
    Rc4SetKey(&context, &item);
    unsigned int n = 0;
    for (auto _ : state) {
        Rc4Update(&context, out.data(), &n, kBuffer, Input().data(), kBuffer);
        benchmark::DoNotOptimize(out.data());
    }
    Throughput(state);
}

// A libcrypto cipher context, keyed once, run over the buffer on every iteration.
void LibcryptoCipher(benchmark::State& state, const char* name, size_t nKey, size_t nIv) {
    LoadProviders();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> key = RandomBytes(nKey), iv = RandomBytes(nIv), out(kBuffer + 16);
    // A cipher without an IV, such as RC4 with nIv 0, gets a null pointer here.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nIv ? iv.data() : nullptr);
    // 16,384 bytes are exactly 2,048 DES blocks of 8, so no padding is needed and the final call
    // is left out.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, out.data(), &n, Input().data(), static_cast<int>(kBuffer));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    Throughput(state);
}

void BM_Rc4_Libcrypto(benchmark::State& state) {
    LibcryptoCipher(state, "RC4", 16, 0);
}

void BM_DesCbc_Ours(benchmark::State& state) {
    std::vector<unsigned char> key = RandomBytes(8), iv = RandomBytes(8), out(kBuffer);
    DesCbcContext context;
    DesCbcEncryptInit(&context, key.data(), iv.data());
    unsigned int n = 0;
    for (auto _ : state) {
        DesCbcEncryptUpdate(&context, out.data(), &n, kBuffer, Input().data(), kBuffer);
        benchmark::DoNotOptimize(out.data());
    }
    Throughput(state);
}

void BM_DesCbc_Libcrypto(benchmark::State& state) {
    LibcryptoCipher(state, "DES-CBC", 8, 8);
}

// One 1024-bit key, made by libcrypto, used by both sides.
struct BenchKey {
    EVP_PKEY* pkey = nullptr;
    std::vector<unsigned char> parts[8];  // n, e, d, p, q, dP, dQ, qInv
    RsaPrivateKeyRecord record{};

    BenchKey() {
        pkey = EVP_RSA_gen(1024);
        const char* names[8] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                                OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                                OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
        // Runs parallel to names: the same index must mean the same component in both. Index 3,
        // for example, takes FACTOR1 into prime[0], and index 5 takes EXPONENT1 into
        // primeExponent[0].
        CryptoItem* items[8] = {&record.modulus,          &record.publicExponent,
                                &record.privateExponent,  &record.prime[0],
                                &record.prime[1],         &record.primeExponent[0],
                                &record.primeExponent[1], &record.coefficient};
        for (int i = 0; i < 8; ++i) {
            BIGNUM* bn = nullptr;
            // With bn null on entry, libcrypto allocates the number, which is why each pass frees
            // it.
            EVP_PKEY_get_bn_param(pkey, names[i], &bn);
            // The size leaves out leading zero bytes: the 1024-bit modulus takes 128 bytes, while
            // an exponent of 65537 takes 3.
            parts[i].resize(static_cast<size_t>(BN_num_bytes(bn)));
            BN_bn2bin(bn, parts[i].data());
            BN_clear_free(bn);
            *items[i] = CryptoItem{parts[i].data(), static_cast<unsigned int>(parts[i].size())};
        }
    }
    ~BenchKey() { EVP_PKEY_free(pkey); }
};

BenchKey& Key() {
    // Built on first use, so the cost of generating it falls only on runs that include a
    // private-key benchmark.
    static BenchKey key;
    return key;
}

// A block below the modulus.
std::vector<unsigned char> Block() {
    std::vector<unsigned char> block = RandomBytes(128);
    // A 1024-bit modulus has its top bit set, so its first byte is at least 0x80; a big-endian
    // block starting with 0 is therefore always smaller.
    block[0] = 0;
    return block;
}

void BM_Rsa1024Private_Ours(benchmark::State& state) {
    RsaPrivateContext context;
    // The context is built once, outside the timing; a refused key skips the benchmark before the
    // loop is entered.
    if (RsaPrivateInit(&context, &Key().record) != 0) {
        state.SkipWithError("key not accepted");
        return;
    }
    std::vector<unsigned char> block = Block(), out(128);
    unsigned int n = 0;
    for (auto _ : state) {
        if (RsaPrivateBlock(&context, out.data(), &n, 128, block.data(), nullptr) != 0) {
            state.SkipWithError("private-key operation failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Rsa1024Private_Libcrypto(benchmark::State& state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Key().pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    // Without padding the input must be as long as the modulus, which the 128 bytes from Block()
    // are.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    std::vector<unsigned char> block = Block(), out(128);
    for (auto _ : state) {
        // Reset on every pass because the call reads n as the room in out and overwrites it with
        // the length written.
        size_t n = out.size();
        if (EVP_PKEY_decrypt(ctx, out.data(), &n, block.data(), block.size()) != 1) {
            state.SkipWithError("libcrypto's private-key operation failed");
            break;
        }
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_RsaKeyGen1024_Ours(benchmark::State& state) {
    // The public exponent in big-endian bytes: 0x010001 is 65537.
    unsigned char f4[] = {0x01, 0x00, 0x01};
    const RsaKeyGenParameters parameters{1024, {f4, 3}};
    std::vector<unsigned char> bytes(RsaKeyGenRandomBytes(1024));
    for (auto _ : state) {
        RsaKeyGenContext context;
        RsaKeyGenInit(&context, &parameters);
        RsaKeyGenResult* pResult = nullptr;
        // Starts at 8 so that the loop body runs at least once. Each further 8 brings a fresh fill
        // of random bytes and another call on the same context; any other status ends the loop,
        // and only 0 counts as success.
        int nStatus = 8;
        while (nStatus == 8) {
            platform::FillRandom(bytes.data(), bytes.size());
            nStatus = RsaKeyGenCompute(&context, &pResult, bytes.data(), nullptr);
        }
        if (nStatus != 0) {
            state.SkipWithError("key generation failed");
            break;
        }
    }
}

void BM_RsaKeyGen1024_Libcrypto(benchmark::State& state) {
    for (auto _ : state) {
        EVP_PKEY* pkey = EVP_RSA_gen(1024);
        EVP_PKEY_free(pkey);
    }
}

}  // namespace

BENCHMARK(BM_Md5_Ours);
BENCHMARK(BM_Md5_Libcrypto);
BENCHMARK(BM_Rc4_Ours);
BENCHMARK(BM_Rc4_Libcrypto);
BENCHMARK(BM_DesCbc_Ours);
BENCHMARK(BM_DesCbc_Libcrypto);
BENCHMARK(BM_Rsa1024Private_Ours);
BENCHMARK(BM_Rsa1024Private_Libcrypto);
// The search for primes takes a random number of tries, so single runs differ widely; both sides
// average over the same fixed 30 keys.
BENCHMARK(BM_RsaKeyGen1024_Ours)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RsaKeyGen1024_Libcrypto)->Iterations(30)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
