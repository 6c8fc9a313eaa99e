// Codec of the template copy and rename requests (see template_payloads.h).
#include "common/proto/template_payloads.h"

#include <cstring>

namespace vr::proto {
namespace {

// The decimal number of exactly `digits` characters, or nullopt.
std::optional<size_t> read_length(const uint8_t* p, size_t digits) {
  // Only digits count, so "007" is 7 while a sign or a space is refused. The callers allow at most
  // 9 digits, so the value stays below 10^9 and can't overflow a 32-bit size_t.
  size_t n = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (p[i] < '0' || p[i] > '9') return std::nullopt;
    n = n * 10 + (p[i] - '0');
  }
  return n;
}

bool has_nul(const uint8_t* p, size_t n) { return n != 0 && std::memchr(p, 0, n) != nullptr; }

}  // namespace

std::optional<TemplateNameRequest> decode_template_name_request(std::span<const uint8_t> data,
                                                                size_t digits) {
  if (digits == 0 || digits > 9 || data.size() < 2 * digits) return std::nullopt;
  const auto path_len = read_length(data.data(), digits);
  const auto name_len = read_length(data.data() + digits, digits);
  if (!path_len || !name_len) return std::nullopt;
  const size_t room = data.size() - 2 * digits;
  // Testing the path first keeps room - *path_len from going below zero, and no sum is formed that
  // could wrap. For "003002abcxy" with 3 digits, room is 11 - 6 = 5, the path takes 3 and the name
  // may use the other 2.
  if (*path_len > room || *name_len > room - *path_len) return std::nullopt;
  const uint8_t* path = data.data() + 2 * digits;
  const uint8_t* name = path + *path_len;
  if (has_nul(path, *path_len) || has_nul(name, *name_len)) return std::nullopt;
  TemplateNameRequest out;
  out.path.assign(reinterpret_cast<const char*>(path), *path_len);
  out.name.assign(reinterpret_cast<const char*>(name), *name_len);
  return out;
}

std::vector<uint8_t> encode_template_name_request(const TemplateNameRequest& m, size_t digits,
                                                  bool nul) {
  if (digits == 0 || digits > 9) return {};
  // Becomes 10^digits, the first length that no longer fits: 1000 for 3 digits, so 999 is the
  // longest text.
  size_t limit = 1;
  for (size_t i = 0; i < digits; ++i) limit *= 10;
  if (m.path.size() >= limit || m.name.size() >= limit) return {};
  std::vector<uint8_t> out;
  for (size_t value : {m.path.size(), m.name.size()}) {
    std::string text = std::to_string(value);
    // Pads with leading zeros: length 12 in 3 digits becomes "012". The limit check above keeps
    // this subtraction from wrapping.
    out.insert(out.end(), digits - text.size(), '0');
    out.insert(out.end(), text.begin(), text.end());
  }
  out.insert(out.end(), m.path.begin(), m.path.end());
  out.insert(out.end(), m.name.begin(), m.name.end());
  if (nul) out.push_back(0);
  return out;
}

}  // namespace vr::proto
