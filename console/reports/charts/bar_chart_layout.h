// The 3-D bar chart's geometry, computed without a display.
//
// Bars are horizontal, one per item whose value is above 0 (items of 0 or less
// are skipped without a gap), in item order from the top; a bar's length is
// its share of the largest value over the plot's width. With the 3-D flag a
// top and a side face, shaded toward black, give the bar its depth. The items'
// numbers stand left of the category axis, the values 0, the largest and the
// steps between them under the value axis; grid lines separate the bars and
// rise from the value labels. The legend stands at the right.
//
//   size: width 61 + 58n, height 60 + 29n for n bars (the legend not counted:
//         the chart report view gives a chart at least its own width).
#pragma once

#include <string>
#include <vector>

#include "console/reports/charts/chart_legend.h"
#include "console/reports/charts/chart_series.h"

namespace vr::console {

struct BarChartOptions {
  bool integer_values = false;  // values and legend as whole numbers
  int selected = -1;            // the item whose legend row is bold
  bool three_d = true;          // top and side faces
};

namespace bar_layout {
inline constexpr int kBarWidth = 16;  // a bar's height on screen
inline constexpr int kBarDepth = 5;
inline constexpr int kBarGap = 8;
inline constexpr int kBarStep = kBarWidth + kBarDepth + kBarGap;  // 29
inline constexpr int kAxisLeft = 30, kAxisRight = 10, kAxisTop = 10, kAxisBottom = 30;
inline constexpr int kPlotLeft = 1, kPlotRight = 20, kPlotTop = 20, kPlotBottom = 0;
inline constexpr int kTick = 5;
inline constexpr int kLabelSpacing = 40;  // least distance of two value labels
inline constexpr int kLastLabelClearance = 26;
}  // namespace bar_layout

struct BarChartBar {
  int item = -1;
  ChartRect front;                // (left, top) to (right, bottom + 1)
  std::vector<ChartPoint> top;    // with the 3-D flag
  std::vector<ChartPoint> side;
};

struct ChartAxisLabel {
  ChartRect box;
  std::string text;
  int grid = 0;  // category labels: y of their grid line; value labels: x
};

struct BarChartGeometry {
  ChartRect paint;       // the whole chart
  ChartLegend legend;
  ChartRect legend_box;
  ChartRect axes;        // the chart less the axis margins
  ChartRect plot;        // the axes less the plot insets
  std::vector<BarChartBar> bars;
  std::vector<ChartAxisLabel> categories;
  std::vector<ChartAxisLabel> values;  // "0", the steps, the largest
  int value_grid_top = 0;  // vertical grid lines run from here ...
  int value_grid_bottom = 0;  // ... down to here
};

ChartSize BarChartSize(const ChartSeries& series);

// The legend rows: "label - value" with 0 or 1 decimals.
std::vector<std::string> BarLegendRows(const ChartSeries& series, bool integer_values);

// The value axis labels of a plot from x = left to x = right: "0" at left, the
// largest at right, and between them the multiples k = s, 2s, ... below N (the
// largest truncated) of the smallest step s < N / 2 that keeps labels 40 pixels
// apart, at left + k x width / N, less any that would come within 26 pixels of
// the right-edge label. Boxes are 80 pixels wide, `top` to `top` + 16.
std::vector<ChartAxisLabel> ValueAxisLabels(double largest, bool integer_values, int left, int right, int top);

// The chart painted in `client` (its right edge at left + width when width > 0).
BarChartGeometry ComputeBarChart(const ChartSeries& series, const BarChartOptions& options, ChartRect client,
                                 int width, const ChartTextMeasure& measure);

// Without a palette only the frame is painted.
ChartDrawing DrawBarChart(const BarChartGeometry& geometry, const BarChartOptions& options,
                          const ChartPalette* palette);

// The item whose bar's front face holds `p`, else -1.
int BarChartItemAt(const BarChartGeometry& geometry, ChartPoint p);

}  // namespace vr::console
