// The console's stored window placement: [MainFrame] WindowPlacement of
// vrconsole.ini, 44 bytes written as hexadecimal text.
//
// Layout (little-endian, 44 bytes): 0 u32 length (44), 4 u32 flags,
// 8 u32 show state (1 normal, 2 minimized, 3 maximized), 12 i32 minimized x,
// 16 i32 minimized y, 20 i32 maximized x, 24 i32 maximized y, 28 i32 normal
// left, 32 i32 normal top, 36 i32 normal right, 40 i32 normal bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/bytes.h"

namespace vr::proto {

inline constexpr uint32_t kShowNormal = 1;
inline constexpr uint32_t kShowMinimized = 2;
inline constexpr uint32_t kShowMaximized = 3;

struct WindowPlacement {
  static constexpr size_t kSize = 44;
  uint32_t length = kSize;
  uint32_t flags = 0;
  uint32_t show = kShowNormal;
  int32_t min_x = 0, min_y = 0;
  int32_t max_x = 0, max_y = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // the normal position

  void encode(ByteWriter& w) const;
  // False unless the data is exactly kSize bytes.
  [[nodiscard]] bool decode(std::span<const uint8_t> data);
  bool operator==(const WindowPlacement&) const = default;
};

static_assert(WindowPlacement::kSize == 3 * 4 + 8 * 4);

// The profile's text form: two upper-case hexadecimal digits per byte.
std::string placement_to_hex(const WindowPlacement& p);
// The bytes of a hexadecimal text; false for an odd length or a non-digit.
[[nodiscard]] bool hex_to_bytes(std::string_view text, std::vector<uint8_t>* out);

}  // namespace vr::proto
