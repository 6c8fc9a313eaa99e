/*
 * Converts a window placement to its fixed 44-byte record and on to hexadecimal text; reading goes
 * back through hex_to_bytes, then decode.
 */
#include "common/proto/window_placement.h"

namespace vr::proto {

void WindowPlacement::encode(ByteWriter& w) const {
  w.u32(length);
  w.u32(flags);
  w.u32(show);
  for (int32_t v : {min_x, min_y, max_x, max_y, left, top, right, bottom}) w.i32(v);
}

bool WindowPlacement::decode(std::span<const uint8_t> data) {
  // Only the size decides: length, flags and show are stored as read, whatever their values.
  if (data.size() != kSize) return false;
  ByteReader r(data);
  length = r.u32();
  flags = r.u32();
  show = r.u32();
  // Same order as encode's list; a mismatch would swap coordinates without any error.
  for (int32_t* v : {&min_x, &min_y, &max_x, &max_y, &left, &top, &right, &bottom}) *v = r.i32();
  return r.done();
}

std::string placement_to_hex(const WindowPlacement& p) {
  ByteWriter w(WindowPlacement::kSize);
  p.encode(w);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : w.data()) {
    // High digit first: a length of 44 is 0x2C, so its low byte becomes "2C".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

bool hex_to_bytes(std::string_view text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // Collected apart so that a bad digit leaves *out untouched; empty text succeeds with no bytes.
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace vr::proto
