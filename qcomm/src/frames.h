// The frames qcomm puts on a TCP connection, and their codecs.
//
// A connection carries, from the sending endpoint: one hello, then message
// frames; from the receiving endpoint: one reply frame per message. Every frame is
// little-endian and checked field by field before anything is allocated for it:
// a frame whose marker, version, kind or length is wrong ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vr::qcomm {

// Largest data block of one message (QcommGetLimits' fourth value).
inline constexpr uint32_t kMaxData = 65536;

inline constexpr uint32_t kHelloMagic = 0x4D4F4351u;  // "QCOM"
inline constexpr uint16_t kVersion = 1;
inline constexpr uint16_t kMessageMarker = 0x4D51;    // "QM"
inline constexpr uint16_t kReplyMarker = 0x5251;      // "QR"

inline constexpr size_t kHelloSize = 12;
inline constexpr size_t kMessageHeaderSize = 16;
inline constexpr size_t kReplySize = 12;

// Hello flags.
inline constexpr uint16_t kHelloLocalAlias = 0x0001;  // sent to 127.0.0.1, rerouted to the machine

// Message kinds.
enum class Kind : uint16_t { send = 1, send_wait = 2 };

// Reply outcomes.
enum class Outcome : uint16_t { answered = 1, released = 2, busy = 3, too_large = 4, stopped = 5 };

struct Hello {
  uint16_t flags = 0;
  uint32_t app_port = 0;
};

struct MessageHeader {
  Kind kind = Kind::send;
  uint32_t sequence = 0;
  uint32_t id = 0;
  uint32_t length = 0;  // data bytes that follow the header
};

struct Reply {
  Outcome outcome = Outcome::answered;
  uint32_t sequence = 0;
  int32_t status = 0;
};

void encode_hello(const Hello& h, uint8_t out[kHelloSize]);
void encode_message_header(const MessageHeader& m, uint8_t out[kMessageHeaderSize]);
void encode_reply(const Reply& r, uint8_t out[kReplySize]);

// Each decoder takes exactly its frame's size of bytes and gives nullopt for a
// frame that must end the connection (wrong magic, marker, version, kind,
// outcome, unknown flags, or a length above kMaxData).
std::optional<Hello> decode_hello(const uint8_t in[kHelloSize]);
std::optional<MessageHeader> decode_message_header(const uint8_t in[kMessageHeaderSize]);
std::optional<Reply> decode_reply(const uint8_t in[kReplySize]);

}  // namespace vr::qcomm
