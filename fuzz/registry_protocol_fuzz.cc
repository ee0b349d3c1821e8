// Fuzz target of the remote registry's frames: the input is taken as one frame payload as the
// far side reads it. A payload either is refused or decodes to a message whose encoding is the
// payload again (so nothing of it was skipped or invented); the shape check must hold or refuse
// without reading outside the message, and a header's length is accepted only within the cap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/registry/registry_protocol.h"

namespace protocol = platform::registry_protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    if (size >= protocol::kFrameHeader) {
        unsigned char header[protocol::kFrameHeader];
        std::memcpy(header, data, sizeof header);
        uint32_t nLength = 0;
        if (protocol::DecodeFrameLength(header, &nLength) &&
            (nLength == 0 || nLength > protocol::kMaxFramePayload)) {
            __builtin_trap();
        }
    }
    protocol::Message message;
    if (!protocol::DecodePayload(payload, &message)) {
        return 0;
    }
    protocol::RequestShapeIsValid(message);
    const std::string frame = protocol::EncodeFrame(message);
    if (frame.size() != size + protocol::kFrameHeader ||
        std::string_view(frame).substr(protocol::kFrameHeader) != payload) {
        __builtin_trap();
    }
    return 0;
}
