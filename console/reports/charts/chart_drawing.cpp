// The shapes of a chart drawing and the shapes shared by every chart.
#include "console/reports/charts/chart_drawing.h"

#include <algorithm>
#include <utility>

namespace vr::console {
namespace chart_draw {

// Each helper appends one shape to the end of the drawing, and that order is the painting order,
// so a background has to be added before what lies on it. A helper sets the fields its kind of
// shape uses and leaves the others at their defaults. The frame and title bar are built from these
// helpers, while PolygonContains answers hit tests on the same corner lists.
void Rect(ChartDrawing& d, ChartRect r, ChartColor fill, ChartColor pen, int item) {
  ChartOp op;
  op.kind = ChartOp::Kind::kRect;
  op.fill = fill;
  op.pen = pen;
  op.rect = r;
  op.item = item;
  d.push_back(std::move(op));
}

void Polygon(ChartDrawing& d, std::vector<ChartPoint> points, ChartColor color, int item) {
  ChartOp op;
  op.kind = ChartOp::Kind::kPolygon;
  op.fill = color;
  op.pen = color;
  op.points = std::move(points);
  op.item = item;
  d.push_back(std::move(op));
}

// Takes no item, so the shape keeps item -1 and belongs to no bar, slice or row.
void Line(ChartDrawing& d, ChartPoint from, ChartPoint to, ChartColor color) {
  ChartOp op;
  op.kind = ChartOp::Kind::kLine;
  op.fill = color;
  op.pen = color;
  op.points = {from, to};
  d.push_back(std::move(op));
}

void Text(ChartDrawing& d, ChartRect box, std::string text, ChartColor color, ChartTextAlign align, bool bold,
          int item) {
  ChartOp op;
  op.kind = ChartOp::Kind::kText;
  op.fill = color;
  op.pen = color;
  op.rect = box;
  op.text = std::move(text);
  op.align = align;
  op.bold = bold;
  op.item = item;
  d.push_back(std::move(op));
}

}  // namespace chart_draw

ChartRect ChartPaintRect(ChartRect client, int width) {
  // A width of 0 or less keeps the client's own right edge; with left 10 and width 300 the right
  // edge becomes 310.
  if (width > 0) client.right = client.left + width;
  return client;
}

void DrawChartFrame(ChartDrawing& d, ChartRect rect, const ChartPalette* palette) {
  const ChartColor background = palette != nullptr ? palette->BackgroundColor() : ColorFromRef(0xFFFFFF);
  chart_draw::Rect(d, rect, background, background);
}

void DrawChartTitleBar(ChartDrawing& d, ChartRect bar, const std::string& title, const ChartPalette& palette) {
  chart_draw::Rect(d, bar, palette.TitleBarColor(), palette.TitleBarColor());
  chart_draw::Text(d, bar, title, palette.TitleTextColor(), ChartTextAlign::kCenter, true);
}

bool PolygonContains(const std::vector<ChartPoint>& polygon, ChartPoint p) {
  const size_t n = polygon.size();
  if (n == 0) return false;
  bool inside = false;
  // j trails i by one corner and starts at the last, so the closing edge from last to first is
  // tested too.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const ChartPoint a = polygon[i], b = polygon[j];
    // On an edge: inside.
    const long long cross =
        static_cast<long long>(b.x - a.x) * (p.y - a.y) - static_cast<long long>(b.y - a.y) * (p.x - a.x);
    // A zero cross product only puts p on the endless line through a and b; the range checks limit
    // it to the edge itself.
    if (cross == 0 && p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
        p.y <= std::max(a.y, b.y)) {
      return true;
    }
    // Counting an end at p.y as not below it makes two edges that meet there count consistently.
    // It also skips horizontal edges, so b.y - a.y is not 0 below.
    if ((a.y > p.y) != (b.y > p.y)) {
      // x of the edge at p.y, compared without division.
      const long long lhs = static_cast<long long>(p.x - a.x) * (b.y - a.y);
      const long long rhs = static_cast<long long>(b.x - a.x) * (p.y - a.y);
      // Multiplying by a negative b.y - a.y turns the comparison round. For a (0, 0), b (4, 8) and
      // p (1, 4), 8 < 16 shows p left of the edge, so the state flips.
      if ((b.y > a.y) ? lhs < rhs : lhs > rhs) inside = !inside;
    }
  }
  return inside;
}

}  // namespace vr::console
