// Fuzz target of the proxy's request reading (CProxyService::ReadRequest): the input is what a
// client sends. Whatever the bytes, the read returns or refuses with a CHttpError (400), and the
// header block it keeps holds no NUL and stays within the head's bound.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/stream_input.h"
#include "http/http_error.h"
#include "services/proxy/proxy_service.h"
#include "services/proxy/upstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CProxySettings s_settings;
    static CProxyService* const s_pService = new CProxyService(&s_settings);
    CConnectionStream stream;
    const fuzz::StreamInput input(data, size, stream);
    if (!input.Ready()) {
        return 0;
    }
    stream.m_nMaxLineLength = CSiteSettings::DEFAULT_MAX_LINE_LENGTH;
    CProxyRequest request(&s_pService->m_Variables);
    try {
        if (s_pService->ReadRequest(&stream, &request)) {
            const int nLines = request.m_Lines.GetLength();
            if (nLines > CUpstreamConnection::kMaxHead + 2 ||
                static_cast<int>(std::strlen(request.m_Lines.GetData())) != nLines) {
                __builtin_trap();
            }
            (void)request.Header("Proxy-Authorization");
        }
    } catch (const CHttpError& error) {
        if (error.m_nStatus != 400) {
            __builtin_trap();
        }
    }
    stream.Close();
    return 0;
}
