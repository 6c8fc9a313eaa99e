// PieChartCtrl.
#include "console/reports/charts/PieChartCtrl.h"

#include <QMouseEvent>

namespace vr::console {

// Keeps a scene of the pie between paints: CreateChart builds it from the series, a drag turns and
// projects it, and DrawChart combines it with geometry computed anew for the current size. Presses
// and double clicks both find their slice through slice_at.
int PieChartCtrl::CreateChart(QWidget* parent, const std::string& title, int x, int y, int width, int height,
                              const ChartPalette* palette) {
  m_dragging = false;
  m_moved = false;
  m_selected = -1;
  // A null palette still gives a scene, built with a default ChartPalette.
  m_scene.Build(series(), palette != nullptr ? *palette : ChartPalette());
  return ChartAreaWnd::CreateChart(parent, title, x, y, width, height, palette);
}

int PieChartCtrl::DestroyChart() {
  m_scene.Clear();
  return ChartAreaWnd::DestroyChart();
}

PieChartGeometry PieChartCtrl::Geometry(int width) const {
  return ComputePieChart(series(), m_selected, client_rect(), width, measure());
}

void PieChartCtrl::DrawChart(QPainter& painter, int width) {
  PaintChartDrawing(painter, DrawPieChart(Geometry(width), m_scene, palette()));
}

int PieChartCtrl::slice_at(QPoint p) const {
  return m_scene.SliceAt(ScreenToPie(Geometry(0).centre, ChartPoint{p.x(), p.y()}));
}

void PieChartCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  if (slice_at(p) < 0) return;
  m_last = p;
  m_dragging = true;
  m_moved = false;
}

void PieChartCtrl::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  const int dx = p.x() - m_last.x(), dy = p.y() - m_last.y();
  // m_last stays as it is here, so a straight move is not lost: from (100, 100) to (104, 100) does
  // nothing, then (104, 103) turns the pie with dy 3 and dx 4.
  if (dx == 0 || dy == 0) return;
  m_moved = true;
  if (!m_dragging) return;
  const Qt::KeyboardModifiers keys = event->modifiers();
  m_scene.Turn((keys & Qt::ShiftModifier) ? 0.0 : dy, ChartAxis::kHorizontal);
  m_scene.Turn((keys & Qt::ControlModifier) ? 0.0 : dx, ChartAxis::kVertical);
  m_scene.Project();
  repaint();
  m_last = p;
}

void PieChartCtrl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_dragging = false;
}

void PieChartCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  const int slice = slice_at(event->position().toPoint());
  // A double click off the pie keeps the old selection.
  if (slice >= 0) m_selected = slice;
  repaint();
}

}  // namespace vr::console
