// The chart legend's measure and rows.
#include "console/reports/charts/chart_legend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vr::console {

// Sizes a legend from its texts, places it in the top right corner of a chart and appends its rows
// to a drawing. Measuring comes first, because LegendBox reads the size stored here, and
// DrawLegend then works inside that box. The height sums the font's row heights, while the drawn
// rows use a fixed step.
ChartLegend MeasureLegend(std::vector<std::string> rows, int selected, const ChartTextMeasure& measure) {
  ChartLegend legend;
  legend.rows = std::move(rows);
  legend.selected = selected;
  int height = 0, widest = 0;
  for (size_t i = 0; i < legend.rows.size(); ++i) {
    const bool bold = static_cast<int>(i) == selected;
    height += measure.TextHeight(bold);
    widest = std::max(widest, measure.TextWidth(legend.rows[i], bold));
  }
  if (!legend.rows.empty()) height += 4;
  // Two rows 16 high, the widest 100, give 170 x 68; a legend without rows still measures 70 x 32.
  legend.size = ChartSize{widest + 20 + 50, height + 32};
  return legend;
}

ChartRect LegendBox(const ChartLegend& legend, ChartRect rect) {
  return ChartRect{rect.right - legend.size.width, rect.top, rect.right, rect.top + legend.size.height};
}

ChartRect LegendSwatch(ChartRect box, int row) {
  // The swatch is centred in its row: with the box top at 0, row 1 starts at 18 and its swatch
  // covers 21 to 31.
  const int top = box.top + 2 + kLegendRowStep * row + (kLegendRowStep - kLegendSwatchHeight) / 2;
  const int left = box.left + kLegendSwatchLeft;
  return ChartRect{left, top, left + kLegendSwatchWidth, top + kLegendSwatchHeight};
}

void DrawLegend(ChartDrawing& d, const ChartLegend& legend, ChartRect box, const ChartPalette& palette) {
  for (size_t i = 0; i < legend.rows.size(); ++i) {
    const int row = static_cast<int>(i);
    const ChartRect swatch = LegendSwatch(box, row);
    // The row number serves as both colour index and item.
    chart_draw::Rect(d, swatch, palette.GetColor(row), palette.OutlineColor(), row);
    const int top = box.top + 2 + kLegendRowStep * row;
    chart_draw::Text(d, ChartRect{swatch.right + 4, top, box.right, top + kLegendRowStep}, legend.rows[i],
                     palette.TextColor(), ChartTextAlign::kLeft, row == legend.selected, row);
  }
}

std::string ChartNumberText(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  // The largest double has 309 digits before the point, so this holds any value at the 0 or 1
  // decimals used for legends.
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace vr::console
