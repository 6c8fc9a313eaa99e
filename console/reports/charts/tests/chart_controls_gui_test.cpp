// The chart controls on screen (offscreen): pixel probes of a bar's faces, a
// legend swatch and a pie slice, a double click that selects an item (its
// legend row turns bold) or switches the 3-D faces, and dragging the pie.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <QWidget>

#include "console/reports/charts/BarChart3DCtrl.h"
#include "console/reports/charts/PieChartCtrl.h"
#include "console/reports/charts/tests/chart_gui_support.h"

namespace vr::console {
namespace {

using testing::at;
using testing::grab;
using testing::ink;
using testing::send_mouse;
using testing::text;

class ReportChartsControls : public ::testing::Test {
 protected:
  void SetUp() override { host_.resize(700, 500); }
  QWidget host_;
  ChartPalette palette_;
};

TEST_F(ReportChartsControls, BarFacesLegendSwatchAndSelection) {
  auto made = CreateChartCtrl("IBars3D");
  auto* bars = dynamic_cast<BarChart3DCtrl*>(made.get());
  ASSERT_NE(bars, nullptr);
  EXPECT_TRUE(bars->options().integer_values);
  bars->series().AddValue("Worms", 17);
  bars->series().AddValue("Dialers", 9);
  bars->series().AddValue("Adware", 3);
  bars->series().ComputePercentages();
  ASSERT_EQ(bars->CreateChart(&host_, "Threats", 0, 0, 100, 100, &palette_), 1);
  const ChartSize size = bars->GetChartSize();
  EXPECT_EQ(size, (ChartSize{61 + 58 * 3, 60 + 29 * 3}));
  bars->resize(600, size.height);

  QImage image = grab(*bars);
  const BarChartGeometry g = bars->Geometry(0);
  ASSERT_EQ(g.bars.size(), 3u);
  for (const BarChartBar& bar : g.bars) {
    const ChartColor color = palette_.GetColor(bar.item);
    const ChartPoint centre{(bar.front.left + bar.front.right) / 2, (bar.front.top + bar.front.bottom) / 2};
    EXPECT_EQ(at(image, centre), color) << bar.item << ": " << text(at(image, centre));
    // The top face's middle row, half way along.
    const ChartPoint top{(bar.top[0].x + bar.top[3].x) / 2 + 2, bar.top[0].y - 2};
    EXPECT_EQ(at(image, top), Shade(color, {0, 0, 0}, 0.25)) << bar.item << ": " << text(at(image, top));
    const ChartPoint side{bar.side[0].x + 2, (bar.side[0].y + bar.side[3].y) / 2};
    EXPECT_EQ(at(image, side), Shade(color, {0, 0, 0}, 0.35)) << bar.item << ": " << text(at(image, side));
  }
  const ChartRect swatch = LegendSwatch(g.legend_box, 2);
  EXPECT_EQ(at(image, {swatch.left + 6, swatch.top + 5}), palette_.GetColor(2));
  EXPECT_EQ(at(image, {swatch.left, swatch.top}), palette_.OutlineColor());
  EXPECT_EQ(at(image, {swatch.left - 3, swatch.top + 5}), palette_.BackgroundColor());

  // A double click on the second bar selects it: its legend row turns bold.
  const ChartRect row{swatch.right + 4, g.legend_box.top + 2 + 16, g.legend_box.right, g.legend_box.top + 2 + 32};
  const int plain_ink = ink(image, row);
  EXPECT_GT(plain_ink, 0);
  const ChartRect second = g.bars[1].front;
  send_mouse(*bars, QEvent::MouseButtonDblClick, QPoint(second.left + 5, second.top + 5));
  EXPECT_EQ(bars->options().selected, 1);
  EXPECT_TRUE(bars->options().three_d);
  image = grab(*bars);
  EXPECT_GT(ink(image, row), plain_ink);
  if (const char* keep = std::getenv("VR_CHART_SHOTS")) image.save(QString::fromUtf8(keep) + "/charts-bars.png");

  // Anywhere else the 3-D faces go off, and come back at the next one.
  const BarChartBar first = g.bars[0];
  send_mouse(*bars, QEvent::MouseButtonDblClick, QPoint(5, 5));
  EXPECT_FALSE(bars->options().three_d);
  EXPECT_EQ(bars->options().selected, 1);
  image = grab(*bars);
  const ChartPoint top{(first.top[0].x + first.top[3].x) / 2 + 2, first.top[0].y - 2};
  EXPECT_EQ(at(image, top), palette_.BackgroundColor()) << text(at(image, top));
  send_mouse(*bars, QEvent::MouseButtonDblClick, QPoint(5, 5));
  EXPECT_TRUE(bars->options().three_d);
  EXPECT_EQ(bars->DestroyChart(), 1);
  EXPECT_EQ(bars->parent(), nullptr);
}

TEST_F(ReportChartsControls, BarChartWithoutPaletteOrPositiveValues) {
  BarChart3DCtrl bars;
  bars.series().AddValue("None", 0);
  bars.series().AddValue("Less", -4);
  ASSERT_EQ(bars.CreateChart(&host_, "Empty", 0, 0, 400, 120, nullptr), 1);
  EXPECT_EQ(bars.GetChartSize(), (ChartSize{61, 60}));
  const QImage bare = grab(bars);
  for (const ChartPoint p : {ChartPoint{0, 0}, ChartPoint{31, 50}, ChartPoint{399, 119}, ChartPoint{200, 60}}) {
    EXPECT_EQ(at(bare, p), (ChartColor{255, 255, 255})) << p.x << "," << p.y;
  }
}

TEST_F(ReportChartsControls, PieSliceColoursSelectionAndDrag) {
  auto made = CreateChartCtrl("ipie3d");
  auto* pie = dynamic_cast<PieChartCtrl*>(made.get());
  ASSERT_NE(pie, nullptr);
  pie->series().AddValue("Scanned", 3);
  pie->series().AddValue("Not scanned", 1);
  pie->series().ComputePercentages();
  ASSERT_EQ(pie->CreateChart(&host_, "Computers scanned", 0, 0, 100, 100, &palette_), 1);
  EXPECT_EQ(pie->GetChartSize(), (ChartSize{300, 300}));
  pie->resize(600, 300);

  QImage image = grab(*pie);
  const PieChartGeometry g = pie->Geometry(0);
  // Inside the front cap: slice 0 (three quarters from 0 degrees) up and left,
  // slice 1 down and right, each in its colour shaded for the 30-degree tilt.
  const double tilt = -std::cos(std::numbers::pi / 6);
  const struct {
    ChartPoint pie;
    int slice;
  } probes[] = {{{-50, 40}, 0}, {{40, -50}, 1}};
  for (const auto& probe : probes) {
    const ChartColor expected = ShadeForLight(palette_.GetColor(probe.slice), tilt);
    const ChartColor got = at(image, PieToScreen(g.centre, probe.pie));
    EXPECT_NEAR(got.r, expected.r, 1) << probe.slice << ": " << text(got);
    EXPECT_NEAR(got.g, expected.g, 1) << probe.slice << ": " << text(got);
    EXPECT_NEAR(got.b, expected.b, 1) << probe.slice << ": " << text(got);
  }
  // The front band under the pie is darker than the cap above it.
  const ChartPoint band = PieToScreen(g.centre, {0, -125});
  EXPECT_LT(QColor(ToQColor(at(image, band))).lightness(), QColor(ToQColor(palette_.GetColor(1))).lightness());

  // A double click on slice 1 selects it: its legend row turns bold.
  const ChartRect swatch = LegendSwatch(g.legend_box, 1);
  const ChartRect row{swatch.right + 4, g.legend_box.top + 18, g.legend_box.right, g.legend_box.top + 34};
  const int plain_ink = ink(image, row);
  send_mouse(*pie, QEvent::MouseButtonDblClick, QPoint(PieToScreen(g.centre, {40, -50}).x, PieToScreen(g.centre, {40, -50}).y));
  EXPECT_EQ(pie->selected(), 1);
  image = grab(*pie);
  EXPECT_GT(ink(image, row), plain_ink);
  if (const char* keep = std::getenv("VR_CHART_SHOTS")) image.save(QString::fromUtf8(keep) + "/charts-pie.png");

  // Dragging from a slice turns the pie by dy about the horizontal axis and dx
  // about the vertical one; with Shift only about the vertical axis; a move
  // along one axis only turns nothing.
  struct Drag {
    const char* what;
    Qt::KeyboardModifiers keys;
    QPoint move;
    double horizontal, vertical;
  };
  const std::vector<Drag> drags = {
      {"both axes", Qt::NoModifier, {12, 7}, 7, 12},
      {"Shift holds the horizontal axis", Qt::ShiftModifier, {12, 7}, 0, 12},
      {"Ctrl holds the vertical axis", Qt::ControlModifier, {12, 7}, 7, 0},
      {"along x only", Qt::NoModifier, {12, 0}, 0, 0},
      {"along y only", Qt::NoModifier, {0, 9}, 0, 0},
  };
  const QPoint from(PieToScreen(g.centre, {-50, 40}).x, PieToScreen(g.centre, {-50, 40}).y);
  for (const Drag& d : drags) {
    ASSERT_EQ(pie->CreateChart(&host_, "Computers scanned", 0, 0, 600, 300, &palette_), 1);
    PieScene expected = pie->scene();
    send_mouse(*pie, QEvent::MouseButtonPress, from, d.keys);
    ASSERT_TRUE(pie->dragging()) << d.what;
    send_mouse(*pie, QEvent::MouseMove, from + d.move, d.keys);
    send_mouse(*pie, QEvent::MouseButtonRelease, from + d.move, d.keys);
    EXPECT_FALSE(pie->dragging()) << d.what;
    EXPECT_EQ(pie->moved(), d.move.x() != 0 && d.move.y() != 0) << d.what;
    if (d.move.x() != 0 && d.move.y() != 0) {
      expected.Turn(d.horizontal, ChartAxis::kHorizontal);
      expected.Turn(d.vertical, ChartAxis::kVertical);
      expected.Project();
    }
    ASSERT_EQ(pie->scene().faces().size(), expected.faces().size()) << d.what;
    for (size_t i = 0; i < expected.faces().size(); ++i) {
      ASSERT_EQ(pie->scene().faces()[i].points, expected.faces()[i].points) << d.what << " face " << i;
    }
  }
  // A press outside the pie starts no drag.
  send_mouse(*pie, QEvent::MouseButtonPress, QPoint(2, 2));
  EXPECT_FALSE(pie->dragging());
  EXPECT_EQ(pie->DestroyChart(), 1);
  EXPECT_TRUE(pie->scene().faces().empty());
}

}  // namespace
}  // namespace vr::console
