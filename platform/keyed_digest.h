// Keyed digests and constant-time comparison of secrets.
//
// A keyed digest is a 32-byte BLAKE2b digest (libsodium's crypto_generichash) under a key
// drawn at random once per process, the first time any digest is asked for. The key never
// leaves this file and is never stored, so a digest is good only inside this process: the
// configuration tables use it to remember a password that checked out without keeping the
// password itself. Parts are fed length-prefixed, so ("ab", "c") and ("a", "bc") differ.
//
// ConstantTimeEquals compares two texts through their digests, so neither the position of the
// first difference nor the lengths of the texts show in the time it takes.
//
// Everything here is thread-safe and takes no lock of the server's.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace platform {

constexpr size_t kKeyedDigestBytes = 32;
using KeyedDigestValue = std::array<unsigned char, kKeyedDigestBytes>;

// The digest of the parts, in order, under this process's key.
KeyedDigestValue KeyedDigest(std::initializer_list<std::string_view> parts);

// Compares two digests without an early exit.
bool DigestsEqual(const KeyedDigestValue& a, const KeyedDigestValue& b);

// TRUE-ish when a and b hold the same bytes; the time does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace platform
