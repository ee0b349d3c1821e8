// Sealing and opening registry secrets with the key file beside the registry database.
#include "platform/secret_seal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/remote_registry.h"

namespace platform {
namespace {

constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr size_t kMacBytes = crypto_secretbox_MACBYTES;
// sizeof counts the closing NUL as well, so 11 - 1 gives the 10 characters of the prefix.
constexpr size_t kPrefixLength = sizeof kSealedTextPrefix - 1;

// A key in memory, wiped when it goes.
struct SealKey {
    std::array<unsigned char, kKeyBytes> bytes{};
    ~SealKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

// A byte buffer wiped when it goes.
struct WipedBuffer {
    // The size is fixed here and the vector must not grow afterwards: a reallocation would free
    // the old block without wiping it.
    explicit WipedBuffer(size_t n) : bytes(n) {}
    ~WipedBuffer() {
        if (!bytes.empty()) {
            sodium_memzero(bytes.data(), bytes.size());
        }
    }
    std::vector<unsigned char> bytes;
};

// Owns a file descriptor.
struct Descriptor {
    // Takes over n, which may be the -1 of a failed open; the destructor then closes nothing.
    // Copying is deleted because two owners would close the same number twice, the second time
    // perhaps hitting a descriptor opened meanwhile.
    explicit Descriptor(int n) : fd(n) {}
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// ERROR_FILE_NOT_FOUND is more than a report here: LoadKey takes it as the sign to make a key, so
// only errors meaning that the path does not exist may map to it. ELOOP is what O_NOFOLLOW gives
// for a symbolic link, hence a refusal.
LONG ErrnoToWin32(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case ELOOP:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
            return ERROR_DISK_FULL;
        default:
            return ERROR_CANTREAD;
    }
}

// Loops because read may give fewer bytes than asked for. An end of file before n bytes counts as
// a failure, with p partly filled.
bool ReadAll(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Reads the key file, refusing anything but a private regular file of this user of 32 bytes.
LONG ReadKeyFile(const std::string& path, SealKey* pKey) {
    Descriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) {
        return ErrnoToWin32(errno);
    }
    // The checks use fstat on the open descriptor, not the path, so they describe the very file
    // that is read even if the name changes meanwhile. The mask 077 covers the group and other
    // bits: 0600 passes, 0640 does not.
    struct stat info {};
    if (fstat(file.fd, &info) != 0) {
        return ERROR_CANTREAD;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    if (info.st_size != static_cast<off_t>(kKeyBytes) ||
        !ReadAll(file.fd, pKey->bytes.data(), kKeyBytes)) {
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

// Makes a new key file at path unless one appears meanwhile: the key is written to a private
// temporary file that is then linked to the path, which fails harmlessly when another thread or
// process was first.
LONG CreateKeyFile(const std::string& path) {
    std::string temporary = path + ".XXXXXX";
    Descriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (file.fd < 0) {
        return ErrnoToWin32(errno);
    }
    SealKey key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    LONG rc = ERROR_SUCCESS;
    // The key must be complete and flushed before link gives it its final name, so that a reader
    // of that name does not meet a short file. EEXIST counts as success: the key made here is
    // dropped and LoadKey reads the one already in place.
    if (fchmod(file.fd, 0600) != 0 || !WriteAll(file.fd, key.bytes.data(), key.bytes.size()) ||
        fsync(file.fd) != 0) {
        rc = ERROR_CANTWRITE;
    } else if (link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        rc = ErrnoToWin32(errno);
    }
    unlink(temporary.c_str());
    return rc;
}

bool SodiumReady() {
    return sodium_init() >= 0;
}

// Reads the key, making the file first when bCreate is set and there is none. After making it the
// file is read again instead of keeping the fresh key, so that callers racing to make it end up
// with the same one.
LONG LoadKey(bool bCreate, SealKey* pKey) {
    if (!SodiumReady()) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    const std::string path = SealKeyPath(GetRegistryPath());
    LONG rc = ReadKeyFile(path, pKey);
    if (rc == ERROR_FILE_NOT_FOUND && bCreate) {
        rc = CreateKeyFile(path);
        if (rc == ERROR_SUCCESS) {
            rc = ReadKeyFile(path, pKey);
        }
    }
    return rc;
}

}  // namespace

bool IsSealedText(std::string_view text) {
    return text.size() >= kPrefixLength && text.compare(0, kPrefixLength, kSealedTextPrefix) == 0;
}

std::string SealKeyPath(const std::string& databasePath) {
    return databasePath + ".key";
}

LONG SealRegistryText(std::string_view plain, std::string* pSealed) {
    if (plain.empty()) {
        pSealed->clear();
        return ERROR_SUCCESS;
    }
    SealKey key;
    const LONG rc = LoadKey(true, &key);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The buffer holds nonce, authentication tag and ciphertext in that order. A secret of 5 bytes
    // takes 24 + 16 + 5 = 45 bytes, which become 60 Base64 characters and, with the prefix, a text
    // of 70.
    WipedBuffer box(kNonceBytes + kMacBytes + plain.size());
    unsigned char* pNonce = box.bytes.data();
    randombytes_buf(pNonce, kNonceBytes);
    crypto_secretbox_easy(pNonce + kNonceBytes,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          pNonce, key.bytes.data());
    const size_t nText =
        sodium_base64_ENCODED_LEN(box.bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(nText, '\0');
    sodium_bin2base64(text.data(), nText, box.bytes.data(), box.bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    *pSealed = kSealedTextPrefix + text;
    return ERROR_SUCCESS;
}

LONG UnsealRegistryText(std::string_view text, std::string* pPlain) {
    if (!IsSealedText(text)) {
        *pPlain = std::string(text);
        return ERROR_SUCCESS;
    }
    const std::string_view encoded = text.substr(kPrefixLength);
    WipedBuffer box(encoded.size());
    size_t nBox = 0;
    // libsodium is set up here because decoding comes before LoadKey. The lower bound on nBox
    // keeps the subtraction for nPlain from wrapping around; exactly 40 bytes would stand for an
    // empty secret.
    if (!SodiumReady() ||
        sodium_base642bin(box.bytes.data(), box.bytes.size(), encoded.data(), encoded.size(),
                          nullptr, &nBox, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        nBox < kNonceBytes + kMacBytes) {
        return ERROR_INVALID_DATA;
    }
    SealKey key;
    const LONG rc = LoadKey(false, &key);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const size_t nPlain = nBox - kNonceBytes - kMacBytes;
    // The spare byte keeps the buffer from being empty when nPlain is 0.
    WipedBuffer plain(nPlain + 1);
    // The tag is checked before the secret is given out, so a wrong key or a changed byte fails
    // here and *pPlain stays untouched.
    if (crypto_secretbox_open_easy(plain.bytes.data(), box.bytes.data() + kNonceBytes,
                                   nBox - kNonceBytes, box.bytes.data(), key.bytes.data()) != 0) {
        return ERROR_INVALID_DATA;
    }
    pPlain->assign(reinterpret_cast<const char*>(plain.bytes.data()), nPlain);
    return ERROR_SUCCESS;
}

LONG RegSetSealedString(HKEY hKey, LPCSTR name, std::string_view plain) {
    if (registry_detail::IsRemoteHandle(hKey)) {
        return registry_detail::RemoteSetSealed(hKey, name, plain);  // sealed there, its key
    }
    std::string sealed;
    // Sealing comes before the write, so a failure leaves the stored value as it was.
    const LONG rc = SealRegistryText(plain, &sealed);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    return RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(sealed.c_str()),
                          static_cast<DWORD>(sealed.size() + 1));
}

LONG RegQuerySealedString(HKEY hKey, LPCSTR name, std::string* pPlain) {
    if (registry_detail::IsRemoteHandle(hKey)) {
        return registry_detail::RemoteQuerySealed(hKey, name, pPlain);  // opened there
    }
    // The first query only asks for the size. The buffer of the second is a wiped one because the
    // stored text may be an unsealed secret.
    DWORD cbData = 0;
    LONG rc = RegQueryValueExA(hKey, name, nullptr, nullptr, nullptr, &cbData);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    WipedBuffer data(cbData + 1);
    rc = RegQueryValueExA(hKey, name, nullptr, nullptr, data.bytes.data(), &cbData);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const char* pText = reinterpret_cast<const char*>(data.bytes.data());
    // strnlen stops at cbData, so a value stored without a NUL is not read past its end, and an
    // empty value gives the empty text.
    return UnsealRegistryText(std::string_view(pText, strnlen(pText, cbData)), pPlain);
}

}  // namespace platform
