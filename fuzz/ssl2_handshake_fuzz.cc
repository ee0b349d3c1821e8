// Fuzz target of the secure port: the input is what a client sends to it, read through the SSL
// 2.0 record layer (two- and three-byte headers, padding, escapes) by the server handshake
// (CLIENT-HELLO, CLIENT-MASTER-KEY, CLIENT-FINISHED). The site has no key, so no handshake can
// finish: whatever the bytes, the handshake ends by a code, a toolkit status or the end of the
// stream, never by a fault. What the server sends goes to the pair's other end, unread.
#include <cstddef>
#include <cstdint>

#include "crypto/crypto_holders.h"
#include "fuzz/stream_input.h"
#include "server/connection_stream.h"
#include "ssl/ssl_install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool s_bInstalled = [] {
        security::ssl::InstallSslLayer();
        return true;
    }();
    (void)s_bInstalled;
    CConnectionStream stream;
    const fuzz::StreamInput input(data, size, stream);
    if (!input.Ready()) {
        return 0;
    }
    stream.SetSecure(TRUE);
    if (!stream.HasSecureLayer()) {
        return 0;
    }
    stream.m_bThrowOnError = TRUE;
    try {
        stream.SslHandshake();
        char buffer[256];
        stream.Read(buffer, sizeof buffer, FALSE);
    } catch (int) {
    } catch (security::CryptoStatus) {
    }
    stream.m_bThrowOnError = FALSE;
    stream.SetSecure(FALSE);
    stream.Close();
    return 0;
}
