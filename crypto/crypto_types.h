// The records every toolkit interface passes (CryptoItem, SurrenderContext) and the small status
// codes the algorithm modules return (method statuses; the object layer maps them to the
// toolkit statuses of crypto_status.h).
//
// Plain records: an item does not own its bytes; a surrender context only points at the
// caller's callback and handle.
#pragma once

#include <cstdint>

// A byte string crossing a toolkit interface: {data, length in bytes}; it owns nothing.
struct CryptoItem {
    unsigned char* data;
    unsigned int len;
};

// A long computation calls callback(handle) between its steps; a non-zero answer stops it.
// A null context (or a null callback) never stops anything.
struct SurrenderContext {
    int (*callback)(void* handle);
    void* handle;
};

namespace security {

// The statuses of the algorithm modules (0 is success).
enum MethodStatus : int {
    kMethodOk = 0,
    kMethodCancelled = 1,           // the surrender callback asked to stop
    kMethodOctetRange = 2,          // a number does not fit its octets or digits
    kMethodEvenExponent = 3,        // RSA key generation: even public exponent
    kMethodExponentTooLarge = 4,    // RSA key generation: exponent not below the modulus size
    kMethodBadInput = 5,            // an RSA block not below the modulus
    kMethodDataLeft = 6,            // data left over at a final
    kMethodModulusTooLarge = 7,     // modulus above 1024 bits
    kMethodRetry = 8,               // no prime in the window (or a failed pair): new random bytes
    kMethodBadKeySize = 9,          // RC2 key length or effective bits out of range
    kMethodOutputTooSmall = 10,     // output room too small
    kMethodNotKeyed = 11,           // the context was never keyed
    kMethodBadKeyLength = 12,       // RC4 key length out of range
    kMethodComponentTooLarge = 13,  // a key component does not fit its digit array
    kMethodBadParameters = 15,      // algorithm parameters invalid
    kMethodFailed = 20,             // a check of a result failed, or no random bytes to be had
    kMethodOutOfMemory = 128,       // a work area could not be allocated
};

}  // namespace security
