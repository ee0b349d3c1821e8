// InstallSslLayer: makes secure connections SSL 2.0 ones, by installing the factory through which
// the connection stream creates a CSslLayer for each connection that switches to secure mode
// (server/secure_layer.h). The program and portolan-serve call it once at start, before
// the server starts; calling it again changes nothing. No lock beyond the factory's own.
#pragma once

namespace security::ssl {

void InstallSslLayer();

}  // namespace security::ssl
