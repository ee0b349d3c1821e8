// The framed messages between a remote registry root (platform/registry/remote_registry.h) and
// "portolan-reg --stdio" on the far side (platform/registry/registry_server.h): one request, one
// answer, in turn, over ssh's standard input and output.
//
// A frame is a 4-byte little-endian payload length, then the payload: one kind byte, a count
// byte and that many 32-bit little-endian numbers, a count byte and that many texts (each a
// 4-byte little-endian length and its bytes). A payload is at most kMaxFramePayload bytes and
// holds at most kMaxFields numbers and kMaxFields texts; anything else, or bytes left over, is
// malformed. Every request names its key by a handle number of the far side (0 is the far
// side's HKEY_LOCAL_MACHINE, the only hive it reaches) in numbers[0]; an answer's numbers[0] is
// the Win32 error code of the call. Each request kind has one fixed shape (RequestShapeIsValid),
// checked before anything runs; names travel without their NUL and may hold none.
//
// Pure functions over byte strings; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry_protocol {

inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kMaxFramePayload = 1u << 20;
inline constexpr size_t kMaxFields = 8;
inline constexpr size_t kFrameHeader = 4;
// Value data and texts larger than this are refused before a frame is made, so every request
// and every answer fits a frame whatever else it holds.
inline constexpr size_t kMaxTextBytes = kMaxFramePayload - 4096;
// How long one request may take: its frame arriving whole, or its answer coming back.
inline constexpr int kRequestTimeoutMs = 30000;

enum class Kind : uint8_t {
    kHello = 1,              // {version} -> {rc, version}
    kOpenKey = 2,            // {handle, access} [subkey] -> {rc, handle}
    kCreateKey = 3,          // {handle, access} [subkey] -> {rc, handle, disposition}
    kCloseKey = 4,           // {handle} -> {rc}
    kDeleteKey = 5,          // {handle} [subkey] -> {rc}
    kDeleteTree = 6,         // {handle} [subkey] -> {rc}
    kDeleteValue = 7,        // {handle} [name] -> {rc}
    kQueryValue = 8,         // {handle} [name] -> {rc, type} [data]
    kSetValue = 9,           // {handle, type} [name, data] -> {rc}
    kEnumKey = 10,           // {handle, index} -> {rc, time low, time high} [name]
    kEnumValue = 11,         // {handle, index} -> {rc, type} [name, data]
    kQueryInfo = 12,         // {handle} -> {rc, subkeys, max subkey, values, max name, max data,
                             //              time low, time high}
    kKeyPath = 13,           // {handle} -> {rc} [path]
    kFlush = 14,             // {handle} -> {rc}
    kSetSealed = 15,         // {handle} [name, plain] -> {rc}: sealed there, with its key
    kQuerySealed = 16,       // {handle} [name] -> {rc} [plain]: opened there
    kBeginTransaction = 17,  // {} -> {rc}
    kBeginSnapshot = 18,     // {} -> {rc}
    kCommit = 19,            // {} -> {rc}: commits the innermost scope, a transaction
    kEndScope = 20,          // {} -> {rc}: ends the innermost scope unsaved (rolls back)
    kAnswer = 0x80,
};

struct Message {
    Kind kind = Kind::kAnswer;
    std::vector<uint32_t> numbers;
    std::vector<std::string> texts;
};

// The whole frame, header included. Empty when the message breaks a limit.
std::string EncodeFrame(const Message& message);

// The payload length a header announces; false for 0 or more than kMaxFramePayload.
bool DecodeFrameLength(const unsigned char (&header)[kFrameHeader], uint32_t* pLength);

// The message of one payload; false when it is malformed.
bool DecodePayload(std::string_view payload, Message* pMessage);

// True when a decoded request has its kind's shape: known kind, the counts of its numbers and
// texts, and no NUL inside a name.
bool RequestShapeIsValid(const Message& request);

// An answer carrying only an error code.
Message ErrorAnswer(uint32_t rc);

}  // namespace platform::registry_protocol
