// PieChartCtrl: the 3-D pie chart control (pie_scene.h, pie_chart_layout.h).
// Dragging from a slice turns the pie: a move of dx, dy pixels (both not 0)
// turns it dy degrees about the horizontal axis (none while Shift is held) and
// dx degrees about the vertical axis (none while Ctrl is held). A double click
// on a slice selects it (its legend row turns bold).
#pragma once

#include "console/reports/charts/ChartAreaWnd.h"
#include "console/reports/charts/pie_chart_layout.h"

namespace vr::console {

class PieChartCtrl : public ChartAreaWnd {
  Q_OBJECT

 public:
  using ChartAreaWnd::ChartAreaWnd;

  // Also ends any drag and builds the scene from the series, nothing selected.
  int CreateChart(QWidget* parent, const std::string& title, int x, int y, int width, int height,
                  const ChartPalette* palette) override;
  // Also empties the scene.
  int DestroyChart() override;
  ChartSize GetChartSize() const override { return PieChartSize(series()); }
  void DrawChart(QPainter& painter, int width) override;

  const PieScene& scene() const { return m_scene; }
  int selected() const { return m_selected; }
  bool dragging() const { return m_dragging; }
  // Set by a move along both axes since the last press.
  bool moved() const { return m_moved; }
  PieChartGeometry Geometry(int width) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  int slice_at(QPoint p) const;

  PieScene m_scene;
  int m_selected = -1;
  QPoint m_last;
  bool m_dragging = false;
  bool m_moved = false;
};

}  // namespace vr::console
