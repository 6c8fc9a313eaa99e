// The 3-D pie's scene: slice angles, a wedge's faces and normals, turns,
// back faces, shading and the perspective projection; and the pie's legend.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "console/reports/charts/pie_chart_layout.h"
#include "console/reports/charts/tests/fake_measure.h"

namespace vr::console {
namespace {

constexpr double kPi = std::numbers::pi;

ChartSeries series_of(const std::vector<double>& values) {
  ChartSeries s;
  for (size_t i = 0; i < values.size(); ++i) s.AddValue("s" + std::to_string(i), values[i]);
  s.ComputePercentages();
  return s;
}

TEST(ReportChartsPie, SliceAnglesShareTheTurnAmongPositiveItems) {
  struct Case {
    std::vector<double> values;
    std::vector<double> turns;  // in whole turns
  };
  const std::vector<Case> cases = {
      {{1}, {1}},
      {{1, 1}, {0.5, 0.5}},
      {{1, 2, 1}, {0.25, 0.5, 0.25}},
      {{3, 0, -2, 1}, {0.75, 0, 0, 0.25}},  // no wedge for 0 or less
      {{0, -1}, {0, 0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> angles = PieSliceAngles(series_of(c.values));
    ASSERT_EQ(angles.size(), c.turns.size());
    double sum = 0;
    for (size_t i = 0; i < angles.size(); ++i) {
      EXPECT_NEAR(angles[i], c.turns[i] * 2 * kPi, 1e-12) << i;
      sum += angles[i];
    }
    if (sum > 0) {
      EXPECT_NEAR(sum, 2 * kPi, 1e-12);
    }
  }
}

TEST(ReportChartsPie, WedgeFacesNormalsAndArcSegments) {
  const ChartColor red{255, 0, 0};
  struct Case {
    double degrees;
    size_t segments;
  };
  // 5-degree segments, the last one ending exactly at the slice's end.
  const std::vector<Case> cases = {{90, 18}, {92, 19}, {3, 1}, {360, 72}};
  for (const Case& c : cases) {
    ChartSolid w = MakeWedge(0, c.degrees * kPi / 180, red);
    ComputeNormals(w);
    ASSERT_EQ(w.faces.size(), c.segments + 4) << c.degrees;
    const ChartFace& front = w.faces.back();
    const ChartVec3 end = front.points[1];
    EXPECT_NEAR(end.x, 140 * std::cos(c.degrees * kPi / 180), 1e-3) << c.degrees;
    EXPECT_NEAR(end.y, 140 * std::sin(c.degrees * kPi / 180), 1e-3) << c.degrees;
    // The caps: into the solid, so the front cap (z = -10) faces the viewer.
    EXPECT_GT(front.normal.z, 0) << c.degrees;
    EXPECT_DOUBLE_EQ(front.light, -1) << c.degrees;
    EXPECT_LT(w.faces[0].normal.z, 0) << c.degrees;
    EXPECT_DOUBLE_EQ(w.faces[0].light, 1) << c.degrees;
    for (const ChartFace& f : w.faces) EXPECT_EQ(f.color, red);
    // The band: each segment's normal points at the axis.
    for (size_t j = 0; j < c.segments; ++j) {
      const ChartFace& band = w.faces[3 + j];
      const double mid = std::atan2(band.points[0].y + band.points[1].y, band.points[0].x + band.points[1].x);
      const double len = std::hypot(band.normal.x, band.normal.y);
      EXPECT_NEAR(band.normal.x / len, -std::cos(mid), 1e-4) << c.degrees << " segment " << j;
      EXPECT_NEAR(band.normal.y / len, -std::sin(mid), 1e-4) << c.degrees << " segment " << j;
      EXPECT_NEAR(band.normal.z, 0, 1e-3);
    }
  }
  // The cut face at the start (angle 0) turns its front to -y, the end's
  // (90 degrees) to -x; the kept normals point in.
  ChartSolid q = MakeWedge(0, kPi / 2, red);
  ComputeNormals(q);
  EXPECT_GT(q.faces[1].normal.y, 0);
  EXPECT_NEAR(q.faces[1].normal.x, 0, 1e-3);
  EXPECT_GT(q.faces[2].normal.x, 0);
  EXPECT_NEAR(q.faces[2].normal.y, 0, 1e-3);
}

TEST(ReportChartsPie, ShadingTowardDarkGrey) {
  const ChartColor c{0xFF, 0x99, 0x99};
  struct Case {
    double light;
    ChartColor expected;
  };
  const std::vector<Case> cases = {
      {-1, c},                  // facing the viewer: full colour
      {-0.5, {207, 130, 130}},  // k = 0.75: 255 x 0.75 + 16, 153 x 0.75 + 16
      {0, {0x40, 0x40, 0x40}},
      {1, {159, 108, 108}},     // k = 0.5: halfway to 0x404040
  };
  for (const Case& k : cases) {
    const ChartColor got = ShadeForLight(c, k.light);
    EXPECT_EQ(got, k.expected) << k.light << ": " << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

TEST(ReportChartsPie, ProjectionOfAKnownSolidAfterTheTilt) {
  // Slice 0 is the quarter from 0 to 90 degrees.
  const ChartSeries s = series_of({1, 3});
  PieScene scene;
  const ChartPalette palette;
  scene.Build(s, palette);
  ASSERT_EQ(scene.solids().size(), 2u);
  EXPECT_EQ(scene.solids()[0].slice, 0);
  EXPECT_EQ(scene.solids()[1].slice, 1);

  // The front cap of the quarter, turned 30 degrees about the horizontal axis:
  // (0, 0, -10) -> (0, 5, -8.66) -> (0, 5); (0, 140, -10) -> (0, 126.24, 61.34)
  // -> (0, 124); (140, 0, -10) -> (140, 5, -8.66) -> (140, 5).
  const ProjectedFace* cap = nullptr;
  for (const ProjectedFace& f : scene.faces()) {
    if (f.slice == 0 && f.points.size() == 20) cap = &f;
  }
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->points.front(), (ChartPoint{0, 5}));
  EXPECT_EQ(cap->points[1], (ChartPoint{0, 124}));
  EXPECT_EQ(cap->points.back(), (ChartPoint{140, 5}));
  EXPECT_EQ(cap->color, ShadeForLight(palette.GetColor(0), -std::cos(kPi / 6)));

  // Only faces turned to the viewer remain: the front caps, not the back caps,
  // and of the band the segments of the lower half.
  size_t seen = 0;
  for (const ChartSolid& solid : scene.solids()) {
    EXPECT_GT(solid.faces.back().normal.z, 0);
    EXPECT_LT(solid.faces.front().normal.z, 0);
    for (const ChartFace& f : solid.faces) seen += f.normal.z > 0 ? 1 : 0;
  }
  EXPECT_EQ(scene.faces().size(), seen);
  const ChartSolid& rest = scene.solids()[1];  // 90 to 360 degrees: 54 segments
  for (size_t j = 0; j < 54; ++j) {
    const double mid = (92.5 + 5.0 * double(j)) * kPi / 180;
    EXPECT_EQ(rest.faces[3 + j].normal.z > 0, std::sin(mid) < 0) << "segment at " << 92.5 + 5.0 * double(j);
  }
}

TEST(ReportChartsPie, TurnsAboutBothAxesKeepShapesAndLight) {
  const ChartSeries s = series_of({2, 1, 1});
  const ChartPalette palette;
  PieScene scene;
  scene.Build(s, palette);
  const PieScene before = scene;

  // There and back again.
  scene.Turn(40, ChartAxis::kVertical);
  scene.Turn(-25, ChartAxis::kHorizontal);
  scene.Turn(25, ChartAxis::kHorizontal);
  scene.Turn(-40, ChartAxis::kVertical);
  for (size_t i = 0; i < scene.solids().size(); ++i) {
    for (size_t f = 0; f < scene.solids()[i].faces.size(); ++f) {
      const ChartFace& a = scene.solids()[i].faces[f];
      const ChartFace& b = before.solids()[i].faces[f];
      for (size_t p = 0; p < a.points.size(); ++p) {
        EXPECT_NEAR(a.points[p].x, b.points[p].x, 1e-3);
        EXPECT_NEAR(a.points[p].y, b.points[p].y, 1e-3);
        EXPECT_NEAR(a.points[p].z, b.points[p].z, 1e-3);
      }
      EXPECT_NEAR(a.light, b.light, 1e-6);
    }
  }

  // A quarter turn about the vertical axis: x' = -z, z' = x, y kept; the
  // front cap's light follows its normal.
  scene = before;
  scene.Turn(90, ChartAxis::kVertical);
  const ChartFace& cap = scene.solids()[0].faces.back();
  const ChartFace& old_cap = before.solids()[0].faces.back();
  EXPECT_NEAR(cap.points[0].x, -old_cap.points[0].z, 1e-3);
  EXPECT_NEAR(cap.points[0].z, old_cap.points[0].x, 1e-3);
  EXPECT_NEAR(cap.points[0].y, old_cap.points[0].y, 1e-3);
  const double len = std::sqrt(double(cap.normal.x) * cap.normal.x + double(cap.normal.y) * cap.normal.y +
                               double(cap.normal.z) * cap.normal.z);
  EXPECT_NEAR(cap.light, -cap.normal.z / len, 1e-9);
  EXPECT_NEAR(cap.light, 0, 1e-3);  // the cap is seen edge-on
}

TEST(ReportChartsPie, SizeLegendAndHits) {
  for (const std::vector<double>& values : std::vector<std::vector<double>>{{}, {1}, {5, 4, 3, 2, 1, 1, 1, 1, 1, 1}}) {
    EXPECT_EQ(PieChartSize(series_of(values)), (ChartSize{300, 300})) << values.size();
  }
  ChartSeries s;
  s.AddValue("Updated", 1);
  s.AddValue("Not updated", 2);
  s.ComputePercentages();
  EXPECT_EQ(PieLegendRows(s), (std::vector<std::string>{"Updated - 1 - 33 %", "Not updated - 2 - 67 %"}));

  testing::FakeMeasure m;
  const PieChartGeometry empty = ComputePieChart(ChartSeries(), -1, ChartRect{0, 0, 500, 300}, 0, m);
  EXPECT_EQ(empty.legend.size.height, 32);
  const PieChartGeometry g = ComputePieChart(s, 1, ChartRect{0, 0, 500, 300}, 0, m);
  const int legend_width = 22 * 8 + 70;  // "Not updated - 2 - 67 %" in bold
  EXPECT_EQ(g.legend_box, (ChartRect{500 - legend_width, 0, 500, 16 + 17 + 4 + 32}));
  EXPECT_EQ(g.centre, (ChartPoint{(500 - legend_width) / 2, 150}));

  PieScene scene;
  const ChartPalette palette;
  scene.Build(s, palette);
  // Slice 0 (a third from 0 degrees) lies up and right; slice 1 elsewhere.
  EXPECT_EQ(scene.SliceAt({60, 40}), 0);
  EXPECT_EQ(scene.SliceAt({-60, 40}), 1);
  EXPECT_EQ(scene.SliceAt({0, -60}), 1);
  EXPECT_EQ(scene.SliceAt({200, 0}), -1);
  EXPECT_EQ(ScreenToPie(g.centre, PieToScreen(g.centre, {60, 40})), (ChartPoint{60, 40}));

  // Without a palette only the frame is painted; with one, a polygon per
  // projected face (around the centre) and the legend.
  EXPECT_EQ(DrawPieChart(g, scene, nullptr).size(), 1u);
  const ChartDrawing d = DrawPieChart(g, scene, &palette);
  size_t polygons = 0;
  for (const ChartOp& op : d) polygons += op.kind == ChartOp::Kind::kPolygon ? 1 : 0;
  EXPECT_EQ(polygons, scene.faces().size());
  EXPECT_EQ(d[1].points[0], PieToScreen(g.centre, scene.faces()[0].points[0]));
}

}  // namespace
}  // namespace vr::console
