// What a chart paints, as a list of simple shapes computed without a display.
//
// The chart layouts (bars, pie, legend, title bar) turn a series into a
// ChartDrawing: filled rectangles, filled polygons, lines and texts in boxes,
// in painting order, each with its colours and the item it belongs to. The
// painter (chart_painter.h) draws the list with QPainter; the tests read the
// shapes directly, and the controls find what lies under the mouse from them.
//
// Rectangles are half-open as the report code draws them: a rectangle from
// (left, top) to (right, bottom) covers the columns left .. right - 1 and the
// rows top .. bottom - 1.
#pragma once

#include <string>
#include <vector>

#include "console/reports/charts/chart_palette.h"

namespace vr::console {

struct ChartPoint {
  int x = 0, y = 0;
  bool operator==(const ChartPoint&) const = default;
};

struct ChartRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(ChartPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool operator==(const ChartRect&) const = default;
};

struct ChartSize {
  int width = 0, height = 0;
  bool operator==(const ChartSize&) const = default;
};

enum class ChartTextAlign { kLeft, kCenter, kRight };

struct ChartOp {
  enum class Kind { kRect, kPolygon, kLine, kText };
  Kind kind = Kind::kRect;
  ChartColor fill;                 // rectangle and polygon inside; line and text colour
  ChartColor pen;                  // rectangle and polygon outline (one pixel)
  ChartRect rect;                  // kRect; the box of kText
  std::vector<ChartPoint> points;  // kPolygon corners; kLine: its two ends
  std::string text;                // kText: one line, vertically centred in its box
  ChartTextAlign align = ChartTextAlign::kLeft;
  bool bold = false;
  int item = -1;  // the item (bar, slice, legend row) the shape belongs to
};

using ChartDrawing = std::vector<ChartOp>;

// The text measures of the chart fonts ("tahoma", 13 pixels, normal or bold).
class ChartTextMeasure {
 public:
  virtual ~ChartTextMeasure() = default;
  virtual int TextWidth(const std::string& text, bool bold) const = 0;
  virtual int TextHeight(bool bold) const = 0;
};

namespace chart_draw {

void Rect(ChartDrawing& d, ChartRect r, ChartColor fill, ChartColor pen, int item = -1);
void Polygon(ChartDrawing& d, std::vector<ChartPoint> points, ChartColor color, int item = -1);
void Line(ChartDrawing& d, ChartPoint from, ChartPoint to, ChartColor color);
void Text(ChartDrawing& d, ChartRect box, std::string text, ChartColor color, ChartTextAlign align, bool bold,
          int item = -1);

}  // namespace chart_draw

// The rectangle a chart paints: `client`, its right edge at left + width when
// `width` > 0 (a chart painted into a bitmap of a given width).
ChartRect ChartPaintRect(ChartRect client, int width);

// The common frame: the rectangle filled with the palette's background (white
// without a palette).
void DrawChartFrame(ChartDrawing& d, ChartRect rect, const ChartPalette* palette);

// A chart's title bar: `bar` filled with the title bar colour and `title`
// centred in it in bold.
void DrawChartTitleBar(ChartDrawing& d, ChartRect bar, const std::string& title, const ChartPalette& palette);

// True when `p` lies inside the polygon (even-odd rule, corners and edges
// included).
bool PolygonContains(const std::vector<ChartPoint>& polygon, ChartPoint p);

}  // namespace vr::console
