// Test helpers for the toolkit's algorithms: hex conversion, the published vector files of the
// python3-cryptography-vectors package (NIST response files, the PKCS #1 v1.5 files) and a
// seeded random source for oracle comparisons.
//
// A missing vector file is a test failure with the path in the message, never a silent skip.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace crypto_test {

using Bytes = std::vector<unsigned char>;

inline Bytes FromHex(const std::string& text) {
    Bytes out;
    int nHigh = -1;
    for (const char c : text) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            continue;
        }
        if (nHigh < 0) {
            nHigh = v;
        } else {
            out.push_back(static_cast<unsigned char>(nHigh * 16 + v));
            nHigh = -1;
        }
    }
    return out;
}

inline std::string ToHex(const unsigned char* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

inline std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

inline Bytes FromText(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Where python3-cryptography-vectors installs its files.
inline const char* kVectorRoot = "/usr/lib/python3/dist-packages/cryptography_vectors/";

// The text of a vector file; a failure of the calling test when it cannot be read.
inline std::string ReadVectorFile(const std::string& relative) {
    const std::string path = std::string(kVectorRoot) + relative;
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "vector file " << path
                      << " is missing: install python3-cryptography-vectors (make deps)";
        return {};
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One record of a NIST response file: its section ("ENCRYPT", "DECRYPT") and its fields.
struct RspRecord {
    std::string section;
    std::map<std::string, std::string> fields;
};

inline std::vector<RspRecord> ReadRspFile(const std::string& relative) {
    std::istringstream in(ReadVectorFile(relative));
    std::vector<RspRecord> records;
    std::string section;
    RspRecord current;
    auto flush = [&] {
        if (!current.fields.empty()) {
            current.section = section;
            records.push_back(current);
            current.fields.clear();
        }
    };
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            flush();
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos) {
            current.fields[line.substr(0, eq)] = line.substr(eq + 3);
        }
    }
    flush();
    return records;
}

// A key of the PKCS #1 v1.5 files with its examples: each example is its labelled fields
// ("Message", "Seed", "Encryption", or "Message to be signed", "Signature").
struct Pkcs1Key {
    Bytes modulus, publicExponent, privateExponent, prime1, prime2, exponent1, exponent2,
        coefficient;
    std::vector<std::map<std::string, Bytes>> examples;
};

inline std::vector<Pkcs1Key> ReadPkcs1File(const std::string& relative) {
    std::istringstream in(ReadVectorFile(relative));
    std::vector<Pkcs1Key> keys;
    std::vector<std::pair<std::string, Bytes>> fields;  // of the current key, in order
    auto finish = [&] {
        if (fields.empty()) {
            return;
        }
        Pkcs1Key key;
        // Public modulus and exponent, then the private key's eight components, then examples.
        Bytes* parts[] = {
            nullptr,     nullptr,     &key.modulus,   &key.publicExponent, &key.privateExponent,
            &key.prime1, &key.prime2, &key.exponent1, &key.exponent2,      &key.coefficient};
        size_t i = 0;
        for (; i < fields.size() && i < std::size(parts); ++i) {
            if (parts[i]) {
                *parts[i] = fields[i].second;
            }
        }
        for (; i < fields.size(); ++i) {
            if (fields[i].first.rfind("Message", 0) == 0) {
                key.examples.emplace_back();
            }
            if (!key.examples.empty()) {
                key.examples.back()[fields[i].first] = fields[i].second;
            }
        }
        keys.push_back(key);
        fields.clear();
    };
    std::string line;
    bool bInKey = false;
    bool bInValue = false;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (line.rfind("# Example ", 0) == 0 && line.find("key pair") != std::string::npos) {
            finish();
            bInKey = true;
            bInValue = false;
            continue;
        }
        if (!bInKey) {
            continue;
        }
        if (line.rfind("# ", 0) == 0) {
            bInValue = line.back() == ':';
            if (bInValue) {
                fields.emplace_back(line.substr(2, line.size() - 3), Bytes());
            }
            continue;
        }
        if (line.empty() || line[0] == '#' || line[0] == '=') {
            bInValue = bInValue && line.empty() ? bInValue : false;
            continue;
        }
        if (bInValue) {
            const Bytes more = FromHex(line);
            fields.back().second.insert(fields.back().second.end(), more.begin(), more.end());
        }
    }
    finish();
    return keys;
}

// The same pseudo-random bytes on every run.
class SeededBytes {
  public:
    explicit SeededBytes(uint32_t seed) : m_engine(seed) {}
    Bytes Next(size_t n) {
        Bytes out(n);
        for (auto& b : out) {
            b = static_cast<unsigned char>(m_engine());
        }
        return out;
    }
    size_t Below(size_t n) { return static_cast<size_t>(m_engine() % n); }

  private:
    std::mt19937 m_engine;
};

}  // namespace crypto_test
