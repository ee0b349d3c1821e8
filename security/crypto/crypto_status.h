// security::CryptoStatus: the status codes of the cryptographic toolkit, and the type in which a
// failing toolkit status is thrown.
//
// The toolkit itself reports every failure as a return value (0 is success). Code on the side
// of the server's classes that turns a non-zero status into an exception throws it as a
// CryptoStatus, an integer type of its own, so that a handler can tell a toolkit failure from
// the int codes of the connection stream and the SSL layer.
#pragma once

namespace security {

enum class CryptoStatus : int {
    kSuccess = 0,
    kOutOfMemory = 518,
    kInvalidInput = 524,     // bad printable text (a character outside the alphabet, misplaced '=')
    kIncompleteInput = 525,  // the final group of a printable text is not four symbols
    kOutputTooSmall = 536,
};

}  // namespace security
