// The 3-D bar chart's geometry: its size, the value axis labels, the bars and
// their faces, the category labels, the legend and what a double click hits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/reports/charts/bar_chart_layout.h"
#include "console/reports/charts/tests/fake_measure.h"

namespace vr::console {
namespace {

using testing::FakeMeasure;

ChartSeries series_of(const std::vector<double>& values) {
  ChartSeries s;
  for (size_t i = 0; i < values.size(); ++i) s.AddValue("i" + std::to_string(i), values[i]);
  return s;
}

TEST(ReportChartsBars, SizeCountsTheBarsAboveZero) {
  struct Case {
    std::vector<double> values;
    ChartSize size;
  };
  const std::vector<Case> cases = {
      {{}, {61, 60}},
      {{0, -3}, {61, 60}},  // nothing above 0: axes and legend only
      {{2}, {119, 89}},
      {{1, 2, 3, 4, 5}, {351, 205}},
      {{1, 0, 2, -1, 3, 4, 5}, {351, 205}},
  };
  for (const Case& c : cases) EXPECT_EQ(BarChartSize(series_of(c.values)), c.size) << c.values.size();
}

std::string label_list(const std::vector<ChartAxisLabel>& labels) {
  std::string out;
  for (const ChartAxisLabel& l : labels) out += (out.empty() ? "" : " ") + l.text + "@" + std::to_string(l.grid);
  return out;
}

TEST(ReportChartsBars, ValueLabelsStepAtLeastFortyPixelsApart) {
  struct Case {
    double largest;
    bool integer_values;
    int width;
    std::string labels;
  };
  const std::vector<Case> cases = {
      {0.5, false, 200, "0@0 0.5@200"},
      {1.5, false, 200, "0@0 1.5@200"},  // N = 1: no step below N / 2
      {10, true, 200, "0@0 2@40 4@80 6@120 8@160 10@200"},
      {10, false, 200, "0@0 2.0@40 4.0@80 6.0@120 8.0@160 10.0@200"},
      {1000, true, 200, "0@0 167@33 334@66 501@100 668@133 835@167 1000@200"},
      {10, true, 100, "0@0 4@40 10@100"},  // 100 / (10 / 4) = 50; 8 would stand 20 pixels from 10
      {9, true, 60, "0@0 9@60"},  // the step 4 (60 / (9 / 4) = 40) is not below 9 / 2
      {7, true, 130, "0@0 2@37 4@74 7@130"},  // 6 would stand 19 pixels from 7
      {0, true, 200, "0@0 0@200"},
  };
  for (const Case& c : cases) {
    const auto labels = ValueAxisLabels(c.largest, c.integer_values, 0, c.width, 300);
    EXPECT_EQ(label_list(labels), c.labels) << c.largest << " in " << c.width;
    for (const ChartAxisLabel& l : labels) {
      EXPECT_EQ(l.box, (ChartRect{l.grid - 40, 300, l.grid + 40, 316})) << l.text;
    }
  }
}

// The step as the chart defines it, searched one by one: the smallest s from 1
// while s < N / 2 with L / (N / s) >= 40; 0 when there is none.
int64_t searched_step(int64_t n, int64_t width) {
  for (int64_t s = 1; s < n / 2; ++s) {
    if (width / (n / s) >= 40) return s;
  }
  return 0;
}

TEST(ReportChartsBars, ValueLabelStepMatchesTheStepByStepSearch) {
  for (int64_t n = 1; n <= 400; ++n) {
    for (int64_t width = 0; width <= 420; width += 7) {
      const auto labels = ValueAxisLabels(double(n), true, 0, int(width), 0);
      const int64_t step = searched_step(n, width);
      // The first intermediate label (when kept) is the step.
      int64_t first = 0;
      for (size_t i = 1; i + 1 < labels.size(); ++i) {
        first = std::stoll(labels[i].text);
        break;
      }
      if (step == 0) {
        ASSERT_EQ(labels.size(), 2u) << "N " << n << " width " << width;
      } else if (first != 0) {
        ASSERT_EQ(first, step) << "N " << n << " width " << width;
      } else {
        // Only a step whose first label falls near the right edge leaves none.
        ASSERT_LT(width - step * width / n, 26) << "N " << n << " width " << width;
      }
    }
  }
}

// A series whose chart has a plot exactly `plot_width` wide with the fake
// measure: the client is the plot, the margins and the legend.
BarChartGeometry chart_with_plot(const ChartSeries& s, int plot_width, BarChartOptions options = {}) {
  FakeMeasure m;
  const ChartLegend legend = MeasureLegend(BarLegendRows(s, options.integer_values), options.selected, m);
  const int width = plot_width + 61 + legend.size.width;
  return ComputeBarChart(s, options, ChartRect{0, 0, width, 400}, 0, m);
}

TEST(ReportChartsBars, BarsScaleToTheLargestAndSkipItemsAtOrBelowZero) {
  const ChartSeries s = series_of({1, 0, 2, 4, -1});
  const BarChartGeometry g = chart_with_plot(s, 200);
  ASSERT_EQ(g.plot.width(), 200);
  EXPECT_EQ(g.axes, (ChartRect{30, 10, g.plot.right + 20, 370}));
  EXPECT_EQ(g.plot.left, 31);
  EXPECT_EQ(g.plot.top, 30);
  struct Bar {
    int item;
    int length;
  };
  const std::vector<Bar> expected = {{0, 50}, {2, 100}, {3, 200}};
  ASSERT_EQ(g.bars.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    const BarChartBar& bar = g.bars[k];
    const int top = 30 + 29 * int(k);
    EXPECT_EQ(bar.item, expected[k].item);
    EXPECT_EQ(bar.front, (ChartRect{31, top, 31 + expected[k].length, top + 17})) << k;
    const int right = 31 + expected[k].length;
    EXPECT_EQ(bar.top, (std::vector<ChartPoint>{{31, top}, {36, top - 5}, {right + 5, top - 5}, {right, top}})) << k;
    EXPECT_EQ(bar.side, (std::vector<ChartPoint>{{right, top}, {right + 5, top - 5}, {right + 5, top + 11},
                                                 {right, top + 16}}))
        << k;
  }
  // The item numbers, right-aligned left of the axis, and the grid lines
  // between the bars (2 pixels higher with the 3-D faces).
  ASSERT_EQ(g.categories.size(), 3u);
  const std::vector<std::string> numbers = {"1", "3", "4"};
  for (size_t k = 0; k < 3; ++k) {
    const int y = 10 - 9 + 29 * int(k + 1) - 2;
    EXPECT_EQ(g.categories[k].text, numbers[k]);
    EXPECT_EQ(g.categories[k].box, (ChartRect{0, y - 3, 29, y + 21}));
    EXPECT_EQ(g.categories[k].grid, y - 6);
  }
  EXPECT_EQ(g.value_grid_top, 10 + 12);
  EXPECT_EQ(g.value_grid_bottom, 375);

  BarChartOptions flat;
  flat.three_d = false;
  const BarChartGeometry f = chart_with_plot(s, 200, flat);
  EXPECT_TRUE(f.bars[0].top.empty());
  EXPECT_EQ(f.categories[0].grid, 10 - 9 + 29 - 6);
  EXPECT_EQ(f.value_grid_top, 24);
}

TEST(ReportChartsBars, BarsOfOneTwoAndFourItemsInAPlotTwoHundredWide) {
  struct Case {
    std::vector<double> values;
    std::vector<int> lengths;
  };
  const std::vector<Case> cases = {
      {{7}, {200}},
      {{3, 6}, {100, 200}},
      {{1, 2, 3, 4}, {50, 100, 150, 200}},
      {{3, 1, 3}, {200, 66, 200}},  // 200 / 3 x 1 truncated
  };
  for (const Case& c : cases) {
    const BarChartGeometry g = chart_with_plot(series_of(c.values), 200);
    ASSERT_EQ(g.bars.size(), c.lengths.size());
    for (size_t k = 0; k < c.lengths.size(); ++k) EXPECT_EQ(g.bars[k].front.width(), c.lengths[k]) << k;
  }
}

TEST(ReportChartsBars, LegendMeasureAndRowsWithTheSelectedRowBold) {
  ChartSeries s;
  s.AddValue("Worms", 12);
  s.AddValue("Trojan horses", 2.25);
  FakeMeasure m;
  EXPECT_EQ(BarLegendRows(s, true), (std::vector<std::string>{"Worms - 12", "Trojan horses - 2"}));
  EXPECT_EQ(BarLegendRows(s, false), (std::vector<std::string>{"Worms - 12.0", "Trojan horses - 2.2"}));

  BarChartOptions options;
  options.integer_values = true;
  options.selected = 1;
  const BarChartGeometry g = ComputeBarChart(s, options, ChartRect{0, 0, 500, 200}, 0, m);
  // Rows 16 + 17 high plus 4, plus 32; the widest ("Trojan horses - 2" in bold) plus 70.
  EXPECT_EQ(g.legend.size, (ChartSize{17 * 8 + 70, 16 + 17 + 4 + 32}));
  EXPECT_EQ(g.legend_box, (ChartRect{500 - 206, 0, 500, 69}));
  EXPECT_EQ(g.axes.right, 500 - 206 - 10);

  // Without a palette only the white frame is painted.
  const ChartDrawing bare = DrawBarChart(g, options, nullptr);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].rect, (ChartRect{0, 0, 500, 200}));
  EXPECT_EQ(bare[0].fill, (ChartColor{255, 255, 255}));

  const ChartPalette palette;
  const ChartDrawing d = DrawBarChart(g, options, &palette);
  std::vector<const ChartOp*> rows;
  for (const ChartOp& op : d) {
    if (op.kind == ChartOp::Kind::kText && op.item >= 0) rows.push_back(&op);
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0]->bold);
  EXPECT_TRUE(rows[1]->bold);
  EXPECT_EQ(rows[1]->text, "Trojan horses - 2");
  EXPECT_EQ(rows[1]->rect.top, 2 + 16);
  EXPECT_EQ(LegendSwatch(g.legend_box, 1), (ChartRect{294 + 10, 2 + 16 + 3, 294 + 22, 2 + 16 + 13}));

  // A width given to the drawing narrows the chart (a bitmap of that width).
  const BarChartGeometry narrow = ComputeBarChart(s, options, ChartRect{0, 0, 500, 200}, 400, m);
  EXPECT_EQ(narrow.legend_box.right, 400);
}

TEST(ReportChartsBars, DoubleClickHitsABarsFrontFaceOnly) {
  const ChartSeries s = series_of({2, 0, 4});
  const BarChartGeometry g = chart_with_plot(s, 200);
  struct Case {
    ChartPoint p;
    int item;
  };
  const std::vector<Case> cases = {
      {{31, 30}, 0},     // the first bar's corner
      {{130, 46}, 0},    // its last row and column
      {{131, 40}, -1},   // right of it
      {{100, 25}, -1},   // on its top face
      {{200, 59 + 8}, 2},
      {{10, 40}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(BarChartItemAt(g, c.p), c.item) << c.p.x << "," << c.p.y;
}

}  // namespace
}  // namespace vr::console
