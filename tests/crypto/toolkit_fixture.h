// Test helpers for the toolkit's object layer: owned algorithm and key objects, the openssl
// command as a child process (posix_spawn, files in a temporary directory), and small runners
// for the init-update-final operations.
//
// Test-only. A child that cannot be started is a test failure, never a skip.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/choosers.h"
#include "crypto/info_types.h"
#include "crypto/toolkit.h"
#include "tests/crypto/crypto_vectors.h"
#include "tests/support/temp_directory.h"

extern char** environ;

namespace crypto_test {

// An algorithm or key object destroyed with the holder.
struct Algorithm {
    Algorithm() { EXPECT_EQ(0, CreateAlgorithmObject(&p)); }
    Algorithm(InfoTypeFunction type, const void* pInfo) : Algorithm() {
        EXPECT_EQ(0, SetAlgorithmInfo(p, type, pInfo));
    }
    ~Algorithm() {
        if (p != nullptr) {
            DestroyAlgorithmObject(&p);
        }
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    CAlgorithmObject* p = nullptr;
};

struct Key {
    Key() { EXPECT_EQ(0, CreateKeyObject(&p)); }
    Key(InfoTypeFunction type, const void* pInfo) : Key() { status = SetKeyInfo(p, type, pInfo); }
    ~Key() { DestroyKeyObject(&p); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    CKeyObject* p = nullptr;
    int status = 0;
};

inline CryptoItem Item(const Bytes& b) {
    return {const_cast<unsigned char*>(b.data()), static_cast<unsigned int>(b.size())};
}

inline Bytes ToBytes(const CryptoItem* pItem) {
    return Bytes(pItem->data, pItem->data + pItem->len);
}

// A random object seeded with fixed bytes.
struct Random : Algorithm {
    Random() : Algorithm(Md5RandomInfo, nullptr) {
        EXPECT_EQ(0, RandomInit(p, kToolkitChooser, nullptr));
        const Bytes seed(64, 0x5A);
        EXPECT_EQ(0, RandomUpdate(p, seed.data(), static_cast<unsigned int>(seed.size()), nullptr));
    }
};

// The whole input through an initialised cipher object; *pnStatus the first failure.
inline Bytes RunCipher(CAlgorithmObject* pObject, bool bEncrypt, const Bytes& input, int* pnStatus,
                       CAlgorithmObject* pRandom = nullptr) {
    Bytes out(input.size() + 256);
    unsigned int nOut = 0, nFinal = 0;
    auto update = bEncrypt ? EncryptUpdate : DecryptUpdate;
    auto final = bEncrypt ? EncryptFinal : DecryptFinal;
    *pnStatus = update(pObject, out.data(), &nOut, static_cast<unsigned int>(out.size()),
                       input.data(), static_cast<unsigned int>(input.size()), pRandom, nullptr);
    if (*pnStatus == 0) {
        *pnStatus = final(pObject, out.data() + nOut, &nFinal,
                          static_cast<unsigned int>(out.size() - nOut), pRandom, nullptr);
    }
    out.resize(*pnStatus == 0 ? nOut + nFinal : 0);
    return out;
}

// The shared temporary directory, with its files written and read as byte strings.
class TempDirectory : public test_support::TempDirectory {
  public:
    void Write(const std::string& name, const Bytes& data) const {
        test_support::TempDirectory::Write(name, std::string(data.begin(), data.end()));
    }
    Bytes Read(const std::string& name) const {
        const std::string text = test_support::TempDirectory::Read(name);
        return Bytes(text.begin(), text.end());
    }
};

// Runs a program with arguments as a child, standard input from a file (or /dev/null), standard
// output and error into files of the directory; the exit status (-1 when it did not run).
inline int RunProgram(const TempDirectory& dir, const std::vector<std::string>& args,
                      const std::string& stdinName = "", const std::string& stdoutName = "out") {
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in = stdinName.empty() ? "/dev/null" : dir.File(stdinName);
    const std::string out = dir.File(stdoutName);
    const std::string err = dir.File(stdoutName + ".err");
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int nSpawn = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0) {
        ADD_FAILURE() << "cannot start " << args[0];
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// openssl with the given arguments; a failure of the test when it exits non-zero.
inline bool OpenSsl(const TempDirectory& dir, std::vector<std::string> args,
                    const std::string& stdinName = "", const std::string& stdoutName = "out") {
    args.insert(args.begin(), "openssl");
    const int nExit = RunProgram(dir, args, stdinName, stdoutName);
    if (nExit != 0) {
        const Bytes err = dir.Read(stdoutName + ".err");
        ADD_FAILURE() << "openssl " << args[1] << " exited with " << nExit << ": "
                      << std::string(err.begin(), err.end());
    }
    return nExit == 0;
}

}  // namespace crypto_test
