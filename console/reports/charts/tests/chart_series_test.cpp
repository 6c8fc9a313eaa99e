// The chart series (adding, sorting, folding, percentages), the colours and
// the recipe that makes a report chart's series.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/reports/charts/chart_palette.h"
#include "console/reports/charts/chart_series.h"
#include "console/reports/charts/make_chart.h"

namespace vr::console {
namespace {

// Checks the chart series, the recipe that builds one from a report chart, and the colours. A
// series is built from points by series_of and turned back into text such as "a=6,b=4" by items(),
// so one string compares labels, values and order at once. Adding, percentages, sorting and
// folding are tested one by one before MakeChart is checked for their combined outcome; the
// palette tests stand apart and use no series.
struct Point {
  std::string label;
  double value;
};

// Equal labels merge, so the series can hold fewer items than there are points. Percentages are
// not computed here; a test that needs them calls ComputePercentages itself.
ChartSeries series_of(const std::vector<Point>& points) {
  ChartSeries s;
  for (const Point& p : points) EXPECT_TRUE(s.AddValue(p.label, p.value));
  return s;
}

std::string items(const ChartSeries& s) {
  std::string out;
  for (int i = 0; i < s.count(); ++i) {
    if (i) out += ",";
    char v[64];
    // %g drops trailing zeros, so 6.0 prints as "6" and 15.5 stays "15.5", which keeps the
    // expected strings short.
    std::snprintf(v, sizeof v, "%g", s.values()[static_cast<size_t>(i)]);
    out += s.labels()[static_cast<size_t>(i)] + "=" + v;
  }
  return out;
}

TEST(ReportChartsSeries, AddValueSumsLabelsAndKeepsExtremes) {
  struct Case {
    const char* what;
    std::vector<Point> points;
    std::string items;
    double smallest, largest, total;
  };
  // In the last row the largest is 5 until -10 turns a into -5. The extremes have to follow the
  // current sums, giving -5 and 2, not the values once seen; the total is 5 + 2 - 10 = -3.
  const std::vector<Case> cases = {
      {"empty", {}, "", 0, 0, 0},
      {"one item is both extremes", {{"a", -2}}, "a=-2", -2, -2, -2},
      {"a label present adds to it", {{"a", 1}, {"b", 4}, {"a", 5}}, "a=6,b=4", 4, 6, 10},
      {"labels compare exactly", {{"a", 1}, {"A", 2}}, "a=1,A=2", 1, 2, 3},
      {"a sum that falls lowers the largest", {{"a", 5}, {"b", 2}, {"a", -10}}, "a=-5,b=2", -5, 2, -3},
  };
  for (const Case& c : cases) {
    const ChartSeries s = series_of(c.points);
    EXPECT_EQ(items(s), c.items) << c.what;
    EXPECT_DOUBLE_EQ(s.smallest(), c.smallest) << c.what;
    EXPECT_DOUBLE_EQ(s.largest(), c.largest) << c.what;
    EXPECT_DOUBLE_EQ(s.total(), c.total) << c.what;
    // The percentages keep one slot per item even before they are computed, so both lists can be
    // indexed alike.
    EXPECT_EQ(s.percentages().size(), s.values().size()) << c.what;
  }
}

TEST(ReportChartsSeries, PercentagesOfTheTotalAndZeroWithoutOne) {
  struct Case {
    const char* what;
    std::vector<Point> points;
    std::vector<double> percentages;
  };
  // A total of 0 would mean dividing by zero, and a total of -2 would give shares of -50 and 150;
  // both cases yield 0 for each item instead.
  const std::vector<Case> cases = {
      {"shares", {{"a", 1}, {"b", 3}}, {25, 75}},
      {"total 0", {{"a", 2}, {"b", -2}}, {0, 0}},
      {"negative total", {{"a", 1}, {"b", -3}}, {0, 0}},
  };
  for (const Case& c : cases) {
    ChartSeries s = series_of(c.points);
    s.ComputePercentages();
    ASSERT_EQ(s.percentages().size(), c.percentages.size()) << c.what;
    for (size_t i = 0; i < c.percentages.size(); ++i) EXPECT_DOUBLE_EQ(s.percentages()[i], c.percentages[i]) << c.what;
  }
}

TEST(ReportChartsSeries, SortByValueMovesWholeItemsAndNeverSwapsTies) {
  struct Case {
    const char* what;
    std::vector<Point> points;
    bool descending;
    std::string items;
  };
  // The last row fixes the order of ties: a stable sort would give z=3,x=2,y=2 and fail here.
  const std::vector<Case> cases = {
      {"descending", {{"a", 1}, {"b", 3}, {"c", 2}}, true, "b=3,c=2,a=1"},
      {"ascending", {{"a", 1}, {"b", 3}, {"c", 2}}, false, "a=1,c=2,b=3"},
      {"ties keep their order here", {{"a", 1}, {"b", 3}, {"c", 3}, {"d", 2}}, true, "b=3,c=3,d=2,a=1"},
      // Exchanging the first tie with a larger third item puts it behind its twin.
      {"the exchange sort is not stable", {{"x", 2}, {"y", 2}, {"z", 3}}, true, "z=3,y=2,x=2"},
  };
  for (const Case& c : cases) {
    ChartSeries s = series_of(c.points);
    // Computed before the sort on purpose: the check below then fails if the sort moves labels and
    // values but leaves the percentages behind.
    s.ComputePercentages();
    s.SortByValue(c.descending);
    EXPECT_EQ(items(s), c.items) << c.what;
    for (int i = 0; i < s.count(); ++i) {
      const auto k = static_cast<size_t>(i);
      EXPECT_DOUBLE_EQ(s.percentages()[k], s.values()[k] / s.total() * 100) << c.what << " item " << i;
    }
  }
}

TEST(ReportChartsSeries, FoldTailSumsTheRestIntoOneItem) {
  std::vector<Point> fourteen;
  // Values run from 14 down to 1, already in descending order, so the first nine are the largest
  // and the tail is 5 + 4 + 3 + 2 + 1 = 15, more than any kept item.
  for (int i = 1; i <= 14; ++i) fourteen.push_back({"p" + std::to_string(i), double(15 - i)});
  struct Case {
    const char* what;
    std::vector<Point> points;
    int first;
    std::string label;
    std::string items;
    double largest;
  };
  // When a kept item already has the fold's label, the tail is added to it: 1 + (5 + 2) = 8, with
  // no second "Others". In the last row 100 disappears into 100 - 200 = -100, so the largest must
  // drop to 3.
  const std::vector<Case> cases = {
      {"at 0 nothing changes", {{"a", 2}, {"b", 1}}, 0, "Others", "a=2,b=1", 2},
      {"at the count nothing changes", {{"a", 2}, {"b", 1}}, 2, "Others", "a=2,b=1", 2},
      {"beyond the count nothing changes", {{"a", 2}, {"b", 1}}, 5, "Others", "a=2,b=1", 2},
      {"fourteen items keep nine and the sum of five", fourteen, 9, "Others",
       "p1=14,p2=13,p3=12,p4=11,p5=10,p6=9,p7=8,p8=7,p9=6,Others=15", 15},
      {"the fold joins an item of its label", {{"Others", 1}, {"b", 5}, {"c", 2}}, 1, "Others", "Others=8", 8},
      {"a folded largest no longer bounds the rest", {{"a", 3}, {"b", 100}, {"c", -200}}, 1, "Others",
       "a=3,Others=-100", 3},
  };
  for (const Case& c : cases) {
    ChartSeries s = series_of(c.points);
    // Taken before the fold, which may regroup values but must not change their sum.
    const double total = s.total();
    s.FoldTail(c.first, c.label);
    EXPECT_EQ(items(s), c.items) << c.what;
    EXPECT_DOUBLE_EQ(s.total(), total) << c.what;
    EXPECT_DOUBLE_EQ(s.largest(), c.largest) << c.what;
    EXPECT_EQ(s.percentages().size(), s.values().size()) << c.what;
  }
}

TEST(ReportChartsMakeChart, KeepsTheNineLargestAndFoldsTheRestSortedByValue) {
  ReportChartDef def;
  def.type = "ipie3d";
  // File order: the small points first, so a fold before sorting would keep them.
  for (int i = 1; i <= 14; ++i) def.series.push_back({"v" + std::to_string(i), double(i)});
  // A repeated label is merged first: v3 becomes 3.5. The five smallest then sum to 1 + 2 + 3.5 +
  // 4 + 5 = 15.5, which beats v14, so "Others" comes first only if the series is sorted again
  // after the fold.
  def.series.push_back({"v3", 0.5});
  const ChartSeries s = MakeChart(def);
  EXPECT_EQ(items(s), "Others=15.5,v14=14,v13=13,v12=12,v11=11,v10=10,v9=9,v8=8,v7=7,v6=6");
  EXPECT_DOUBLE_EQ(s.total(), 105.5);
  EXPECT_DOUBLE_EQ(s.percentages()[0], 15.5 / 105.5 * 100);
  EXPECT_DOUBLE_EQ(s.largest(), 15.5);

  // With nine items or fewer there is nothing to fold, and the equal values stay in file order.
  ReportChartDef few;
  few.series = {{"Updated", 1}, {"Not updated", 1}};
  const ChartSeries two = MakeChart(few);
  EXPECT_EQ(items(two), "Updated=1,Not updated=1");
  EXPECT_DOUBLE_EQ(two.percentages()[0], 50);
  EXPECT_DOUBLE_EQ(two.percentages()[1], 50);
}

TEST(ReportChartsPalette, ColourReferencesAndItemColours) {
  struct Case {
    uint32_t ref;
    ChartColor rgb;
  };
  // The lowest byte of a reference is red and the third is blue, the reverse of the usual #rrggbb:
  // 0x123456 gives red 0x56, green 0x34, blue 0x12.
  const std::vector<Case> cases = {
      {0x0000FF, {0xFF, 0, 0}},        // red
      {0xFF9999, {0x99, 0x99, 0xFF}},  // the first item colour
      {0xFFF2F2, {0xF2, 0xF2, 0xFF}},  // the title bars' #f2f2ff
      {0x123456, {0x56, 0x34, 0x12}},
  };
  for (const Case& c : cases) EXPECT_EQ(ColorFromRef(c.ref), c.rgb) << std::hex << c.ref;

  const ChartPalette palette;
  EXPECT_EQ(palette.GetColor(0), ColorFromRef(0xFF9999));
  // Colours repeat after ten, so index 10 is index 0 again. Nine kept items plus "Others" stay
  // within one round.
  EXPECT_EQ(palette.GetColor(10), ColorFromRef(0xFF9999));
  EXPECT_EQ(palette.GetColor(11), ColorFromRef(0x663399));
  EXPECT_EQ(palette.GetColor(9), ColorFromRef(0xFF00FF));
  EXPECT_EQ(palette.TitleBarColor(), ColorFromRef(0xFFF2F2));
  EXPECT_EQ(palette.BackgroundColor(), (ChartColor{255, 255, 255}));
}

TEST(ReportChartsPalette, ShadeBlendsEachChannelTruncated) {
  const ChartColor c{0x99, 0x99, 0xFF}, black{0, 0, 0}, white{255, 255, 255};
  struct Case {
    ChartColor other;
    double t;
    ChartColor expected;
  };
  // t is the share of the other colour: 0 keeps c and 1 gives the other one. Fractions are cut,
  // not rounded, so 114.75 becomes 114; halfway to white is (153 + 255) / 2 = 204.
  const std::vector<Case> cases = {
      {black, 0.0, c},
      {black, 0.25, {114, 114, 191}},  // 153 x 0.75 = 114.75, 255 x 0.75 = 191.25
      {black, 0.35, {99, 99, 165}},    // 153 x 0.65 = 99.45, 255 x 0.65 = 165.75
      {white, 0.5, {204, 204, 255}},
      {black, 1.0, black},
  };
  for (const Case& k : cases) {
    const ChartColor got = Shade(c, k.other, k.t);
    // The casts to int matter, as a uint8_t channel would be streamed as a character.
    EXPECT_EQ(got, k.expected) << "t " << k.t << " got " << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

}  // namespace
}  // namespace vr::console
