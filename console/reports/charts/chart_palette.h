// The colours of the report charts.
//
// Colours are stored as the report code's colour references, 0x00BBGGRR (red
// in the low byte), and turned into red, green and blue by ColorFromRef alone:
// 0xFF9999 is rgb(0x99, 0x99, 0xFF), 0xFFF2F2 is #f2f2ff.
//
// ChartPalette is the colour source a chart paints with: the item colours
// (ten, repeating from the eleventh item on) and the fixed colours of the
// frame, axes, texts and title bars. It is polymorphic so an owner may give
// its charts other colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vr::console {

struct ChartColor {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const ChartColor&) const = default;
};

// 0x00BBGGRR as red, green and blue.
constexpr ChartColor ColorFromRef(uint32_t ref) {
  return ChartColor{static_cast<uint8_t>(ref & 0xFF), static_cast<uint8_t>((ref >> 8) & 0xFF),
                    static_cast<uint8_t>((ref >> 16) & 0xFF)};
}

// Each channel blended linearly from `color` toward `other`:
// other x t + color x (1 - t), truncated; t = 0 gives `color`.
ChartColor Shade(ChartColor color, ChartColor other, double t);

class ChartPalette {
 public:
  static constexpr std::array<uint32_t, 10> kItemColors = {0xFF9999, 0x663399, 0xCCFFFF, 0xFFFFCC, 0x660066,
                                                          0x8080FF, 0xCC6600, 0xFFCCCC, 0x800000, 0xFF00FF};

  virtual ~ChartPalette() = default;

  // The colour of item `index` (entry index modulo 10 of kItemColors).
  virtual ChartColor GetColor(int index) const;
  // Legend swatch outlines and axes: black.
  virtual ChartColor OutlineColor() const { return ColorFromRef(0x000000); }
  // Grid lines: grey 0xBFBFBF.
  virtual ChartColor GridColor() const { return ColorFromRef(0xBFBFBF); }
  virtual ChartColor TextColor() const { return ColorFromRef(0x000000); }
  virtual ChartColor BackgroundColor() const { return ColorFromRef(0xFFFFFF); }
  // Title bars: 0xFFF2F2 (#f2f2ff, as the report page's titles).
  virtual ChartColor TitleBarColor() const { return ColorFromRef(0xFFF2F2); }
  virtual ChartColor TitleTextColor() const { return ColorFromRef(0x000000); }
};

}  // namespace vr::console
