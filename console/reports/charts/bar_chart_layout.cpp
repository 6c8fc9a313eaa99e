// The 3-D bar chart: size, legend, axes, bars, labels and grid lines.
#include "console/reports/charts/bar_chart_layout.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace vr::console {

using namespace bar_layout;

// Turns a series into a horizontal bar chart in two steps: ComputeBarChart works out pixel
// positions and DrawBarChart makes shapes of them, while BarChartItemAt tests points against the
// same geometry. Only items with a value above 0 get a bar, but the legend lists every item. Bars
// therefore carry the item's index in the series, which ties together colour, selection and hit
// test. Geometry and drawing must be given the same options, as the corners of the 3-D faces are
// filled in only when three_d was set.
ChartSize BarChartSize(const ChartSeries& series) {
  const int n = series.positive_count();
  return ChartSize{kAxisLeft + kAxisRight + kPlotLeft + kPlotRight + 2 * n * kBarStep,
                   kAxisTop + kAxisBottom + kPlotTop + kPlotBottom + n * kBarStep};
}

std::vector<std::string> BarLegendRows(const ChartSeries& series, bool integer_values) {
  std::vector<std::string> rows;
  // Items without a bar get a row too, so that a row's index stays equal to the item index in
  // options.selected.
  for (int i = 0; i < series.count(); ++i) {
    rows.push_back(series.labels()[static_cast<size_t>(i)] + " - " +
                   ChartNumberText(series.values()[static_cast<size_t>(i)], integer_values ? 0 : 1));
  }
  return rows;
}

std::vector<ChartAxisLabel> ValueAxisLabels(double largest, bool integer_values, int left, int right, int top) {
  const int decimals = integer_values ? 0 : 1;
  auto label = [&](int x, std::string text) {
    return ChartAxisLabel{ChartRect{x - 40, top, x + 40, top + 16}, std::move(text), x};
  };
  // The labels for 0 and the largest value are there even when no step fits between them.
  std::vector<ChartAxisLabel> labels{label(left, "0")};
  const int64_t width = right - left;
  // N: the largest value truncated; beyond 2^52 the steps would not be whole.
  const int64_t n = std::isfinite(largest) && largest >= 1 && largest < 4503599627370496.0
                        ? static_cast<int64_t>(largest) : 0;
  // The smallest step s whose label count n / s fits width / 40 labels:
  // width / (n / s) >= 40 holds exactly when n / s <= width / 40.
  const int64_t fit = width / kLabelSpacing;
  if (n > 0 && fit > 0) {
    // With a spacing of 40, n = 100 and width 400 give fit 10 and step 100 / 11 + 1 = 10, so n /
    // step is 10; a step of 9 would make it 11.
    const int64_t step = n / (fit + 1) + 1;
    // On a wide plot n = 3 gives step 1, which is not below 3 / 2 = 1, so just the two ends are
    // labelled; n = 4 lets 1, 2 and 3 through to the clearance test.
    if (step < n / 2) {
      for (int64_t k = step; k < n; k += step) {
        // The product is taken in double because k times width could overflow 64 bits for very
        // large values.
        const int x = left + static_cast<int>(static_cast<double>(k) * static_cast<double>(width) /
                                              static_cast<double>(n));
        if (right - x < kLastLabelClearance) continue;
        labels.push_back(label(x, ChartNumberText(static_cast<double>(k), decimals)));
      }
    }
  }
  labels.push_back(label(right, ChartNumberText(largest, decimals)));
  return labels;
}

BarChartGeometry ComputeBarChart(const ChartSeries& series, const BarChartOptions& options, ChartRect client,
                                 int width, const ChartTextMeasure& measure) {
  BarChartGeometry g;
  g.paint = ChartPaintRect(client, width);
  g.legend = MeasureLegend(BarLegendRows(series, options.integer_values), options.selected, measure);
  g.legend_box = LegendBox(g.legend, g.paint);
  ChartRect chart = g.paint;
  // The legend is measured first because its width comes off the right of the chart before axes
  // and plot are placed.
  chart.right -= g.legend.size.width;

  g.axes = ChartRect{chart.left + kAxisLeft, chart.top + kAxisTop, chart.right - kAxisRight,
                     chart.bottom - kAxisBottom};
  g.plot = ChartRect{g.axes.left + kPlotLeft, g.axes.top + kPlotTop, g.axes.right - kPlotRight,
                     g.axes.bottom - kPlotBottom};
  const int plot_width = g.plot.width();
  const int d = kBarDepth;
  const int lift = options.three_d ? 2 : 0;

  int k = 0;
  for (int i = 0; i < series.count(); ++i) {
    const double value = series.values()[static_cast<size_t>(i)];
    // Written as a negation so that NaN is skipped along with zero and negative values.
    if (!(value > 0)) continue;
    BarChartBar bar;
    bar.item = i;
    // k counts bars and i items: values 5, 0, 3 give bars in rows 0 and 1, labelled 1 and 3.
    const int top = g.plot.top + k * kBarStep;
    const int bottom = top + kBarWidth;
    // A plot 400 wide with largest value 50 gives value 20 a length of 160. A length that is not
    // finite becomes 0 below, since converting it to int is undefined.
    const double length = plot_width / series.largest() * value;
    const int right = g.plot.left + (std::isfinite(length) ? static_cast<int>(length) : 0);
    bar.front = ChartRect{g.plot.left, top, right, bottom + 1};
    if (options.three_d) {
      bar.top = {{g.plot.left, top}, {g.plot.left + d, top - d}, {right + d, top - d}, {right, top}};
      bar.side = {{right, top}, {right + d, top - d}, {right + d, bottom - d}, {right, bottom}};
    }
    g.bars.push_back(std::move(bar));
    ++k;
    // k has already moved on, so the first bar uses 1 here. The label's last field is its grid
    // line, a y for categories and an x for values.
    const int y = g.axes.top - 9 + kBarStep * k - lift;
    g.categories.push_back(ChartAxisLabel{ChartRect{chart.left, y - 3, g.axes.left - 1, y + 21},
                                          std::to_string(i + 1), y - 6});
  }

  g.values = ValueAxisLabels(series.largest(), options.integer_values, g.plot.left, g.plot.right,
                             g.axes.bottom + kTick + 1);
  g.value_grid_top = g.axes.top + 14 - lift;
  g.value_grid_bottom = g.axes.bottom + kTick;
  return g;
}

ChartDrawing DrawBarChart(const BarChartGeometry& g, const BarChartOptions& options, const ChartPalette* palette) {
  ChartDrawing d;
  DrawChartFrame(d, g.paint, palette);
  // Without a palette there are no colours to draw with, so the drawing ends at the frame.
  if (palette == nullptr) return d;
  const ChartPalette& p = *palette;

  // Grid lines under everything else, so no line crosses a bar.
  for (const ChartAxisLabel& c : g.categories) {
    chart_draw::Line(d, {g.axes.left - kTick, c.grid}, {g.plot.right, c.grid}, p.GridColor());
  }
  for (const ChartAxisLabel& v : g.values) {
    chart_draw::Line(d, {v.grid, g.value_grid_bottom}, {v.grid, g.value_grid_top}, p.GridColor());
  }

  // The axes and their back edges.
  const ChartRect& a = g.axes;
  const int bd = kBarDepth;
  chart_draw::Line(d, {a.left, a.top}, {a.left, a.bottom}, p.OutlineColor());
  chart_draw::Line(d, {a.left, a.bottom}, {a.right, a.bottom}, p.OutlineColor());
  chart_draw::Line(d, {a.left + bd, a.top - bd}, {a.left + bd, a.bottom - bd}, p.OutlineColor());
  chart_draw::Line(d, {a.left + bd, a.bottom - bd}, {a.right + bd, a.bottom - bd}, p.OutlineColor());

  for (const BarChartBar& bar : g.bars) {
    const ChartColor color = p.GetColor(bar.item);
    chart_draw::Rect(d, bar.front, color, color, bar.item);
    if (options.three_d) {
      chart_draw::Polygon(d, bar.top, Shade(color, ColorFromRef(0), 0.25), bar.item);
      chart_draw::Polygon(d, bar.side, Shade(color, ColorFromRef(0), 0.35), bar.item);
    }
  }
  for (const ChartAxisLabel& c : g.categories) {
    chart_draw::Text(d, c.box, c.text, p.TextColor(), ChartTextAlign::kRight, false);
  }
  for (const ChartAxisLabel& v : g.values) {
    chart_draw::Text(d, v.box, v.text, p.TextColor(), ChartTextAlign::kCenter, false);
  }
  DrawLegend(d, g.legend, g.legend_box, p);
  return d;
}

// Items without a positive value have no bar and so can never be returned.
int BarChartItemAt(const BarChartGeometry& g, ChartPoint p) {
  for (const BarChartBar& bar : g.bars) {
    if (bar.front.contains(p)) return bar.item;
  }
  return -1;
}

}  // namespace vr::console
