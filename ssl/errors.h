// What the SSL layer throws, who throws it and who catches it.
//
//   int, 20000 to 20010 (ssl/ssl_codes.h)  CSslLayer's handshake (20000 to 20005) and
//       record layer and key derivation (20006 to 20010): a client that breaks the protocol.
//   int, a WinSock code  the connection stream below the layer, in its throw-on-error mode.
//   security::CryptoStatus (crypto/errors.h)  a toolkit failure met by a holder (the key
//       that does not load, a failing generator or RSA operation other than a bad block).
// All of them end the connection: CServerInstance::RunConnection catches and logs them by number.
#pragma once

#include "crypto/errors.h"
#include "ssl/ssl_codes.h"
