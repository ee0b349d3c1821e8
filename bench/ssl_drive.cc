// ssl-drive: drives portolan-serve's secure site for bench/ssl.sh: full and resumed SSL 2.0
// handshakes from PROCESSES client processes of N threads each, and MB/s of a 1 MB file over one
// kept-alive secure connection and one plain one. The client is the tests'
// (tests/support/ssl2_client, over libcrypto).
//
// Each result is given against the server's own parts, measured the same way in the same run:
// the server's CPU time (user and system, from /proc, --server-pid) per handshake and per secure
// megabyte, against the CPU time of one RSA-1024 private operation of the server's prepared key
// and the toolkit's RC4-plus-MD5 rate, both run on a thread bound to the server's CPU
// (--server-cpu) while the server is idle. CPU time, not wall time, so that load on the machine
// counts little; rounds interleaved (a calibration, then each phase), and the medians shown
// with the least and greatest value of the rounds. The client's own CPU time (its share of the
// two) shows whether it is the bottleneck: a client that is not leaves the server busy.
//
//   ssl-drive --secure PORT --plain PORT --key KEY.der --certificate CERT.der [--threads N]
//             [--processes P] [--seconds S] [--rounds R] [--port-threads N]
//             [--server-pid PID] [--server-cpu CPU] [--only full|resumed|bulk]
#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
#include "ssl/prepared_key.h"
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

// CPU seconds (user and system) of the process nPid from /proc, 0 when unknown.
double ProcessCpuSeconds(long nPid) {
    if (nPid <= 0) {
        return 0;
    }
    std::ifstream in("/proc/" + std::to_string(nPid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t nClose = stat.rfind(')');
    if (nClose == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(nClose + 2));
    std::string field;
    double nTicks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {  // utime, stime
            nTicks += std::stod(field);
        }
    }
    return nTicks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of this process and of its children that have been waited for.
double OwnCpuSeconds() {
    double n = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        n += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return n;
}

// The CPU time of the server and of this client over one phase.
struct CpuSpan {
    long nServerPid;
    double nServerStart;
    double nClientStart;
    Clock::time_point start = Clock::now();
    explicit CpuSpan(long nPid)
        : nServerPid(nPid), nServerStart(ProcessCpuSeconds(nPid)), nClientStart(OwnCpuSeconds()) {}
    double Server() const { return ProcessCpuSeconds(nServerPid) - nServerStart; }
    double Client() const { return OwnCpuSeconds() - nClientStart; }
};

struct PhaseResult {
    double nRate = 0;       // per second of wall time
    double nCount = 0;      // handshakes, or MB
    double nServerCpu = 0;  // seconds
    double nClientCpu = 0;  // seconds
    double nWall = 0;       // seconds
    double ServerPerItem() const { return nCount > 0 ? nServerCpu / nCount : 0; }
    double ClientShare() const {
        return nServerCpu + nClientCpu > 0 ? nClientCpu / (nServerCpu + nClientCpu) : 0;
    }
};

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The CPU seconds the calling thread has used.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs work on a thread of its own bound to nCpu (not bound when nCpu < 0) and gives its result,
// so a calibration runs on the CPU the server runs on, whatever CPUs the client may use.
template <class Work>
double OnCpu(int nCpu, Work work) {
    double nResult = 0;
    std::thread thread([&] {
        if (nCpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(nCpu, &set);
            sched_setaffinity(0, sizeof(set), &set);
        }
        nResult = work();
    });
    thread.join();
    return nResult;
}

// A PKCS #1 block of 16 secret bytes under the certificate's public key, as a client's
// CLIENT-MASTER-KEY carries it.
Bytes EncryptedMasterKey(const Bytes& certificateDer) {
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
    return Bytes(reinterpret_cast<const char*>(block), nBlock);
}

// The server's own RSA private operation (the prepared key a handshake decrypts with), in CPU
// microseconds per operation on the calling thread, over nCpuSeconds of CPU time.
double ServerRsaMicros(const Bytes& keyDer, const Bytes& block, double nCpuSeconds) {
    const CByteString key(reinterpret_cast<const BYTE*>(keyDer.data()),
                          static_cast<int>(keyDer.size()));
    security::ssl::PreparedKey prepared(key);
    long nCount = 0;
    const double nStart = ThreadCpuSeconds();
    double nUsed = 0;
    while (nUsed < nCpuSeconds) {
        BYTE out[512];
        unsigned int nOut = 0;
        if (prepared.Decrypt(out, &nOut, sizeof(out), reinterpret_cast<const BYTE*>(block.data()),
                             static_cast<unsigned int>(block.size())) != 0 ||
            nOut != 16) {
            std::fprintf(stderr, "ssl-drive: the RSA block did not decrypt\n");
            return 0;
        }
        ++nCount;
        nUsed = ThreadCpuSeconds() - nStart;
    }
    return nUsed * 1e6 / static_cast<double>(nCount);
}

// Toolkit RC4 plus MD5 over 16 KB records, MB per CPU second of the calling thread.
double ToolkitRecordRate(double nCpuSeconds) {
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
    const double nStart = ThreadCpuSeconds();
    double nUsed = 0;
    while (nUsed < nCpuSeconds) {
        unsigned char mac[16];
        unsigned int nMac = 0, nOut = 0;
        md5.Check(
            DigestUpdate(md5.Object(), in.data(), static_cast<unsigned int>(in.size()), nullptr));
        md5.Check(DigestFinal(md5.Object(), mac, &nMac, sizeof(mac), nullptr));
        rc4.Check(EncryptUpdate(rc4.Object(), out.data(), &nOut,
                                static_cast<unsigned int>(out.size()), in.data(),
                                static_cast<unsigned int>(in.size()), nullptr, nullptr));
        nBytes += static_cast<double>(in.size());
        nUsed = ThreadCpuSeconds() - nStart;
    }
    return nBytes / 1e6 / nUsed;
}

// Handshakes from one process's nThreads threads for nSeconds: {done, failed}.
std::pair<long, long> HandshakeLoop(UINT nPort, int nThreads, double nSeconds,
                                    const Ssl2Session& seed) {
    const bool bResume = !seed.IsEmpty();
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
    return {nDone.load(), nFailed.load()};
}

// Full or resumed handshakes from nProcesses processes of nThreads threads each (forked before
// any thread starts, so that no libcrypto lock is shared between them).
PhaseResult HandshakeRate(UINT nPort, int nProcesses, int nThreads, double nSeconds, bool bResume,
                          long nServerPid) {
    Ssl2Session seed;
    if (bResume) {
        Ssl2Client client;
        if (!client.Connect(nPort) || !client.Handshake()) {
            return {};
        }
        seed = client.Session();
    }
    const CpuSpan span(nServerPid);
    std::vector<std::pair<pid_t, int>> children;
    for (int p = 0; p < nProcesses; ++p) {
        int fds[2];
        if (pipe(fds) != 0) {
            break;
        }
        const pid_t nChild = fork();
        if (nChild == 0) {
            close(fds[0]);
            const std::pair<long, long> counts = HandshakeLoop(nPort, nThreads, nSeconds, seed);
            const long values[2] = {counts.first, counts.second};
            const ssize_t nWritten = write(fds[1], values, sizeof values);
            _exit(nWritten == static_cast<ssize_t>(sizeof values) ? 0 : 1);
        }
        close(fds[1]);
        if (nChild < 0) {
            close(fds[0]);
            break;
        }
        children.emplace_back(nChild, fds[0]);
    }
    long nDone = 0;
    long nFailed = 0;
    for (const auto& [nChild, fd] : children) {
        long values[2] = {0, 0};
        if (read(fd, values, sizeof values) == static_cast<ssize_t>(sizeof values)) {
            nDone += values[0];
            nFailed += values[1];
        }
        close(fd);
        waitpid(nChild, nullptr, 0);
    }
    if (nFailed > 0) {
        std::fprintf(stderr, "ssl-drive: %ld handshakes failed\n", nFailed);
    }
    PhaseResult result;
    result.nWall = Seconds(span.start);
    result.nCount = static_cast<double>(nDone);
    result.nRate = result.nCount / result.nWall;
    result.nServerCpu = span.Server();
    result.nClientCpu = span.Client();
    return result;
}

PhaseResult SecureBulkRate(UINT nPort, double nSeconds, long nServerPid) {
    Ssl2Client client;
    if (!client.Connect(nPort) || !client.Handshake()) {
        return {};
    }
    double nBytes = 0;
    const CpuSpan span(nServerPid);
    while (Seconds(span.start) < nSeconds) {
        Bytes response;
        if (!client.SendData("GET /1m.bin HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n") ||
            !client.ReadHttpResponse(&response)) {
            return {};
        }
        nBytes += static_cast<double>(response.size());
    }
    PhaseResult result;
    result.nWall = Seconds(span.start);
    result.nCount = nBytes / 1e6;
    result.nRate = result.nCount / result.nWall;
    result.nServerCpu = span.Server();
    result.nClientCpu = span.Client();
    return result;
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

// The middle value (the mean of the two middle ones for an even count), 0 for none.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One measure over the rounds: its median, least and greatest value.
struct Spread {
    std::vector<double> values;
    void Add(double n) { values.push_back(n); }
    double Middle() const { return Median(values); }
    double Least() const {
        return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    }
    double Most() const {
        return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The 1 MB responses reuse the heap's memory instead of fresh pages from the kernel each
    // time (page faults would make the client, not the server, the measure).
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    UINT nSecure = 0, nPlain = 0;
    int nThreads = 2;
    int nProcesses = 4;
    int nPortThreads = 8;
    int nRounds = 5;
    int nServerCpu = -1;
    long nServerPid = 0;
    double nSeconds = 5;
    std::string keyPath, certificatePath;
    std::string only;  // one phase alone (full, resumed or bulk), for a profile of the server
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--secure") {
            nSecure = static_cast<UINT>(std::stoul(value));
        } else if (name == "--plain") {
            nPlain = static_cast<UINT>(std::stoul(value));
        } else if (name == "--threads") {
            nThreads = std::stoi(value);
        } else if (name == "--processes") {
            nProcesses = std::stoi(value);
        } else if (name == "--port-threads") {
            nPortThreads = std::stoi(value);
        } else if (name == "--rounds") {
            nRounds = std::max(1, std::stoi(value));
        } else if (name == "--server-cpu") {
            nServerCpu = std::stoi(value);
        } else if (name == "--server-pid") {
            nServerPid = std::stol(value);
        } else if (name == "--seconds") {
            nSeconds = std::stod(value);
        } else if (name == "--key") {
            keyPath = value;
        } else if (name == "--certificate") {
            certificatePath = value;
        } else if (name == "--only") {
            only = value;
        }
    }
    const Bytes keyDer = ReadFileBytes(keyPath);
    const Bytes certificateDer = ReadFileBytes(certificatePath);
    if (nSecure == 0 || nPlain == 0 || keyDer.empty() || certificateDer.empty()) {
        std::fprintf(stderr,
                     "usage: ssl-drive --secure PORT --plain PORT --key KEY.der "
                     "--certificate CERT.der [--threads N] [--processes P] [--seconds S] "
                     "[--rounds R] [--port-threads N] [--server-pid PID] [--server-cpu CPU] "
                     "[--only full|resumed|bulk]\n");
        return 2;
    }
    if (!only.empty()) {
        const PhaseResult r = only == "bulk"
                                  ? SecureBulkRate(nSecure, nSeconds, nServerPid)
                                  : HandshakeRate(nSecure, nProcesses, nThreads, nSeconds,
                                                  only == "resumed", nServerPid);
        std::printf("%s: %.1f /s, server CPU %.1f us each, client share %.2f\n", only.c_str(),
                    r.nRate, r.ServerPerItem() * 1e6, r.ClientShare());
        return 0;
    }

    // Interleaved rounds: each measures the phases of the server, and around them the server's
    // own RSA operation and the toolkit's record rate on the server's CPU (in CPU time, with the
    // server idle), so that every ratio compares measures taken moments apart on one CPU.
    const Bytes block = EncryptedMasterKey(certificateDer);
    Spread rsa, record, fullCpu, fullRate, fullShare, fullBusy, fullClientBusy, ratio, resumedCpu,
        resumedRate, resumedShare, bulkRate, bulkPerCpu, bulkShare, bulkRatio, bulkCpuRatio,
        plainRate;
    for (int nRound = 0; nRound < nRounds; ++nRound) {
        // Each calibration runs just before and just after the phase it stands beside, and
        // the two are averaged: the CPU's speed drifts with the machine's load.
        const auto rsaNow = [&] {
            return OnCpu(nServerCpu, [&] { return ServerRsaMicros(keyDer, block, 0.25); });
        };
        const auto recordNow = [&] {
            return OnCpu(nServerCpu, [] { return ToolkitRecordRate(0.25); });
        };
        const double nRsaBefore = rsaNow();
        const PhaseResult full =
            HandshakeRate(nSecure, nProcesses, nThreads, nSeconds, false, nServerPid);
        const double nRsa = (nRsaBefore + rsaNow()) / 2;
        const PhaseResult resumed =
            HandshakeRate(nSecure, nProcesses, nThreads, nSeconds, true, nServerPid);
        const double nRecordBefore = recordNow();
        const PhaseResult bulk = SecureBulkRate(nSecure, nSeconds, nServerPid);
        const double nRecord = (nRecordBefore + recordNow()) / 2;
        rsa.Add(nRsa);
        record.Add(nRecord);
        fullCpu.Add(full.ServerPerItem() * 1e6);
        fullRate.Add(full.nRate);
        fullShare.Add(full.ClientShare());
        fullBusy.Add(full.nWall > 0 ? full.nServerCpu / full.nWall : 0);
        fullClientBusy.Add(full.nWall > 0 ? full.nClientCpu / full.nWall : 0);
        ratio.Add(nRsa > 0 ? full.ServerPerItem() * 1e6 / nRsa : 0);
        resumedCpu.Add(resumed.ServerPerItem() * 1e6);
        resumedRate.Add(resumed.nRate);
        resumedShare.Add(resumed.ClientShare());
        bulkRate.Add(bulk.nRate);
        bulkPerCpu.Add(bulk.nServerCpu > 0 ? bulk.nCount / bulk.nServerCpu : 0);
        bulkShare.Add(bulk.ClientShare());
        bulkRatio.Add(nRecord > 0 ? bulk.nRate / nRecord : 0);
        bulkCpuRatio.Add(
            nRecord > 0 && bulk.nServerCpu > 0 ? bulk.nCount / bulk.nServerCpu / nRecord : 0);
        plainRate.Add(PlainBulkRate(nPlain, nSeconds / 2));
    }
    std::printf(
        "%d rounds; clients: %d processes x %d threads; server: %d port threads; "
        "calibration on CPU %d\n",
        nRounds, nProcesses, nThreads, nPortThreads, nServerCpu);
    std::printf("| measure | median | least | most | target |\n|---|---:|---:|---:|---|\n");
    const struct {
        const char* label;
        const Spread& spread;
        const char* format;
        const char* target;
    } rows[] = {
        {"full handshake, server CPU us", fullCpu, "%.1f", ""},
        {"RSA-1024 private op, server's prepared key, CPU us", rsa, "%.1f", ""},
        {"full handshake / RSA op (each round)", ratio, "%.2f", "<= 1.25"},
        {"full handshakes /s", fullRate, "%.0f", ""},
        {"server cores busy, full handshakes", fullBusy, "%.2f", ""},
        {"client cores busy, full handshakes", fullClientBusy, "%.2f", ""},
        {"client share of CPU, full handshakes", fullShare, "%.2f", ""},
        {"resumed handshake, server CPU us", resumedCpu, "%.1f", ""},
        {"resumed handshakes /s", resumedRate, "%.0f", ""},
        {"client share of CPU, resumed", resumedShare, "%.2f", ""},
        {"toolkit RC4+MD5, MB per CPU second", record, "%.1f", ""},
        {"secure 1 MB GETs, one connection, MB/s", bulkRate, "%.1f", ""},
        {"secure bulk / RC4+MD5 (each round)", bulkRatio, "%.2f", ">= 0.8"},
        {"secure bulk, MB per server CPU second", bulkPerCpu, "%.1f", ""},
        {"secure bulk per server CPU second / RC4+MD5", bulkCpuRatio, "%.2f", ""},
        {"client share of CPU, secure bulk", bulkShare, "%.2f", ""},
        {"plain 1 MB GETs, one connection, MB/s", plainRate, "%.1f", ""},
    };
    for (const auto& row : rows) {
        if (nServerPid <= 0 && row.spread.Middle() == 0) {
            continue;  // a server CPU measure without the server's pid
        }
        std::printf("| %s | ", row.label);
        std::printf(row.format, row.spread.Middle());
        std::printf(" | ");
        std::printf(row.format, row.spread.Least());
        std::printf(" | ");
        std::printf(row.format, row.spread.Most());
        std::printf(" | %s |\n", row.target);
    }
    return 0;
}
