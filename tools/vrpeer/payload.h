// Message data as vrpeer takes it on its command line and shows it.
//
// Items, concatenated in order:
//   u32:N  u16:N  u8:N   a little-endian number (decimal, 0x hex, or negative)
//   str:TEXT             the text's bytes, no terminator
//   strz:TEXT            the text's bytes and a terminating NUL
//   hex:0a0b...          raw bytes (an even number of hex digits)
//   @PATH                the bytes of a file
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vr::vrpeer {

// Appends one item's bytes to `out`; false (with `error` set) for a malformed item.
bool append_item(std::string_view item, std::vector<uint8_t>& out, std::string& error);

// A whole number as the items and options take it: decimal, 0x hex, or negative
// decimal (kept as its 32-bit two's complement); nullopt when it does not fit
// `bits` bits.
std::optional<uint32_t> parse_number(std::string_view text, unsigned bits);

// Lower-case hex of the bytes, no separators ("" for none).
std::string to_hex(std::span<const uint8_t> bytes);

}  // namespace vr::vrpeer
