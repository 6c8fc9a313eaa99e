// The chart drawings painted with QPainter, the chart fonts and their
// measures, and a chart with its title bar as a bitmap file.
//
// Painting follows the report code's pixels: rectangles and polygons are
// filled and outlined with a one-pixel pen, without antialiasing, so a probe
// of a pixel finds exactly the colour the drawing gave it.
#pragma once

#include <functional>
#include <string>

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "console/reports/charts/chart_drawing.h"

namespace vr::console {

inline constexpr int kChartTitleBarHeight = 20;

QColor ToQColor(ChartColor color);

// "tahoma" at 13 pixels, weight 400 or 700 (the system's sans-serif font
// stands in where tahoma is missing).
QFont ChartFont(bool bold);

class QtChartTextMeasure : public ChartTextMeasure {
 public:
  QtChartTextMeasure();
  int TextWidth(const std::string& text, bool bold) const override;
  int TextHeight(bool bold) const override;

 private:
  QFontMetrics m_normal;
  QFontMetrics m_bold;
};

void PaintChartDrawing(QPainter& painter, const ChartDrawing& drawing);

// A chart of `size` under its 20-pixel title bar: an image of width x (height
// + 20), the title bar (DrawChartTitleBar) in the top 20 rows and `paint`
// painting the chart below, its origin moved down by 20.
QImage RenderChartWithTitle(ChartSize size, const std::string& title, const ChartPalette& palette,
                            const std::function<void(QPainter&)>& paint);

// Writes `image` as a 24-bit bitmap file, atomically. False when the image is
// empty or the file cannot be written (the old file is then untouched).
[[nodiscard]] bool SaveChartBitmap(const QImage& image, const std::string& path);

}  // namespace vr::console
