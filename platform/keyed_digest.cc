#include "platform/keyed_digest.h"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

struct ProcessKey {
    unsigned char bytes[crypto_generichash_KEYBYTES];

    ProcessKey() {
        if (sodium_init() < 0) {
            // Without a working random source no digest can be trusted; stopping is the
            // only safe answer (libsodium reports this only when /dev/urandom is missing).
            std::abort();
        }
        randombytes_buf(bytes, sizeof bytes);
    }
};

// Made on first use and kept to the end of the process (never destroyed, so that a table
// torn down late at exit can still compare).
const ProcessKey& Key() {
    static const ProcessKey& key = *new ProcessKey;
    return key;
}

void FeedPart(crypto_generichash_state* pState, std::string_view part) {
    unsigned char length[8];
    uint64_t n = part.size();
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<unsigned char>(n >> (8 * i));
    }
    crypto_generichash_update(pState, length, sizeof length);
    crypto_generichash_update(pState, reinterpret_cast<const unsigned char*>(part.data()),
                              part.size());
}

}  // namespace

KeyedDigestValue KeyedDigest(std::initializer_list<std::string_view> parts) {
    const ProcessKey& key = Key();
    crypto_generichash_state state;
    crypto_generichash_init(&state, key.bytes, sizeof key.bytes, kKeyedDigestBytes);
    for (std::string_view part : parts) {
        FeedPart(&state, part);
    }
    KeyedDigestValue digest;
    crypto_generichash_final(&state, digest.data(), digest.size());
    sodium_memzero(&state, sizeof state);
    return digest;
}

bool DigestsEqual(const KeyedDigestValue& a, const KeyedDigestValue& b) {
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    return DigestsEqual(KeyedDigest({a}), KeyedDigest({b}));
}

}  // namespace platform
