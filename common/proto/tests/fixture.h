// Helpers that lay out hand-made byte fixtures at fixed offsets, independent of
// the encoders under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace vr::proto::testing {

inline void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline void put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b.at(off) = static_cast<uint8_t>(v);
  b.at(off + 1) = static_cast<uint8_t>(v >> 8);
}
inline void put_text(std::vector<uint8_t>& b, size_t off, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) b.at(off + i) = static_cast<uint8_t>(s[i]);
}
inline std::vector<uint8_t> bytes_of(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace vr::proto::testing
