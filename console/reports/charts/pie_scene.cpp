// The pie's wedge solids, their normals, turns, shading and projection.
#include "console/reports/charts/pie_scene.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace vr::console {

using namespace pie_layout;

// Turns a series into wedge solids and those into shaded, flat polygons. Build runs the whole
// chain: angles, wedges, normals, the initial tilt and the projection. The solids hold the current
// orientation, so successive turns add up until the next Build; the projected faces are derived
// from them. Turn changes the solids alone, so Project must follow before faces() or SliceAt show
// the new position.
std::vector<double> PieSliceAngles(const ChartSeries& series) {
  double positive = 0;
  for (const double v : series.values()) {
    if (v > 0) positive += v;
  }
  std::vector<double> angles;
  for (const double v : series.values()) {
    const double a = v > 0 && positive > 0 ? v / positive * 2.0 * std::numbers::pi : 0.0;
    // An infinite value makes the sum infinite and its own quotient NaN, which becomes 0 here; the
    // finite values divide to 0 as well, so no slice is left.
    angles.push_back(std::isfinite(a) ? a : 0.0);
  }
  return angles;
}

ChartSolid MakeWedge(double a0, double a1, ChartColor color) {
  // The arc's angles: every 5 degrees from a0, the last exactly at a1.
  const double step = kSegmentDegrees * std::numbers::pi / 180.0;
  std::vector<double> arc{a0};
  // The 1e-9 stops rounding from adding a sliver segment when the angle is a multiple of 5
  // degrees. A wedge of 12 degrees gives ceil(2.4) = 3 segments, with arc points at 0, 5, 10 and
  // 12.
  const int segments = std::max(1, static_cast<int>(std::ceil((a1 - a0) / step - 1e-9)));
  for (int j = 1; j < segments; ++j) arc.push_back(a0 + j * step);
  arc.push_back(a1);

  auto at = [](double a, float z) {
    return ChartVec3{static_cast<float>(kRadius * std::cos(a)), static_cast<float>(kRadius * std::sin(a)), z};
  };
  const float front = -kHalfThickness, back = kHalfThickness;
  const ChartVec3 centre_front{0, 0, front}, centre_back{0, 0, back};

  ChartSolid solid;
  auto face = [&](std::vector<ChartVec3> points) { solid.faces.push_back(ChartFace{color, std::move(points), {}, 0}); };
  // Back cap: counter-clockwise about +z.
  std::vector<ChartVec3> cap{centre_back};
  for (const double a : arc) cap.push_back(at(a, back));
  face(std::move(cap));
  // The cut faces at the start and end angles.
  face({centre_front, at(a0, front), at(a0, back), centre_back});
  // Outside lies on the opposite side here, so the corners run in the reverse sense to the start
  // face; otherwise ComputeNormals would point this normal out of the solid.
  face({centre_front, centre_back, at(a1, back), at(a1, front)});
  // The outer band, segment by segment.
  for (size_t j = 0; j + 1 < arc.size(); ++j) {
    face({at(arc[j], front), at(arc[j + 1], front), at(arc[j + 1], back), at(arc[j], back)});
  }
  // Front cap: clockwise about +z, counter-clockwise seen from the viewer.
  cap = {centre_front};
  for (size_t j = arc.size(); j-- > 0;) cap.push_back(at(arc[j], front));
  face(std::move(cap));
  return solid;
}

namespace {

double light_of(const ChartVec3& n) {
  const double len = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
  // A face without area has a zero normal; returning 0 avoids dividing by zero.
  return len > 0 ? -n.z / len : 0.0;
}

}  // namespace

void ComputeNormals(ChartSolid& solid) {
  for (ChartFace& f : solid.faces) {
    double nx = 0, ny = 0, nz = 0;
    const size_t n = f.points.size();
    for (size_t i = 0; i < n; ++i) {
      const ChartVec3& a = f.points[i];
      const ChartVec3& b = f.points[(i + 1) % n];
      // Summing over all edges lets repeated corners add nothing. The result is not unit length,
      // which is why light_of divides by it.
      nx += (double(a.y) - b.y) * (double(a.z) + b.z);
      ny += (double(a.z) - b.z) * (double(a.x) + b.x);
      nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    // Newell's sum points out of a face whose corners run counter-clockwise
    // seen from outside; the normal kept points in.
    f.normal = ChartVec3{static_cast<float>(-nx), static_cast<float>(-ny), static_cast<float>(-nz)};
    f.light = light_of(f.normal);
  }
}

ChartColor ShadeForLight(ChartColor color, double f) {
  // Project passes only faces with nz > 0, so f is negative there and k lies between 0.5 and 1. At
  // the 30-degree tilt the front cap has f = -0.866 and k = 0.933, so a channel of 200 becomes
  // 190.
  const double k = f < 0 ? (1.0 - f) / 2.0 : f / 2.0;
  auto channel = [k](uint8_t c) {
    const double v = c * k + 0x40 * (1.0 - k);
    return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : v);
  };
  return ChartColor{channel(color.r), channel(color.g), channel(color.b)};
}

void PieScene::Clear() {
  m_solids.clear();
  m_faces.clear();
}

void PieScene::Build(const ChartSeries& series, const ChartPalette& palette) {
  Clear();
  const std::vector<double> angles = PieSliceAngles(series);
  double start = 0;
  for (size_t i = 0; i < angles.size(); ++i) {
    // A skipped item leaves start alone but still uses up its index, so colours and slice numbers
    // stay those of the series: values 1, 0, 3 give slices 0 and 2.
    if (angles[i] <= 0) continue;
    ChartSolid solid = MakeWedge(start, start + angles[i], palette.GetColor(static_cast<int>(i)));
    solid.slice = static_cast<int>(i);
    ComputeNormals(solid);
    m_solids.push_back(std::move(solid));
    start += angles[i];
  }
  // The normals must exist by now, since Turn rotates them and refreshes the light from them.
  Turn(kInitialTilt, ChartAxis::kHorizontal);
  Project();
}

void PieScene::Turn(double degrees, ChartAxis axis) {
  const double a = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  // The scene's centre is the origin.
  auto turn = [&](ChartVec3& p) {
    const double u = axis == ChartAxis::kHorizontal ? p.y : p.x;
    const double z = p.z;
    // A positive turn brings the lower edge toward the viewer: at 30 degrees, y = -140, z = -10
    // becomes about y = -116.2, z = -78.7. Both results use the old u and z, copied above.
    const auto u2 = static_cast<float>(u * c - z * s);
    p.z = static_cast<float>(u * s + z * c);
    (axis == ChartAxis::kHorizontal ? p.y : p.x) = u2;
  };
  for (ChartSolid& solid : m_solids) {
    for (ChartFace& f : solid.faces) {
      for (ChartVec3& p : f.points) turn(p);
      turn(f.normal);
      f.light = light_of(f.normal);
    }
  }
}

void PieScene::Project() {
  m_faces.clear();
  for (const ChartSolid& solid : m_solids) {
    for (const ChartFace& f : solid.faces) {
      // Written as a negation so that edge-on faces and NaN normals are dropped too.
      if (!(f.normal.z > 0)) continue;
      ProjectedFace out;
      out.color = ShadeForLight(f.color, f.light);
      out.slice = solid.slice;
      for (const ChartVec3& p : f.points) {
        // Turns keep corners within about 141 of the origin, so the divisor stays well above 0.
        // The corner at y = -116.2, z = -78.7 is scaled by about 1.016 and truncated to -118.
        const double scale = kViewerDistance / (double(p.z) + kViewerDistance);
        out.points.push_back(ChartPoint{static_cast<int>(p.x * scale), static_cast<int>(p.y * scale)});
      }
      m_faces.push_back(std::move(out));
    }
  }
}

int PieScene::SliceAt(ChartPoint p) const {
  // Searching backwards finds the topmost face where several overlap. The test before the
  // decrement includes index 0 without wrapping the unsigned i.
  for (size_t i = m_faces.size(); i-- > 0;) {
    if (PolygonContains(m_faces[i].points, p)) return m_faces[i].slice;
  }
  return -1;
}

}  // namespace vr::console
