/*
 * Turns messages into length-prefixed frames and back, and checks that a decoded request has the
 * counts its kind calls for. On the receiving side DecodeFrameLength reads the header,
 * DecodePayload parses that many bytes, and RequestShapeIsValid comes last because it needs the
 * decoded message. The Take helpers consume their field from the front of a view, so the order of
 * the calls is the order of the bytes.
 */
#include "platform/registry/registry_protocol.h"

namespace platform::registry_protocol {
namespace {

// Lowest byte first whatever the machine's own byte order: 300 (0x12C) becomes 2C 01 00 00.
void PutNumber(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// Leaves the view and the output as they were when fewer than 4 bytes remain. The cast to unsigned
// char keeps a byte of 0x80 or more from being sign-extended over the higher bits.
bool TakeNumber(std::string_view& in, uint32_t* pValue) {
    if (in.size() < 4) {
        return false;
    }
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    }
    in.remove_prefix(4);
    *pValue = value;
    return true;
}

// The limit is checked here, before the caller sizes a vector by the count.
bool TakeCount(std::string_view& in, size_t* pCount) {
    if (in.empty() || static_cast<unsigned char>(in[0]) > kMaxFields) {
        return false;
    }
    *pCount = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    return true;
}

// Each request kind: how many numbers and texts it carries, and how many of the texts (from
// the first) are names.
struct Shape {
    Kind kind;
    size_t numbers;
    size_t texts;
    size_t names;
};

constexpr Shape kShapes[] = {
    {Kind::kHello, 1, 0, 0},
    {Kind::kOpenKey, 2, 1, 1},
    {Kind::kCreateKey, 2, 1, 1},
    {Kind::kCloseKey, 1, 0, 0},
    {Kind::kDeleteKey, 1, 1, 1},
    {Kind::kDeleteTree, 1, 1, 1},
    {Kind::kDeleteValue, 1, 1, 1},
    {Kind::kQueryValue, 1, 1, 1},
    {Kind::kSetValue, 2, 2, 1},
    {Kind::kEnumKey, 2, 0, 0},
    {Kind::kEnumValue, 2, 0, 0},
    {Kind::kQueryInfo, 1, 0, 0},
    {Kind::kKeyPath, 1, 0, 0},
    {Kind::kFlush, 1, 0, 0},
    {Kind::kSetSealed, 1, 2, 1},
    {Kind::kQuerySealed, 1, 1, 1},
    {Kind::kBeginTransaction, 0, 0, 0},
    {Kind::kBeginSnapshot, 0, 0, 0},
    {Kind::kCommit, 0, 0, 0},
    {Kind::kEndScope, 0, 0, 0},
};

}  // namespace

std::string EncodeFrame(const Message& message) {
    if (message.numbers.size() > kMaxFields || message.texts.size() > kMaxFields) {
        return {};
    }
    // Zero bytes hold the header's place until the payload size is known. A hello with one number
    // has 1 + 1 + 4 + 1 = 7 payload bytes in a frame of 11.
    std::string frame(kFrameHeader, '\0');
    frame.push_back(static_cast<char>(message.kind));
    frame.push_back(static_cast<char>(message.numbers.size()));
    for (const uint32_t number : message.numbers) {
        PutNumber(frame, number);
    }
    frame.push_back(static_cast<char>(message.texts.size()));
    for (const std::string& text : message.texts) {
        // Tested before the size is narrowed to 32 bits and before the text is copied.
        if (text.size() > kMaxFramePayload) {
            return {};
        }
        PutNumber(frame, static_cast<uint32_t>(text.size()));
        frame += text;
    }
    const size_t payload = frame.size() - kFrameHeader;
    if (payload > kMaxFramePayload) {
        return {};
    }
    std::string header;
    PutNumber(header, static_cast<uint32_t>(payload));
    frame.replace(0, kFrameHeader, header);
    return frame;
}

bool DecodeFrameLength(const unsigned char (&header)[kFrameHeader], uint32_t* pLength) {
    std::string_view in(reinterpret_cast<const char*>(header), kFrameHeader);
    uint32_t length = 0;
    TakeNumber(in, &length);
    if (length == 0 || length > kMaxFramePayload) {
        return false;
    }
    *pLength = length;
    return true;
}

bool DecodePayload(std::string_view payload, Message* pMessage) {
    if (payload.empty() || payload.size() > kMaxFramePayload) {
        return false;
    }
    // Filled locally, so *pMessage keeps its old content when the payload turns out malformed.
    Message message;
    message.kind = static_cast<Kind>(static_cast<unsigned char>(payload[0]));
    payload.remove_prefix(1);
    size_t count = 0;
    if (!TakeCount(payload, &count)) {
        return false;
    }
    message.numbers.resize(count);
    for (uint32_t& number : message.numbers) {
        if (!TakeNumber(payload, &number)) {
            return false;
        }
    }
    if (!TakeCount(payload, &count)) {
        return false;
    }
    message.texts.resize(count);
    for (std::string& text : message.texts) {
        uint32_t length = 0;
        // The length is compared with what remains after its own 4 bytes, so the assign below
        // takes exactly that many.
        if (!TakeNumber(payload, &length) || length > payload.size()) {
            return false;
        }
        text.assign(payload.substr(0, length));
        payload.remove_prefix(length);
    }
    if (!payload.empty()) {
        return false;
    }
    *pMessage = std::move(message);
    return true;
}

bool RequestShapeIsValid(const Message& request) {
    for (const Shape& shape : kShapes) {
        if (shape.kind != request.kind) {
            continue;
        }
        if (request.numbers.size() != shape.numbers || request.texts.size() != shape.texts) {
            return false;
        }
        // Names are later passed on as C strings, which a NUL would cut short. The data text of
        // kSetValue lies past shape.names and may hold NULs.
        for (size_t i = 0; i < shape.names; ++i) {
            if (request.texts[i].find('\0') != std::string::npos) {
                return false;
            }
        }
        return true;
    }
    return false;
}

Message ErrorAnswer(uint32_t rc) {
    Message answer;
    answer.numbers = {rc};
    return answer;
}

}  // namespace platform::registry_protocol
