// Fuzz target of the proxy's reading of an origin's answer head (CUpstreamConnection::ReadHead):
// the input is what the origin sends. Whatever the bytes, the read ends with 0, kBadHead or a
// socket code; a head it accepts holds no NUL, stays within kMaxHead and has a status from 0
// to 999.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/stream_input.h"
#include "services/proxy/upstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CUpstreamConnection upstream;
    const fuzz::StreamInput input(data, size, upstream);
    if (!input.Ready()) {
        return 0;
    }
    upstream.m_nMaxLineLength = CUpstreamConnection::kMaxLine;
    if (upstream.ReadHead() == 0) {
        const CString& head = upstream.m_strResponseHead;
        if (head.GetLength() > CUpstreamConnection::kMaxHead ||
            static_cast<int>(std::strlen(head)) != head.GetLength() || upstream.m_nStatus < 0 ||
            upstream.m_nStatus > 999) {
            __builtin_trap();
        }
    }
    upstream.Close();
    return 0;
}
