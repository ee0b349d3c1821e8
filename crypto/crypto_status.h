// security::CryptoStatus: the status codes of the cryptographic toolkit, and the type in which a
// failing toolkit status is thrown.
//
// The toolkit itself reports every failure as a return value (0 is success, 512 to 545 the
// statuses below). Code on the side of the server's classes that turns a non-zero status into an
// exception (the holders of crypto_holders.h) throws it as a CryptoStatus, an integer type of its
// own, so that a handler can tell a toolkit failure from the int codes of the connection stream
// and the SSL layer. base/byte_string.h declares the type opaquely for the same throw.
#pragma once

namespace security {

enum class CryptoStatus : int {
    kSuccess = 0,
    kAlreadyConfigured = 512,  // SetAlgorithmInfo on a configured object
    kBadParameters = 513,      // algorithm parameters invalid
    kNotInitialised = 514,     // update or final before init
    kNotConfigured = 515,      // no handler, or no info
    kInvalidAlgorithm = 516,   // null object, wrong self pointer or type marker
    kWrongFamily = 517,        // the operation is not of the handler's family; bad key-info kind
    kOutOfMemory = 518,
    kCancelled = 519,        // the surrender callback asked to stop
    kUnexpected = 520,       // unexpected failure; a required value missing when encoding
    kEvenExponent = 521,     // key generation: even public exponent
    kExponentTooLong = 522,  // key generation: public exponent too long
    kStopWalk = 523,         // a method failure that must not be retried with another method
    kInvalidInput = 524,     // bad BER, padding, printable text or time text
    kIncompleteInput = 525,  // incomplete block or group at a final; padding space too short
    kKeyAlreadySet = 526,
    kComponentTooLarge = 527,   // a key component too large for the algorithm
    kBadKeyLength = 528,        // key length not supported
    kNoKey = 529,               // the key object holds no key
    kInvalidKey = 530,          // null key object where one is needed, or a bad self pointer/marker
    kInfoFunctionFailed = 531,  // the algorithm-info function failed
    kModulusSize = 533,         // modulus size not supported
    kNotKeyed = 534,            // the algorithm was used before it was keyed
    kNotPresent = 535,          // info not present; no usable method; key or parameter size
    kOutputTooSmall = 536,
    kEncodingTooLong = 537,  // an encoding above 32,767 bytes
    kRandomNotInitialised = 538,
    kInvalidRandom = 539,
    kBadSignature = 540,
    kOtherAlgorithm = 541,  // an algorithm identifier of another algorithm
    kWrongKeyForm = 542,    // a key form that cannot be supplied
    kNoMethod = 545,        // no chooser entry fits the algorithm and key
};

// The status as the toolkit's functions return it.
constexpr int Code(CryptoStatus status) {
    return static_cast<int>(status);
}

}  // namespace security
