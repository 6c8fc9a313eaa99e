// BarChart3DCtrl.
#include "console/reports/charts/BarChart3DCtrl.h"

#include <QMouseEvent>

namespace vr::console {

// Drives the bar chart layout from one set of options. Painting and double clicks both compute the
// geometry anew from the series, so a changed size, value or option needs only a repaint.
int BarChart3DCtrl::CreateChart(QWidget* parent, const std::string& title, int x, int y, int width, int height,
                                const ChartPalette* palette) {
  m_options.three_d = true;
  m_options.selected = -1;
  return ChartAreaWnd::CreateChart(parent, title, x, y, width, height, palette);
}

BarChartGeometry BarChart3DCtrl::Geometry(int width) const {
  return ComputeBarChart(series(), m_options, client_rect(), width, measure());
}

void BarChart3DCtrl::DrawChart(QPainter& painter, int width) {
  PaintChartDrawing(painter, DrawBarChart(Geometry(width), m_options, palette()));
}

void BarChart3DCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // Width 0 is also what paintEvent passes, so the hit test sees the same bars as the screen.
  const int item = BarChartItemAt(Geometry(0), ChartPoint{p.x(), p.y()});
  if (item >= 0) {
    m_options.selected = item;
  } else {
    m_options.three_d = !m_options.three_d;
  }
  repaint();
}

}  // namespace vr::console
