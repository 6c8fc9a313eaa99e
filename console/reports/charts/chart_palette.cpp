// ChartPalette and Shade.
#include "console/reports/charts/chart_palette.h"

namespace vr::console {
namespace {

// Mixes two colours channel by channel, held within 0 to 255 even when t lies outside 0 to 1, and
// picks item colours from a repeating table.
uint8_t blend(uint8_t color, uint8_t other, double t) {
  const double v = other * t + color * (1.0 - t);
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v);
}

}  // namespace

ChartColor Shade(ChartColor color, ChartColor other, double t) {
  return ChartColor{blend(color.r, other.r, t), blend(color.g, other.g, t), blend(color.b, other.b, t)};
}

ChartColor ChartPalette::GetColor(int index) const {
  const int n = static_cast<int>(kItemColors.size());
  // The second modulo brings negative indexes into range: -1 gives 9.
  const int slot = ((index % n) + n) % n;
  return ColorFromRef(kItemColors[static_cast<size_t>(slot)]);
}

}  // namespace vr::console
