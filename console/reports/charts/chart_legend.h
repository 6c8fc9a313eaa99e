// The legend of a chart: one row per item (a colour swatch and a text), at the
// right edge of the chart, the selected item's row in bold.
//
// Measure: the rows' heights (bold for the selected row) plus 4 after the last
// row, plus 32; the widest row plus 20, plus 50. Rows stand 16 pixels apart
// from 2 pixels below the legend's top; a row's swatch is 12 x 10 pixels in the
// item's colour with an outline, its text 4 pixels right of the swatch.
#pragma once

#include <string>
#include <vector>

#include "console/reports/charts/chart_drawing.h"

namespace vr::console {

struct ChartLegend {
  std::vector<std::string> rows;
  int selected = -1;
  ChartSize size;
};

inline constexpr int kLegendRowStep = 16;
inline constexpr int kLegendSwatchLeft = 10;  // from the legend's left edge
inline constexpr int kLegendSwatchWidth = 12;
inline constexpr int kLegendSwatchHeight = 10;

ChartLegend MeasureLegend(std::vector<std::string> rows, int selected, const ChartTextMeasure& measure);

// The legend's box: its measured size at the right edge of `rect`, at its top.
ChartRect LegendBox(const ChartLegend& legend, ChartRect rect);

// The swatch of row `row` in a legend whose box is `box`.
ChartRect LegendSwatch(ChartRect box, int row);

void DrawLegend(ChartDrawing& d, const ChartLegend& legend, ChartRect box, const ChartPalette& palette);

// `value` with `decimals` digits after the point, rounded as printf rounds
// ("%.0lf", "%.1lf"); a value that is not finite reads 0.
std::string ChartNumberText(double value, int decimals);

}  // namespace vr::console
