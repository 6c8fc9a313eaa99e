// Command-line message data of vrpeer (see payload.h).
#include "tools/vrpeer/payload.h"

#include <charconv>

#include "common/base/file_util.h"

namespace vr::vrpeer {
namespace {

// Turns the command line's data items into message bytes and bytes back into hex text. append_item
// picks an item's kind from its prefix, sends the numeric kinds through parse_number and put_le,
// and copies or decodes the rest itself. It appends to the caller's vector, so items passed one
// after another build one message in order. Nothing is kept between calls.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void put_le(std::vector<uint8_t>& out, uint32_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Strips a sign or a 0x prefix, then range-checks the magnitude. A minus rules out hex: "-0x10" is
// read in base 10, stops at the x and is refused.
std::optional<uint32_t> parse_number(std::string_view text, unsigned bits) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  int base = 10;
  if (text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  // from_chars takes no sign for an unsigned target, so "--1" fails; comparing `end` refuses
  // trailing text such as "12ab".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const uint64_t limit = bits >= 32 ? 0xFFFFFFFFull : ((1ull << bits) - 1);
  if (negative) {
    // -N is the two's complement of N in `bits` bits; N may reach 2^(bits-1).
    if (v == 0 || v > (limit >> 1) + 1) return std::nullopt;
    // For "u16:-2" limit is 0xFFFF, so 0x10000 - 2 = 0xFFFE, stored as FE FF.
    return static_cast<uint32_t>((limit + 1 - v) & limit);
  }
  if (v > limit) return std::nullopt;
  return static_cast<uint32_t>(v);
}

bool append_item(std::string_view item, std::vector<uint8_t>& out, std::string& error) {
  // Bytes are appended only once the number has parsed, so a refused one leaves `out` as it was.
  auto number = [&](std::string_view rest, unsigned bits) {
    auto v = parse_number(rest, bits);
    if (!v) {
      error = "not a " + std::to_string(bits) + "-bit number: " + std::string(item);
      return false;
    }
    put_le(out, *v, bits / 8);
    return true;
  };
  if (item.starts_with("u32:")) return number(item.substr(4), 32);
  if (item.starts_with("u16:")) return number(item.substr(4), 16);
  if (item.starts_with("u8:")) return number(item.substr(3), 8);
  if (item.starts_with("str:")) {
    out.insert(out.end(), item.begin() + 4, item.end());
    return true;
  }
  if (item.starts_with("strz:")) {
    out.insert(out.end(), item.begin() + 5, item.end());
    out.push_back(0);
    return true;
  }
  if (item.starts_with("hex:")) {
    std::string_view h = item.substr(4);
    // An even length keeps h[i + 1] in range in the loop below.
    if (h.size() % 2 != 0) {
      error = "odd number of hex digits: " + std::string(item);
      return false;
    }
    for (size_t i = 0; i < h.size(); i += 2) {
      const int hi = hex_value(h[i]), lo = hex_value(h[i + 1]);
      if (hi < 0 || lo < 0) {
        error = "not hex: " + std::string(item);
        return false;
      }
      // Pairs before a bad one are already in `out` when the item is refused, so `out` is
      // meaningful only after true.
      out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
  }
  if (item.starts_with("@")) {
    auto bytes = read_file(std::string(item.substr(1)));
    if (!bytes) {
      error = "cannot read file: " + std::string(item.substr(1));
      return false;
    }
    out.insert(out.end(), bytes->begin(), bytes->end());
    return true;
  }
  error = "unknown data item: " + std::string(item);
  return false;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

}  // namespace vr::vrpeer
