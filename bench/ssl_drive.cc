// ssl-drive: drives portolan-serve's secure site for bench/ssl.sh and measures, in the same run,
// the toolkit parts that bound it: single-thread RSA-1024 private operations and RC4-plus-MD5
// bytes per second (our toolkit), then full and resumed SSL 2.0 handshakes per second from N
// threads, and MB/s of a 1 MB file over one kept-alive secure connection and one plain one. The
// client is the tests' (tests/support/ssl2_client, over libcrypto).
//
//   ssl-drive --secure PORT --plain PORT --key KEY.der --certificate CERT.der [--threads N]
//             [--seconds S] [--port-threads N]
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/choosers.h"
#include "crypto/crypto_holders.h"
#include "crypto/info_types.h"
#include "tests/support/loopback_client.h"
#include "tests/support/ssl2_client.h"

using test_support::Bytes;
using test_support::Ssl2Client;
using test_support::Ssl2Session;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Toolkit RSA private-key decryptions per second on one thread.
double ToolkitRsaRate(const Bytes& keyDer, const Bytes& certificateDer, double nSeconds) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(certificateDer.data());
    X509* pCertificate = d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size()));
    EVP_PKEY* pPublic = X509_get_pubkey(pCertificate);
    EVP_PKEY_CTX* pContext = EVP_PKEY_CTX_new(pPublic, nullptr);
    unsigned char block[512];
    size_t nBlock = sizeof(block);
    const unsigned char secret[16] = {1, 2, 3};
    EVP_PKEY_encrypt_init(pContext);
    EVP_PKEY_CTX_set_rsa_padding(pContext, RSA_PKCS1_PADDING);
    EVP_PKEY_encrypt(pContext, block, &nBlock, secret, sizeof(secret));
    EVP_PKEY_CTX_free(pContext);
    EVP_PKEY_free(pPublic);
    X509_free(pCertificate);

    CCryptoKey key;
    key.Check(CreateKeyObject(key.Slot()));
    CryptoItem item{reinterpret_cast<unsigned char*>(const_cast<char*>(keyDer.data())),
                    static_cast<unsigned int>(keyDer.size())};
    key.Check(SetKeyInfo(key.Object(), RsaPrivateKeyInfo, &item));
    long nCount = 0;
    const auto start = Clock::now();
    while (Seconds(start) < nSeconds) {
        CCipherAlgorithm rsa;
        rsa.Check(CreateAlgorithmObject(rsa.Slot()));
        rsa.Check(SetAlgorithmInfo(rsa.Object(), RsaDecryptionInfo, nullptr));
        rsa.Check(DecryptInit(rsa.Object(), key.Object(), kSslChooser, nullptr));
        unsigned char out[512];
        unsigned int n = 0, m = 0;
        rsa.Check(DecryptUpdate(rsa.Object(), out, &n, sizeof(out), block,
                                static_cast<unsigned int>(nBlock), nullptr, nullptr));
        rsa.Check(DecryptFinal(rsa.Object(), out + n, &m, sizeof(out) - n, nullptr, nullptr));
        ++nCount;
    }
    return nCount / Seconds(start);
}

// Toolkit RC4 plus MD5 over 16 KB records, MB/s on one thread.
double ToolkitRecordRate(double nSeconds) {
    CCryptoKey key;
    key.Check(CreateKeyObject(key.Slot()));
    unsigned char keyBytes[16] = {7};
    CryptoItem item{keyBytes, sizeof(keyBytes)};
    key.Check(SetKeyInfo(key.Object(), KeyBytesInfo, &item));
    CCipherAlgorithm rc4;
    rc4.Check(CreateAlgorithmObject(rc4.Slot()));
    rc4.Check(SetAlgorithmInfo(rc4.Object(), Rc4Info, nullptr));
    rc4.Check(EncryptInit(rc4.Object(), key.Object(), kSslChooser, nullptr));
    CDigestAlgorithm md5;
    md5.Check(CreateAlgorithmObject(md5.Slot()));
    md5.Check(SetAlgorithmInfo(md5.Object(), Md5DigestInfo, nullptr));
    md5.Check(DigestInit(md5.Object(), nullptr, kSslChooser, nullptr));
    std::vector<unsigned char> in(16127, 0x5A), out(16400);
    double nBytes = 0;
    const auto start = Clock::now();
    while (Seconds(start) < nSeconds) {
        unsigned char mac[16];
        unsigned int nMac = 0, nOut = 0;
        md5.Check(
            DigestUpdate(md5.Object(), in.data(), static_cast<unsigned int>(in.size()), nullptr));
        md5.Check(DigestFinal(md5.Object(), mac, &nMac, sizeof(mac), nullptr));
        rc4.Check(EncryptUpdate(rc4.Object(), out.data(), &nOut,
                                static_cast<unsigned int>(out.size()), in.data(),
                                static_cast<unsigned int>(in.size()), nullptr, nullptr));
        nBytes += static_cast<double>(in.size());
    }
    return nBytes / 1e6 / Seconds(start);
}

double HandshakeRate(UINT nPort, int nThreads, double nSeconds, bool bResume) {
    Ssl2Session seed;
    if (bResume) {
        Ssl2Client client;
        if (!client.Connect(nPort) || !client.Handshake()) {
            return 0;
        }
        seed = client.Session();
    }
    std::atomic<long> nDone{0};
    std::atomic<long> nFailed{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&] {
            while (Seconds(start) < nSeconds) {
                Ssl2Client client;
                if (client.Connect(nPort) && client.Handshake(seed) &&
                    (!bResume || client.Hello().nHit == 1)) {
                    ++nDone;
                } else {
                    ++nFailed;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (nFailed > 0) {
        std::fprintf(stderr, "ssl-drive: %ld handshakes failed\n", nFailed.load());
    }
    return nDone / Seconds(start);
}

double SecureBulkRate(UINT nPort, double nSeconds) {
    Ssl2Client client;
    if (!client.Connect(nPort) || !client.Handshake()) {
        return 0;
    }
    double nBytes = 0;
    const auto start = Clock::now();
    while (Seconds(start) < nSeconds) {
        Bytes response;
        if (!client.SendData("GET /1m.bin HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n") ||
            !client.ReadHttpResponse(&response)) {
            return 0;
        }
        nBytes += static_cast<double>(response.size());
    }
    return nBytes / 1e6 / Seconds(start);
}

double PlainBulkRate(UINT nPort, double nSeconds) {
    test_support::LoopbackClient client;
    if (!client.Connect(nPort)) {
        return 0;
    }
    double nBytes = 0;
    const auto start = Clock::now();
    while (Seconds(start) < nSeconds) {
        client.Send("GET /1m.bin HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
        std::string line;
        size_t nLength = 0;
        while (client.ReadLine(&line) && !line.empty()) {
            if (line.rfind("Content-Length:", 0) == 0) {
                nLength = std::strtoul(line.c_str() + 15, nullptr, 10);
            }
        }
        const std::string body = client.ReadExactly(nLength);
        if (body.size() != nLength || nLength == 0) {
            return 0;
        }
        nBytes += static_cast<double>(nLength);
    }
    return nBytes / 1e6 / Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    UINT nSecure = 0, nPlain = 0;
    int nThreads = 8;
    int nPortThreads = 8;
    double nSeconds = 5;
    std::string keyPath, certificatePath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--secure") {
            nSecure = static_cast<UINT>(std::stoul(value));
        } else if (name == "--plain") {
            nPlain = static_cast<UINT>(std::stoul(value));
        } else if (name == "--threads") {
            nThreads = std::stoi(value);
        } else if (name == "--port-threads") {
            nPortThreads = std::stoi(value);
        } else if (name == "--seconds") {
            nSeconds = std::stod(value);
        } else if (name == "--key") {
            keyPath = value;
        } else if (name == "--certificate") {
            certificatePath = value;
        }
    }
    const Bytes keyDer = ReadFileBytes(keyPath);
    const Bytes certificateDer = ReadFileBytes(certificatePath);
    if (nSecure == 0 || nPlain == 0 || keyDer.empty() || certificateDer.empty()) {
        std::fprintf(stderr,
                     "usage: ssl-drive --secure PORT --plain PORT --key KEY.der "
                     "--certificate CERT.der [--threads N] [--seconds S]\n");
        return 2;
    }
    const double rsa = ToolkitRsaRate(keyDer, certificateDer, 2);
    const double record = ToolkitRecordRate(2);
    const double full = HandshakeRate(nSecure, nThreads, nSeconds, false);
    const double resumed = HandshakeRate(nSecure, nThreads, nSeconds, true);
    const double secureBulk = SecureBulkRate(nSecure, nSeconds);
    const double plainBulk = PlainBulkRate(nPlain, nSeconds);
    std::printf("toolkit RSA-1024 private ops/s (1 thread)   %10.0f\n", rsa);
    std::printf("toolkit RC4+MD5 MB/s (1 thread)              %10.1f\n", record);
    std::printf("full handshakes/s (%d client threads)         %10.0f\n", nThreads, full);
    std::printf("resumed handshakes/s (%d client threads)      %10.0f\n", nThreads, resumed);
    std::printf("secure 1 MB GETs, one connection, MB/s       %10.1f\n", secureBulk);
    std::printf("plain 1 MB GETs, one connection, MB/s        %10.1f\n", plainBulk);
    std::printf(
        "ratios: full / (%d port threads x RSA) %.2f (target >= 0.8); resumed / full %.1f "
        "(>= 5); secure / RC4+MD5 %.2f (>= 0.7)\n",
        nPortThreads, full / (nPortThreads * rsa), resumed / (full > 0 ? full : 1),
        secureBulk / record);
    return 0;
}
