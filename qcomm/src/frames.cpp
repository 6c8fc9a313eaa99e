// Frame codecs of the qcomm connection (see frames.h and docs/protocol.md).
#include "qcomm/src/frames.h"

#include <cstring>

#include "common/base/bytes.h"

namespace vr::qcomm {
namespace {

// Copies `size` bytes without comparing that to what the writer holds, so each encoder's field
// widths must add up to its frame size: the hello's are 4 + 2 + 2 + 4 = 12.
void copy_out(const ByteWriter& w, uint8_t* out, size_t size) {
  std::memcpy(out, w.data().data(), size);
}

}  // namespace

void encode_hello(const Hello& h, uint8_t out[kHelloSize]) {
  ByteWriter w(kHelloSize);
  w.u32(kHelloMagic);
  w.u16(kVersion);
  w.u16(h.flags);
  w.u32(h.app_port);
  copy_out(w, out, kHelloSize);
}

// Nothing is checked here: a length above kMaxData is encoded as given, and decode_message_header
// then refuses the frame.
void encode_message_header(const MessageHeader& m, uint8_t out[kMessageHeaderSize]) {
  ByteWriter w(kMessageHeaderSize);
  w.u16(kMessageMarker);
  w.u16(static_cast<uint16_t>(m.kind));
  w.u32(m.sequence);
  w.u32(m.id);
  w.u32(m.length);
  copy_out(w, out, kMessageHeaderSize);
}

void encode_reply(const Reply& r, uint8_t out[kReplySize]) {
  ByteWriter w(kReplySize);
  w.u16(kReplyMarker);
  w.u16(static_cast<uint16_t>(r.outcome));
  w.u32(r.sequence);
  w.i32(r.status);
  copy_out(w, out, kReplySize);
}

std::optional<Hello> decode_hello(const uint8_t in[kHelloSize]) {
  ByteReader r(in, kHelloSize);
  const uint32_t magic = r.u32();
  const uint16_t version = r.u16();
  Hello h;
  h.flags = r.u16();
  h.app_port = r.u32();
  if (!r.done() || magic != kHelloMagic || version != kVersion) return std::nullopt;
  // Flags 0x0003 leave 0x0002 after the mask and are refused. The port travels as 32 bits but must
  // fit 16: 65535 passes, 65536 does not.
  if ((h.flags & ~kHelloLocalAlias) != 0 || h.app_port > 0xFFFF) return std::nullopt;
  return h;
}

std::optional<MessageHeader> decode_message_header(const uint8_t in[kMessageHeaderSize]) {
  ByteReader r(in, kMessageHeaderSize);
  const uint16_t marker = r.u16();
  const uint16_t kind = r.u16();
  MessageHeader m;
  m.sequence = r.u32();
  m.id = r.u32();
  m.length = r.u32();
  if (!r.done() || marker != kMessageMarker) return std::nullopt;
  // Compared as a raw number before the cast below, so a returned header holds only a named Kind;
  // 0 and 3 end here.
  if (kind != static_cast<uint16_t>(Kind::send) && kind != static_cast<uint16_t>(Kind::send_wait)) {
    return std::nullopt;
  }
  // Incoming::parse sizes a block from this length, so the bound must hold before the header is
  // returned. 65536 itself passes.
  if (m.length > kMaxData) return std::nullopt;
  m.kind = static_cast<Kind>(kind);
  return m;
}

std::optional<Reply> decode_reply(const uint8_t in[kReplySize]) {
  ByteReader r(in, kReplySize);
  const uint16_t marker = r.u16();
  const uint16_t outcome = r.u16();
  Reply rep;
  rep.sequence = r.u32();
  rep.status = r.i32();
  if (!r.done() || marker != kReplyMarker) return std::nullopt;
  // The range test relies on the Outcome values running from 1 to 5 without gaps; an outcome added
  // after `stopped` is refused until the upper bound moves.
  if (outcome < static_cast<uint16_t>(Outcome::answered) ||
      outcome > static_cast<uint16_t>(Outcome::stopped)) {
    return std::nullopt;
  }
  rep.outcome = static_cast<Outcome>(outcome);
  return rep;
}

}  // namespace vr::qcomm
