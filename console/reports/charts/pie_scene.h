// The 3-D pie chart's scene: one wedge solid per slice, turned and projected
// without a display.
//
// Scene coordinates: x to the right, y up, z away from the viewer, who looks
// along +z from z = -5000. A slice's wedge lies around the origin, radius 140,
// from z = -10 (the cap facing the viewer before any turn) to z = +10; its arc
// is cut into segments of 5 degrees, the last ending exactly at the slice's
// end angle. Slices follow one another counter-clockwise from angle 0; an item
// of 0 or less has no wedge, and the others share the full turn by value.
//
// A face's normal points into its solid, the direction in which the viewer
// sees the face's front: a face is seen when nz > 0, and its light factor
// -nz / |n| is -1 when it faces the viewer squarely. Shading keeps a face
// turned to the viewer at its full colour and darkens it halfway toward
// 0x404040 as it turns edge-on. Projection is perspective, x' = x x 5000 /
// (z + 5000), y' likewise, truncated; faces stay in solid order and face order
// (back cap, cut faces, outer band, front cap), so a convex wedge paints its
// nearer faces last.
#pragma once

#include <vector>

#include "console/reports/charts/chart_drawing.h"
#include "console/reports/charts/chart_series.h"

namespace vr::console {

struct ChartVec3 {
  float x = 0, y = 0, z = 0;
};

struct ChartFace {
  ChartColor color;
  std::vector<ChartVec3> points;
  ChartVec3 normal;
  double light = 0;  // -nz / |n|, kept up to date when turned
};

struct ChartSolid {
  int slice = -1;
  std::vector<ChartFace> faces;
};

struct ProjectedFace {
  ChartColor color;
  int slice = -1;
  std::vector<ChartPoint> points;  // y up, relative to the pie's centre
};

enum class ChartAxis { kHorizontal, kVertical };

namespace pie_layout {
inline constexpr float kRadius = 140.0f;
inline constexpr float kHalfThickness = 10.0f;
inline constexpr double kSegmentDegrees = 5.0;
inline constexpr double kViewerDistance = 5000.0;
inline constexpr double kInitialTilt = 30.0;  // degrees about the horizontal axis
inline constexpr int kSize = 300;
}  // namespace pie_layout

// The angle (radians) of every item's slice: value / (sum of the values above
// 0) x 2 pi for values above 0, else 0.
std::vector<double> PieSliceAngles(const ChartSeries& series);

// The wedge from angle a0 to a1 (radians) with its faces in `color`; normals
// are not yet computed.
ChartSolid MakeWedge(double a0, double a1, ChartColor color);

// The normal (into the solid, Newell's method over the face's corners, which
// run counter-clockwise seen from outside) and the light factor of every face.
void ComputeNormals(ChartSolid& solid);

// The face colour for light factor f: each channel color x k + 0x40 x (1 - k),
// truncated, with k = (1 - f) / 2 for f < 0 and f / 2 otherwise.
ChartColor ShadeForLight(ChartColor color, double f);

class PieScene {
 public:
  // The wedges of the series' slices in the palette's colours, their normals,
  // the initial tilt and the projection.
  void Build(const ChartSeries& series, const ChartPalette& palette);
  void Clear();
  // Turns every point and normal by `degrees` about the axis through the
  // scene's centre (the origin).
  void Turn(double degrees, ChartAxis axis);
  // Drops the faces turned away, shades and projects the others.
  void Project();

  const std::vector<ChartSolid>& solids() const { return m_solids; }
  const std::vector<ProjectedFace>& faces() const { return m_faces; }
  // The slice of the face painted last under `p` (relative to the centre, y
  // up), else -1.
  int SliceAt(ChartPoint p) const;

 private:
  std::vector<ChartSolid> m_solids;
  std::vector<ProjectedFace> m_faces;
};

}  // namespace vr::console
